// The slabs behind the object records: every record its own bytes, nothing
// written into one reaching another, and the memory given back once the
// records are.
#include "scene/record_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <vector>


namespace vm::testing {
namespace {

constexpr size_t kSize = 200;
constexpr int kPerSlab = 8;

void Fill(void* record, int value) { std::memset(record, value & 0xFF, kSize); }

bool Holds(const void* record, int value) {
  const auto* p = static_cast<const unsigned char*>(record);
  return std::all_of(p, p + kSize, [value](unsigned char c) { return c == (value & 0xFF); });
}

TEST(RecordPoolTest, RecordsStayApartAndSlabsGoBackInEveryOrder) {
  enum Order { kOldestFirst, kNewestFirst, kShuffled };
  for (Order order : {kOldestFirst, kNewestFirst, kShuffled}) {
    for (int n : {1, kPerSlab, kPerSlab + 1, 100}) {
      SCOPED_TRACE(::testing::Message() << "order " << order << ", " << n << " records");
      RecordPool pool(kSize, alignof(std::max_align_t), kPerSlab);
      std::vector<void*> records;
      for (int i = 0; i < n; ++i) {
        void* r = pool.Take();
        ASSERT_EQ(reinterpret_cast<uintptr_t>(r) % alignof(std::max_align_t), 0u);
        Fill(r, i);
        records.push_back(r);
      }
      EXPECT_EQ(std::set<void*>(records.begin(), records.end()).size(), records.size());
      EXPECT_EQ(pool.LiveCount(), static_cast<size_t>(n));
      EXPECT_EQ(pool.SlabCount(), static_cast<size_t>((n + kPerSlab - 1) / kPerSlab));
      for (int i = 0; i < n; ++i) ASSERT_TRUE(Holds(records[i], i)) << i;

      std::vector<int> doomed(n);
      for (int i = 0; i < n; ++i) doomed[i] = i;
      if (order == kNewestFirst) std::reverse(doomed.begin(), doomed.end());
      if (order == kShuffled) std::shuffle(doomed.begin(), doomed.end(), std::mt19937(n));
      std::vector<bool> given(n, false);
      for (size_t k = 0; k < doomed.size(); ++k) {
        pool.Give(records[doomed[k]]);
        given[doomed[k]] = true;
        // Half-way, what is still out is untouched, and new records take
        // the freed slots without disturbing it.
        if (k == doomed.size() / 2) {
          for (int i = 0; i < n; ++i) {
            if (!given[i]) {
              ASSERT_TRUE(Holds(records[i], i)) << i;
            }
          }
          void* again = pool.Take();
          Fill(again, 0xEE);
          for (int i = 0; i < n; ++i) {
            if (!given[i]) {
              ASSERT_TRUE(Holds(records[i], i)) << i;
            }
          }
          pool.Give(again);
        }
      }
      EXPECT_EQ(pool.LiveCount(), 0u);
      // One empty slab is kept for the next record, no more.
      EXPECT_LE(pool.SlabCount(), 1u);
      void* next = pool.Take();
      EXPECT_EQ(pool.SlabCount(), 1u);
      pool.Give(next);
    }
  }
}

}  // namespace
}  // namespace vm::testing
