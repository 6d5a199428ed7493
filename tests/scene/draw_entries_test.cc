// The chunked draw-list entries against a flat array doing the same: after
// every step the same records in the same order at the same positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "scene/draw_entries.h"
#include "scene/scene_object.h"
#include "text/font_commands.h"

namespace vm::testing {
namespace {

// What the list must read as, from the front by index, from the back by
// index, and by iterator.
void ExpectSame(DrawEntries& list, const std::vector<SceneObject*>& model) {
  ASSERT_TRUE(list.Consistent());
  ASSERT_EQ(list.size(), model.size());
  ASSERT_EQ(list.empty(), model.empty());
  for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(list[i].get(), model[i]) << i;
  for (size_t i = model.size(); i-- > 0;) ASSERT_EQ(list[i].get(), model[i]) << i;
  size_t i = 0;
  for (auto& e : list) {
    ASSERT_LT(i, model.size());
    ASSERT_EQ(e.get(), model[i++]);
  }
  ASSERT_EQ(i, model.size());
}

SceneObject* Add(DrawEntries& list, std::vector<SceneObject*>& model, int serial) {
  auto o = std::make_unique<SceneObject>();
  o->serial = serial;
  model.push_back(o.get());
  list.push_back(std::move(o));
  return model.back();
}

TEST(DrawEntriesTest, RemovalsInEveryOrderKeepTheOthersInPlace) {
  enum Order { kOldestFirst, kNewestFirst, kShuffled, kMiddleOut };
  for (Order order : {kOldestFirst, kNewestFirst, kShuffled, kMiddleOut}) {
    for (int n : {1, 63, 64, 65, 500}) {
      SCOPED_TRACE(::testing::Message() << "order " << order << ", " << n << " objects");
      DrawEntries list;
      std::vector<SceneObject*> model;
      for (int i = 0; i < n; ++i) Add(list, model, i);
      ExpectSame(list, model);
      std::vector<SceneObject*> doomed = model;
      if (order == kNewestFirst) std::reverse(doomed.begin(), doomed.end());
      if (order == kShuffled) std::shuffle(doomed.begin(), doomed.end(), std::mt19937(n));
      if (order == kMiddleOut) {
        std::stable_sort(doomed.begin(), doomed.end(), [n](SceneObject* a, SceneObject* b) {
          return std::abs(2 * a->serial - n) < std::abs(2 * b->serial - n);
        });
      }
      for (size_t k = 0; k < doomed.size(); ++k) {
        DrawEntries::Entry out = list.Remove(doomed[k]);
        ASSERT_EQ(out.get(), doomed[k]);
        EXPECT_EQ(out->draw_chunk, nullptr);
        EXPECT_EQ(list.Remove(doomed[k]), nullptr) << "a record leaves once";
        model.erase(std::find(model.begin(), model.end(), doomed[k]));
        if (k % 7 == 0 || model.size() < 70) ExpectSame(list, model);
        // Deletes leave no trail of nearly empty chunks behind.
        ASSERT_LE(list.ChunkCount(), 4 * model.size() / DrawChunk::kCapacity + 2);
      }
      ExpectSame(list, model);
    }
  }
}

TEST(DrawEntriesTest, MixedStepsMatchAFlatArray) {
  std::mt19937 random(7);
  DrawEntries list;
  std::vector<SceneObject*> model;
  int serial = 0;
  for (int step = 0; step < 4000; ++step) {
    const int what = static_cast<int>(random() % 10);
    if (what < 5 || model.empty()) {
      Add(list, model, serial++);
    } else if (what < 8) {
      const size_t at = random() % model.size();
      ASSERT_NE(list.Remove(model[at]), nullptr);
      model.erase(model.begin() + static_cast<ptrdiff_t>(at));
    } else if (what == 8 && model.size() > 1) {
      // Neighbours exchanged, as the drawing-order sort does, across chunk
      // edges as well.
      const size_t at = random() % (model.size() - 1);
      list.Swap(at, at + 1);
      std::swap(model[at], model[at + 1]);
    } else {
      const int modulus = 2 + static_cast<int>(random() % 5);
      // The model first: the list frees what it drops.
      std::erase_if(model, [modulus](SceneObject* o) { return o->serial % modulus == 0; });
      list.RemoveIf([modulus](const DrawEntries::Entry& e) { return e->serial % modulus == 0; });
    }
    ExpectSame(list, model);
  }
  // A record of another list is not taken.
  DrawEntries other;
  std::vector<SceneObject*> other_model;
  SceneObject* stranger = Add(other, other_model, 1);
  EXPECT_EQ(list.Remove(stranger), nullptr);
  ExpectSame(list, model);
  list.clear();
  model.clear();
  ExpectSame(list, model);
}

}  // namespace
}  // namespace vm::testing
