// The variable store: lookup and creation limits, the serialised block byte
// by byte, restore, ClearScore, pictures seen and the menu queries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/engine_state.h"
#include "script/variables.h"
#include "script_fixture.h"

namespace vm::testing {
namespace {

class VariablesTest : public ScriptTest {};

TEST_F(VariablesTest, NamesSelectTheirTableAndLongNamesAreCut) {
  EXPECT_TRUE(FindOrCreateVariable("#g", nullptr));
  EXPECT_TRUE(FindOrCreateVariable("$l", nullptr));
  EXPECT_FALSE(FindOrCreateVariable("plain", nullptr));
  EXPECT_FALSE(FindOrCreateVariable("", nullptr));
  EXPECT_EQ(VariableCount(VariableTable::kGlobal), 1);
  EXPECT_EQ(VariableCount(VariableTable::kLocal), 1);
  EXPECT_EQ(Kind("#g"), VariableKind::kUnset);  // created, reads as 0
  EXPECT_EQ(Number("#g"), 0);

  // Case matters; names are compared exactly.
  EXPECT_FALSE(FindVariable("#G", nullptr));

  const std::string long_name = "$" + std::string(139, 'n');
  ASSERT_TRUE(SetVariableNumber(long_name, 7));
  EXPECT_EQ(Number(long_name.c_str()), 7);  // found again by the same long name
  EXPECT_EQ(Number(long_name.substr(0, 130).c_str()), 7);
  std::vector<uint8_t> block = SerialiseTable(VariableTable::kLocal);
  const char* stored = reinterpret_cast<const char*>(block.data() + 16 + 1024 + 1);
  EXPECT_EQ(std::strlen(stored), 130u);
}

TEST_F(VariablesTest, AFullTableCreatesNothingMore) {
  for (int i = 0; i < kLocalVariableCount; ++i) ASSERT_TRUE(SetVariableNumber("$v" + std::to_string(i), i));
  EXPECT_FALSE(SetVariableNumber("$one_more", 1));
  Evaluate(nullptr, "$another=5");
  EXPECT_FALSE(FindVariable("$another", nullptr));
  EXPECT_EQ(Number("$v1023"), 1023);  // the existing ones still work
  EXPECT_TRUE(SetVariableNumber("#global_still", 1));
}

// A block built by hand: "VMSG", the constant, the size, the count, then
// 1024-byte records of kind, name and NUL, three zero bytes, the double at
// name length + 5 and the text at name length + 13.
std::vector<uint8_t> HandBuiltGlobals() {
  std::vector<uint8_t> b(16 + 3 * 1024, 0);
  const uint8_t header[16] = {'V', 'M', 'S', 'G', 0xC3, 0x5F, 0xFC, 0xF1, 0x10, 0x0C, 0, 0, 3, 0, 0, 0};
  std::memcpy(b.data(), header, 16);
  uint8_t* r0 = b.data() + 16;  // #a = 1.5
  r0[0] = 2;
  std::memcpy(r0 + 1, "#a", 2);
  const uint8_t one_and_half[8] = {0, 0, 0, 0, 0, 0, 0xF8, 0x3F};
  std::memcpy(r0 + 7, one_and_half, 8);
  uint8_t* r1 = b.data() + 16 + 1024;  // #bc = "xy"
  r1[0] = 1;
  std::memcpy(r1 + 1, "#bc", 3);
  std::memcpy(r1 + 16, "xy", 2);
  uint8_t* r2 = b.data() + 16 + 2048;  // #u, never assigned
  r2[0] = 0;
  std::memcpy(r2 + 1, "#u", 2);
  return b;
}

TEST_F(VariablesTest, SerialisedLayoutMatchesByteForByte) {
  SetVariableNumber("#a", 1.5);
  SetVariableText("#bc", "xy");
  FindOrCreateVariable("#u", nullptr);
  SetVariableNumber("$local", 3);  // the other table is not written
  std::vector<uint8_t> block = SerialiseTable(VariableTable::kGlobal);
  EXPECT_EQ(block, HandBuiltGlobals());

  std::vector<uint8_t> locals = SerialiseTable(VariableTable::kLocal);
  ASSERT_EQ(locals.size(), 16u + 1024u);
  EXPECT_EQ(std::memcmp(locals.data(), "VMSL", 4), 0);

  ClearTable(VariableTable::kGlobal);
  EXPECT_EQ(SerialiseTable(VariableTable::kGlobal).size(), 16u);
}

TEST_F(VariablesTest, RestoreReadsTheBlockBack) {
  std::vector<uint8_t> block = HandBuiltGlobals();
  SetVariableNumber("#old", 9);
  ASSERT_TRUE(RestoreTable(VariableTable::kGlobal, block.data(), block.size()));
  EXPECT_FALSE(FindVariable("#old", nullptr));  // the table was cleared first
  EXPECT_EQ(Number("#a"), 1.5);
  EXPECT_EQ(Text("#bc"), "xy");
  EXPECT_EQ(Kind("#bc"), VariableKind::kString);
  EXPECT_EQ(Kind("#u"), VariableKind::kUnset);
  EXPECT_EQ(SerialiseTable(VariableTable::kGlobal), block);
  // Slots keep their order: a new variable comes after them.
  SetVariableNumber("#new", 1);
  std::vector<uint8_t> again = SerialiseTable(VariableTable::kGlobal);
  EXPECT_EQ(std::memcmp(again.data() + 16 + 3 * 1024 + 1, "#new", 5), 0);
}

TEST_F(VariablesTest, RestoreRefusesForeignBlocksAndSurvivesShortOnes) {
  SetVariableNumber("#keep", 1);
  std::vector<uint8_t> block = HandBuiltGlobals();
  std::vector<uint8_t> wrong_magic = block;
  wrong_magic[3] = 'L';
  std::vector<uint8_t> wrong_constant = block;
  wrong_constant[4] ^= 1;
  EXPECT_FALSE(RestoreTable(VariableTable::kGlobal, wrong_magic.data(), wrong_magic.size()));
  EXPECT_FALSE(RestoreTable(VariableTable::kGlobal, wrong_constant.data(), wrong_constant.size()));
  EXPECT_FALSE(RestoreTable(VariableTable::kLocal, block.data(), block.size()));  // a VMSG block
  EXPECT_FALSE(RestoreTable(VariableTable::kGlobal, block.data(), 10));
  EXPECT_EQ(Number("#keep"), 1);  // untouched by every refusal

  // A block that promises more records than it holds gives what it holds.
  std::vector<uint8_t> cut(block.begin(), block.begin() + 16 + 1024 + 500);
  ASSERT_TRUE(RestoreTable(VariableTable::kGlobal, cut.data(), cut.size()));
  EXPECT_EQ(VariableCount(VariableTable::kGlobal), 1);
  EXPECT_EQ(Number("#a"), 1.5);
}

TEST_F(VariablesTest, ClearScoreByKind) {
  struct Case {
    const char* kind;
    bool globals_left, locals_left;
  };
  const Case cases[] = {
      {"ALL", false, false}, {"local", true, false}, {"Global", false, true}, {"SOME", true, true}, {"", true, true},
  };
  for (const Case& c : cases) {
    SetVariableNumber("#g", 1);
    SetVariableNumber("$l", 1);
    ClearScore(c.kind);
    EXPECT_EQ(FindVariable("#g", nullptr), c.globals_left) << c.kind;
    EXPECT_EQ(FindVariable("$l", nullptr), c.locals_left) << c.kind;
  }
}

TEST_F(VariablesTest, PicturesSeenMarkEventAndBackgroundImages) {
  struct Case {
    const char* path;
    const char* variable;  // null: nothing is set
  };
  const Case cases[] = {
      {"cg/ev01a.png", "#ev01a"},
      {"bg/bg02.JPG", "#bg02"},
      {"ev99.bmp", "#ev99"},
      {"pic/bgnight", "#bgnight"},
      {"cg/st01.png", nullptr},
      {"ev1", nullptr},  // five characters or fewer are ignored
      {"cg/EV01.png", nullptr},
  };
  for (const Case& c : cases) {
    Clean();
    PictureSeen(c.path);
    if (c.variable) {
      EXPECT_EQ(Number(c.variable), 1) << c.path;
    } else {
      EXPECT_EQ(VariableCount(VariableTable::kGlobal), 0) << c.path;
    }
  }
}

TEST_F(VariablesTest, MenuQueriesAndClearFlag) {
  SetEngineState(kStateRunning);
  EXPECT_TRUE(MenuAllowed());
  EXPECT_TRUE(MenuUnlocked());
  SetVariableNumber("$SYSTEM_menu_enable", 1);
  EXPECT_FALSE(MenuAllowed());
  EXPECT_TRUE(MenuUnlocked());
  SetVariableNumber("$SYSTEM_menu_enable", 0);
  SetVariableNumber("$SYSTEM_menu_lock", 2);
  EXPECT_FALSE(MenuAllowed());
  EXPECT_FALSE(MenuUnlocked());
  SetVariableNumber("$SYSTEM_menu_lock", 0);
  SetEngineState(kStateSystemScreen);
  EXPECT_FALSE(MenuAllowed());

  SettingsEvent().Reset();
  EXPECT_EQ(ClearFlag("$flag"), 0);
  SetVariableNumber("$flag", 3);
  EXPECT_EQ(ClearFlag("$flag"), 1);
  EXPECT_TRUE(SettingsEvent().IsSet());
  EXPECT_EQ(Number("$flag"), 0);
  EXPECT_EQ(ClearFlag("$flag"), 0);

  SetVariableText("$SYSTEM_menu_save_enable", "x");
  SetVariableNumber("$SYSTEM_load_lock", 1);
  ResetMenuVariables();
  EXPECT_EQ(Number("$SYSTEM_load_lock"), 0);
  EXPECT_EQ(Text("$SYSTEM_menu_save_enable"), "");
  EXPECT_FALSE(FindVariable("$SYSTEM_menu_close_enable", nullptr));  // not created
}

}  // namespace
}  // namespace vm::testing
