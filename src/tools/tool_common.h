// Shared pieces of vmtool's subcommands: the command table, argument
// helpers and messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "res/disk_path.h"

namespace vm::tool {

using Args = std::vector<std::string>;

// Exit codes: success, bad or damaged input, wrong usage.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct Command {
  const char* name;
  const char* summary;
  int (*run)(const Args& args);  // the arguments after the command's name
};

int RunArchiveCommand(const Args& args);
int RunPackedCommand(const Args& args);
int RunDemoAssetsCommand(const Args& args);
int RunDemoVoicesCommand(const Args& args);
int RunLintCommand(const Args& args);
int RunTextCommand(const Args& args);
int RunSaveCommand(const Args& args);

bool WantsHelp(const Args& args);
// "vmtool: " + message on standard error; returns code.
int Fail(int code, const std::string& message);

// A CP932 name for showing: UTF-8 when it converts, else with \xNN escapes.
std::string DisplayName(std::string_view cp932);

bool WriteWholeFile(const std::string& path, const uint8_t* data, size_t size, std::string* error);

}  // namespace vm::tool
