// The demo game's synthesised sounds (vmtool demo-assets).
#pragma once

#include <filesystem>
#include <string>

namespace vm::tool {

// Writes title.ogg (the looping title tune), over.wav and click.wav (the
// buttons' effects) into folder.
bool WriteDemoSounds(const std::filesystem::path& folder, std::string* error);

}  // namespace vm::tool
