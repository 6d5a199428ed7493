// The engine's user-visible texts (string table entries, CP932) and the
// conversion used where they meet the desktop.
#pragma once

#include <string>
#include <string_view>

namespace vm {

enum : int {
  kStringTitle = 103,
  kStringSoundFailure = 104,
  kStringNoHardwareInterpolation = 105,
  kStringWindowClass = 109,
  kStringQuitQuestion = 111,
  kStringMovieEndQuestion = 112,
  kStringSaveRecoveryFailure = 113,
  kStringCpuQuestion = 122,
};

// The CP932 text of an entry, or "" for an unknown one.
const char* EngineString(int id);

// CP932 to UTF-8 for message boxes and the window title.
std::string Cp932ToUtf8Edge(std::string_view cp932);

}  // namespace vm
