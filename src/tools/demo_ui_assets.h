// The pictures of the demo game's system screens (menu, save and load,
// settings, backlog, confirmations) and of its quick-button bar, drawn in
// the demo's style: soft gradients, anti-aliased shapes, translucent frames,
// plates with hover and pressed states. Their labels are the game's own
// text, drawn by the engine over the plates.
#pragma once

#include <filesystem>
#include <string>

namespace vm::tool {

// Writes every picture as PNG below out/ui/sys/. The same call always
// writes the same bytes. False, with *error set, when a file cannot be
// written.
bool WriteDemoUiAssets(const std::filesystem::path& out, std::string* error);

}  // namespace vm::tool
