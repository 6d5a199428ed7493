// The exact-name index against a map doing the same: after every add and
// removal, every name it holds is found with its first holder and count,
// and no other name is.
#include "scene/name_index.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "scene/scene_object.h"
#include "text/font_commands.h"

namespace vm::testing {
namespace {

// kNames holders, half as many names; a small table is nearly full, so
// that its runs of taken slots wrap round its end.
void AddAndRemove(int kNames, int rounds) {
  constexpr int kParents = 3;
  std::vector<std::unique_ptr<SceneObject>> parents, holders;
  for (int p = 0; p < kParents; ++p) parents.push_back(std::make_unique<SceneObject>());
  // Holders named so that many share a prefix and a length.
  for (int i = 0; i < kNames; ++i) {
    holders.push_back(std::make_unique<SceneObject>());
    const std::string name = "n" + std::to_string(i % (kNames / 2));
    std::snprintf(holders.back()->name, sizeof holders.back()->name, "%s", name.c_str());
    holders.back()->parent = parents[i % (kNames / 2) % kParents].get();
  }
  using Key = std::pair<const SceneObject*, std::string>;
  std::map<Key, std::pair<SceneObject*, int>> model;
  NameIndex index;
  std::mt19937 random(19);
  auto check_all = [&] {
    ASSERT_EQ(index.size(), model.size());
    for (const auto& [key, value] : model) {
      const NameIndex::Entry* e = index.Find(key.first, key.second);
      ASSERT_NE(e, nullptr) << key.second;
      ASSERT_EQ(e->first, value.first);
      ASSERT_EQ(e->count, value.second);
    }
  };
  // Grows past several resizes, then shrinks to nothing, twice.
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    std::vector<int> order(kNames);
    for (int i = 0; i < kNames; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    for (int k = 0; k < kNames; ++k) {
      SceneObject* o = holders[order[k]].get();
      NameIndex::Entry* e = index.FindOrAdd(o->parent, o->name, o);
      ++e->count;
      auto& m = model[{o->parent, o->name}];
      if (!m.first) m.first = o;
      ++m.second;
      if (kNames < 200 || k % 97 == 0) check_all();
    }
    check_all();
    // A name no holder has, under a parent that has names, and a known name
    // under a parent that has none.
    EXPECT_EQ(index.Find(parents[0].get(), "n" + std::to_string(kNames / 2)), nullptr);
    EXPECT_EQ(index.Find(parents[0].get(), "n"), nullptr);
    EXPECT_EQ(index.Find(holders[0].get(), "n0"), nullptr);
    std::shuffle(order.begin(), order.end(), random);
    for (int k = 0; k < kNames; ++k) {
      SceneObject* o = holders[order[k]].get();
      NameIndex::Entry* e = index.Find(o->parent, o->name);
      ASSERT_NE(e, nullptr);
      auto it = model.find({o->parent, o->name});
      ASSERT_NE(it, model.end());
      if (--it->second.second == 0) {
        index.Erase(e);
        model.erase(it);
      } else {
        --e->count;
      }
      if (kNames < 200 || k % 89 == 0) check_all();
    }
    check_all();
    EXPECT_EQ(index.size(), 0u);
  }
  // Cleared while full, it holds nothing, and takes names anew.
  for (auto& o : holders) ++index.FindOrAdd(o->parent, o->name, o.get())->count;
  index.Clear();
  EXPECT_EQ(index.size(), 0u);
  for (auto& o : holders) ASSERT_EQ(index.Find(o->parent, o->name), nullptr);
  SceneObject* o = holders[0].get();
  ++index.FindOrAdd(o->parent, o->name, o)->count;
  EXPECT_EQ(index.Find(o->parent, o->name)->first, o);
}

TEST(NameIndexTest, AddsAndRemovesInAnyOrderKeepEveryNameFindable) {
  for (auto [names, rounds] : {std::pair{94, 200}, std::pair{3000, 2}}) {
    SCOPED_TRACE(names);
    AddAndRemove(names, rounds);
  }
}

}  // namespace
}  // namespace vm::testing
