// The voice lines of a game's scripts, found where its text blocks carry a
// <VOICE ...> tag, with the words to speak: the text from the tag up to the
// next voice, page end or entry, read the way a speech engine can say it
// (ruby readings instead of their base, markup and brackets dropped).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vm::tool {

struct VoiceLine {
  std::string name;     // the NAME attribute (UTF-8)
  std::string file;     // the SRC attribute: where the voice goes below the voice folder
  std::string reading;  // UTF-8, what to speak
  int line = 0;         // 1-based line of the tag in the script
};

struct VoiceProblem {
  int line = 0;
  std::string message;
};

// The voice lines of one script (UTF-8). A line is refused (and reported)
// when its SRC is missing or leaves the voice folder (absolute, "..", a
// backslash), when its reading still holds a kanji that has no ruby (the
// speech engine reads those badly), or when nothing is left to speak.
std::vector<VoiceLine> FindVoiceLines(std::string_view utf8, std::vector<VoiceProblem>* problems);

}  // namespace vm::tool
