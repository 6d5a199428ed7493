// Whole-file reads and writes of the engine's own files (save data) through
// the file layer: reads unwrap a packed file, writes wrap the content.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vm {

// The content of the file, unwrapped; null when it is missing, empty or
// cannot be read.
std::optional<std::vector<uint8_t>> ReadEngineFile(const std::string& path);

// Creates or truncates the file and writes the content wrapped; true only
// when the whole wrapped image was written.
bool WriteEngineFile(const std::string& path, std::span<const uint8_t> content);

}  // namespace vm
