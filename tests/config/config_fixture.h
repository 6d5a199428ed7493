// A throw-away game folder with its own user folders, and an in-memory
// variable store, for the settings and common-save tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/config_variables.h"
#include "core/engine_state.h"
#include "save/read_mark.h"

namespace vm::testing {

// Variables kept in creation order, serialised in the "VMSG" layout.
class FakeVariableStore : public ConfigVariableStore {
 public:
  // Number and text are both stored and serialised whatever the kind; kind tells which of them was
  // set last.
  struct Variable {
    std::string name;
    int kind = 0;  // 0 unassigned, 1 text, 2 number
    double number = 0;
    std::string text;
  };

  // Only an unknown name gives nullopt. The kind is not looked at, so a variable that was only
  // ever given text reads as its number field, 0 by default.
  std::optional<double> FindNumber(std::string_view name) override {
    const Variable* v = Find(name);
    if (!v) return std::nullopt;
    return v->number;
  }
  std::optional<std::string> FindText(std::string_view name) override {
    const Variable* v = Find(name);
    if (!v) return std::nullopt;
    return v->text;
  }
  bool SetNumber(std::string_view name, double value) override {
    Variable& v = FindOrCreate(name);
    v.kind = 2;
    v.number = value;
    return true;
  }
  bool SetText(std::string_view name, std::string_view text) override {
    Variable& v = FindOrCreate(name);
    v.kind = 1;
    v.text = std::string(text);
    return true;
  }
  // Replaces the global variables, those whose names begin with '#', and leaves the others alone.
  // The old ones must go first, since Restore appends without looking for duplicates and Find
  // would return the older entry. An empty block starts an empty table and is not recorded in
  // restored_blocks.
  bool StartGlobalTable(std::span<const uint8_t> block) override {
    ++starts;
    std::erase_if(vars, [](const Variable& v) { return v.name[0] == '#'; });
    if (!block.empty()) {
      restored_blocks.emplace_back(block.begin(), block.end());
      Restore(block);
    }
    return true;
  }
  std::vector<uint8_t> SerialiseGlobalTable() override {
    std::vector<const Variable*> globals;
    for (const Variable& v : vars) {
      if (v.name[0] == '#') globals.push_back(&v);
    }
    return Block(globals);
  }
  // Reads what Block writes: a 16-byte header with the record count at offset 12, then records of
  // 1024 bytes. A block with another signature, or one too short for its count, adds nothing.
  void Restore(std::span<const uint8_t> block) {
    if (block.size() < 16 || std::memcmp(block.data(), "VMSG", 4) != 0) return;
    uint32_t count;
    std::memcpy(&count, block.data() + 12, 4);
    // Computed in 64 bits because a 32-bit product would wrap: 4194304 records * 1024 would become
    // 0 and pass the check.
    if (16 + static_cast<uint64_t>(count) * 1024 > block.size()) return;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* r = block.data() + 16 + i * 1024;
      Variable v;
      v.kind = r[0];
      v.name = reinterpret_cast<const char*>(r + 1);
      // The number follows the kind byte, the name and four more bytes, and the text follows the
      // number. For "#kept" (5 characters) the number is at offset 10 and the text at 18. The copy
      // is needed because such an offset need not be aligned for a double.
      std::memcpy(&v.number, r + v.name.size() + 5, 8);
      v.text = reinterpret_cast<const char*>(r + v.name.size() + 13);
      vars.push_back(v);
    }
  }

  // Static, so a test can build a file's contents without a store. The zero fill supplies the NUL
  // after each name and text, which Restore relies on. Name and text together may take at most
  // 1010 bytes, so that both and the last NUL fit in a record.
  static std::vector<uint8_t> Block(const std::vector<const Variable*>& globals) {
    std::vector<uint8_t> out(16 + 1024 * globals.size(), 0);
    std::memcpy(out.data(), "VMSG", 4);
    const uint32_t tag = 0xF1FC5FC3, size = static_cast<uint32_t>(out.size()),
                   count = static_cast<uint32_t>(globals.size());
    std::memcpy(out.data() + 4, &tag, 4);
    std::memcpy(out.data() + 8, &size, 4);
    std::memcpy(out.data() + 12, &count, 4);
    for (size_t i = 0; i < globals.size(); ++i) {
      uint8_t* r = out.data() + 16 + i * 1024;
      const Variable& v = *globals[i];
      r[0] = static_cast<uint8_t>(v.kind);
      std::memcpy(r + 1, v.name.data(), v.name.size());
      std::memcpy(r + v.name.size() + 5, &v.number, 8);
      std::memcpy(r + v.name.size() + 13, v.text.data(), v.text.size());
    }
    return out;
  }

  const Variable* Find(std::string_view name) const {
    for (const Variable& v : vars) {
      if (v.name == name) return &v;
    }
    return nullptr;
  }
  // The reference is good only until the next variable is added, since vars may then move its
  // elements; the setters use it at once.
  Variable& FindOrCreate(std::string_view name) {
    for (Variable& v : vars) {
      if (v.name == name) return v;
    }
    vars.push_back(Variable{std::string(name), 0, 0, ""});
    return vars.back();
  }

  std::vector<Variable> vars;
  // Copies of the non-empty blocks passed to StartGlobalTable, so a test can tell that nothing was
  // loaded.
  std::vector<std::vector<uint8_t>> restored_blocks;
  int starts = 0;
};

// Runs each test in a fresh folder that is the working folder (the game
// folder) and also holds the user's data, documents and config folders.
class GameFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char pattern[] = "/tmp/vm-config-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
    game_ = root_ / "game";
    std::filesystem::create_directories(game_ / "system");
    std::filesystem::create_directories(root_ / "home");
    ASSERT_EQ(chdir(game_.c_str()), 0);
    // The old values have to be saved before the setenv calls below replace them.
    SaveEnv("XDG_DATA_HOME");
    SaveEnv("HOME");
    SaveEnv("XDG_CONFIG_HOME");
    // Only named, not created: tests check whether loading makes this folder, or put a file in its
    // place.
    data_home_ = (root_ / "data").string();
    setenv("XDG_DATA_HOME", data_home_.c_str(), 1);
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "home" / "config").c_str(), 1);
    ResetConfigForTests();
    ResetEngineStateAtStartup();
    ReadMarks().Clear();
    SetConfigVariableStore(&store_);
  }

  void TearDown() override {
    // The store is a member of the fixture, so it is detached before it is destroyed.
    SetConfigVariableStore(nullptr);
    ResetConfigForTests();
    ReadMarks().Clear();
    // Leaves the game folder before it is deleted, so the next test starts from a working folder
    // that exists.
    EXPECT_EQ(chdir(old_cwd_), 0);
    for (const auto& [name, value] : saved_env_) {
      // A variable that was not set before is removed again, which differs from setting it to an
      // empty string.
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // Lines joined with CR LF, as the games ship them.
  static std::string CrLf(std::initializer_list<std::string> lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
  }

  void WriteIni(const std::string& text) { WriteFile(game_ / "system" / "System.ini", text); }

  static void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    // Binary mode writes the bytes unchanged, which the CR LF ends and CP932 text need.
    std::ofstream(path, std::ios::binary) << bytes;
  }

  void SaveEnv(const char* name) {
    const char* value = getenv(name);
    // Copied into a string because a later setenv may invalidate the pointer getenv returned.
    saved_env_[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }

  std::filesystem::path root_, game_;
  std::string data_home_;
  FakeVariableStore store_;

 private:
  char old_cwd_[4096] = {};
  std::map<std::string, std::optional<std::string>> saved_env_;
};

}  // namespace vm::testing
