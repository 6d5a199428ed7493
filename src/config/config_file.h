// How the settings code reads files: the one place that meets the file layer.
#pragma once

#include <optional>
#include <string>

namespace vm {

// The whole file (an archive entry first, a packed file unwrapped), with its
// terminating zero (c_str()); null when it cannot be read or is empty.
std::optional<std::string> LoadSettingsFile(const std::string& path);

// Whether the file can be opened for reading.
bool SettingsFileOpens(const std::string& path);

}  // namespace vm
