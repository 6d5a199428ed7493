// The demo game's synthesised sounds (vmtool demo-assets).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vm::tool {

// Writes the looping tunes title.ogg, calm.ogg (the scenes') and tense.ogg,
// and the effects over.wav, click.wav (the buttons) and page.wav (a new
// text) into folder.
bool WriteDemoSounds(const std::filesystem::path& folder, std::string* error);

// Encodes samples (-1..1; right is read only for two channels) as Ogg
// Vorbis with a fixed stream serial, so the same samples give the same
// bytes.
bool WriteOggVorbis(const std::string& path, int channels, int rate, const std::vector<float>& left,
                    const std::vector<float>& right, const char* title, std::string* error);

}  // namespace vm::tool
