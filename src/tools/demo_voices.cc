// Finds the voice lines of a script's text blocks and what each one says.
#include "tools/demo_voices.h"

#include <cstdint>
#include <optional>

namespace vm::tool {
namespace {

// ASCII letters only and no locale, so the bytes of UTF-8 characters pass through unchanged.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool AsciiBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool StartsWithNoCase(std::string_view text, size_t at, std::string_view word) {
  // The first test keeps the unsigned subtraction in the second from wrapping. Only the text is
  // folded, so word has to be in upper case already.
  if (at > text.size() || text.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (Upper(text[at + i]) != word[i]) return false;
  return true;
}

// The first position of word (upper case) at or after from, in any case.
size_t FindNoCase(std::string_view text, std::string_view word, size_t from) {
  for (size_t i = from; i + word.size() <= text.size(); ++i)
    if (StartsWithNoCase(text, i, word)) return i;
  return std::string_view::npos;
}

int LineOf(std::string_view text, size_t at) {
  // Lines count from 1, and a newline belongs to the line it ends. Each call scans from the start
  // of the text.
  int line = 1;
  for (size_t i = 0; i < at && i < text.size(); ++i) line += text[i] == '\n';
  return line;
}

// The value of attribute key (upper case) inside a tag's text, quoted or
// bare; attributes are separated by blanks or commas.
std::optional<std::string> Attribute(std::string_view inside, std::string_view key) {
  size_t i = 0;
  while (i < inside.size()) {
    while (i < inside.size() && (AsciiBlank(inside[i]) || inside[i] == ',')) ++i;
    const size_t name_start = i;
    while (i < inside.size() && inside[i] != '=' && !AsciiBlank(inside[i]) && inside[i] != ',') ++i;
    const std::string_view name = inside.substr(name_start, i - name_start);
    while (i < inside.size() && AsciiBlank(inside[i])) ++i;
    // A word without "=" has no value. i already stands at the next name, so the loop goes on from
    // there.
    if (i >= inside.size() || inside[i] != '=') continue;
    ++i;
    while (i < inside.size() && AsciiBlank(inside[i])) ++i;
    std::string value;
    if (i < inside.size() && inside[i] == '"') {
      const size_t end = inside.find('"', i + 1);
      // Without a closing quote the value runs to the end of the tag. i may then end up one past
      // the size, which the i < size tests allow for.
      const size_t stop = end == std::string_view::npos ? inside.size() : end;
      value = std::string(inside.substr(i + 1, stop - i - 1));
      i = stop + 1;
    } else {
      const size_t start = i;
      while (i < inside.size() && !AsciiBlank(inside[i]) && inside[i] != ',') ++i;
      value = std::string(inside.substr(start, i - start));
    }
    // The name is compared after its value has been read, because the value has to be stepped over
    // in either case. With a repeated attribute the first one wins.
    bool same = name.size() == key.size();
    for (size_t k = 0; same && k < key.size(); ++k) same = Upper(name[k]) == key[k];
    if (same) return value;
  }
  return std::nullopt;
}

// The tag's name (upper case) and the text after it, for "<" at `at`.
struct Tag {
  std::string name;
  // A view into the script's text, valid only as long as that text. It still starts with the name
  // as written, so callers cut the name off before they look for attributes.
  std::string_view inside;  // everything between "<" and ">"
  size_t end = 0;           // just past ">"
};

std::optional<Tag> ReadTag(std::string_view text, size_t at) {
  const size_t close = text.find('>', at);
  if (close == std::string_view::npos) return std::nullopt;
  Tag tag;
  tag.inside = text.substr(at + 1, close - at - 1);
  // The name also ends at "=", so WAIT=500 gives WAIT. A closing tag keeps its slash, as in /PRE.
  size_t i = 0;
  while (i < tag.inside.size() && !AsciiBlank(tag.inside[i]) && tag.inside[i] != '=') tag.name += Upper(tag.inside[i++]);
  tag.end = close + 1;
  return tag;
}

// The code point of the UTF-8 character at i, and its length.
uint32_t CodePoint(std::string_view s, size_t i, size_t* length) {
  const auto b = static_cast<unsigned char>(s[i]);
  // Bytes past the end count as 0, so a cut-off character is never read beyond s. Its length may
  // still reach past the end; callers rely on substr to shorten it.
  auto next = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) & 0x3Fu : 0u; };
  if (b < 0x80) return *length = 1, b;
  if (b < 0xE0) return *length = 2, (b & 0x1Fu) << 6 | next(1);
  // For example E3 80 8C gives 0x3000 | 0 | 0x0C = 0x300C, the opening corner bracket.
  if (b < 0xF0) return *length = 3, (b & 0x0Fu) << 12 | next(1) << 6 | next(2);
  return *length = 4, (b & 0x07u) << 18 | next(1) << 12 | next(2) << 6 | next(3);
}

// The two main blocks of Han characters, and the repeat mark 々, which has no sound of its own
// either.
bool IsKanji(uint32_t c) { return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || c == 0x3005; }

bool SafeVoicePath(const std::string& file) {
  if (file.empty() || file[0] == '/' || file.find('\\') != std::string::npos) return false;
  size_t start = 0;
  // Using <= lets a trailing slash be seen: for "a/" start reaches 2, the size, and the empty part
  // found there is refused.
  while (start <= file.size()) {
    const size_t slash = file.find('/', start);
    const std::string part = file.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

// What the entry says from `from` (just past a VOICE tag) until the next
// voice, the page's end, the next entry or the end of the block.
std::string Reading(std::string_view text, size_t from, size_t block_end, std::vector<std::string>* trouble) {
  std::string out;
  // Pauses in a row fold into one space, and none is put at the start; the loop before the return
  // drops one at the end.
  auto pause = [&] {
    if (!out.empty() && out.back() != ' ') out += ' ';
  };
  size_t i = from;
  while (i < block_end) {
    const char c = text[i];
    if (c == '[') break;
    if (c == '\r') {
      ++i;
      continue;
    }
    if (c == '\n') {
      // Carriage returns are stepped over so that Windows line ends mark an empty line too. A
      // single line break adds nothing, so wrapped text is joined without a space.
      size_t k = i + 1;
      while (k < block_end && text[k] == '\r') ++k;
      if (k < block_end && text[k] == '\n') break;  // an empty line ends the page
      ++i;
      continue;
    }
    if (c == '{') {  // statements, not words
      // Counting depth lets braces nest: the block ends at the brace that brings it back to 0. If
      // none does, i runs to block_end and the reading stops.
      int depth = 0;
      for (; i < block_end; ++i) {
        depth += text[i] == '{';
        if (text[i] == '}' && --depth == 0) break;
      }
      ++i;
      continue;
    }
    if (c == '\\' && i + 1 < block_end) {
      // The character after a backslash is taken as text, even one that would otherwise pause,
      // open a tag or end the entry. Its full UTF-8 length is copied so it is not split.
      size_t length = 1;
      CodePoint(text, i + 1, &length);
      out.append(text.substr(i + 1, length));
      i += 1 + length;
      continue;
    }
    if (c == '&' && i + 1 < block_end && (text[i + 1] == '.' || text[i + 1] == ',')) {
      pause();
      i += 2;
      continue;
    }
    if (c == '.' || c == ',') {  // timed pauses in the text
      pause();
      ++i;
      continue;
    }
    if (c == '<') {
      const std::optional<Tag> tag = ReadTag(text, i);
      // A tag that is unclosed or reaches beyond the block ends the reading.
      if (!tag || tag->end > block_end) break;
      if (tag->name == "VOICE") break;
      // The value is known only while the game runs. Any trouble noted here makes FindVoiceLines
      // leave the line out.
      if (tag->name == "VALUE") trouble->push_back("a <VALUE> cannot be spoken ahead of the game");
      if (tag->name == "K" || tag->name == "BR" || tag->name.rfind("WAIT", 0) == 0) pause();
      // Other tags are dropped on their own, and the text after them is still read.
      i = tag->end;
      if (tag->name == "RUBY") {
        const std::optional<std::string> reading = Attribute(tag->inside.substr(4), "TEXT");
        const size_t close = FindNoCase(text, "</RUBY>", i);
        // The reading replaces the text it annotates, and i moves past the 7 characters of the
        // closing tag. Without TEXT, or a closing tag in this block, the annotated text itself is
        // read, and any kanji in it is reported later.
        if (reading && close != std::string_view::npos && close < block_end) {
          out += *reading;
          i = close + 7;
        }
      }
      continue;
    }
    size_t length = 1;
    const uint32_t code = CodePoint(text, i, &length);
    if (code == 0x300C || code == 0x300D || code == 0x300E || code == 0x300F) {  // 「」『』
    } else if (code == 0x2026 || code == 0x3000) {                                // … and the full-width space
      pause();
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

std::vector<VoiceLine> FindVoiceLines(std::string_view utf8, std::vector<VoiceProblem>* problems) {
  std::vector<VoiceLine> lines;
  size_t pos = 0;
  while (true) {
    size_t block = FindNoCase(utf8, "<PRE", pos);
    // The name must be followed by a blank, so a longer name that begins with PRE is passed over,
    // and so is a bare PRE tag.
    while (block != std::string_view::npos && (block + 4 >= utf8.size() || !AsciiBlank(utf8[block + 4])))
      block = FindNoCase(utf8, "<PRE", block + 4);
    if (block == std::string_view::npos) break;
    size_t end = FindNoCase(utf8, "</PRE>", block);
    // A block that is never closed runs to the end of the script.
    if (end == std::string_view::npos) end = utf8.size();
    for (size_t at = FindNoCase(utf8, "<VOICE", block); at != std::string_view::npos && at < end;
         at = FindNoCase(utf8, "<VOICE", at + 6)) {
      const std::optional<Tag> tag = ReadTag(utf8, at);
      // The search also matches longer names that begin with VOICE; comparing the whole name drops
      // them.
      if (!tag || tag->name != "VOICE") continue;
      VoiceLine line;
      line.line = LineOf(utf8, at);
      const std::string_view attributes = tag->inside.substr(5);
      line.name = Attribute(attributes, "NAME").value_or("");
      line.file = Attribute(attributes, "SRC").value_or("");
      // Trouble is gathered per voice, so one line can report several problems, all under the line
      // number of its tag. problems must not be null.
      std::vector<std::string> trouble;
      line.reading = Reading(utf8, tag->end, end, &trouble);
      if (line.file.empty()) trouble.push_back("the voice has no SRC");
      else if (!SafeVoicePath(line.file)) trouble.push_back("SRC \"" + line.file + "\" leaves the voice folder");
      // Kanji left in the reading has no known pronunciation. One report per voice is enough, so
      // the check stops at the first.
      for (size_t i = 0; i < line.reading.size();) {
        size_t length = 1;
        if (IsKanji(CodePoint(line.reading, i, &length))) {
          trouble.push_back("\"" + line.reading.substr(i, length) +
                            "\" has no reading (give it a <RUBY TEXT=...>, or write it in kana)");
          break;
        }
        i += length;
      }
      if (line.reading.empty()) trouble.push_back("the voice line says nothing");
      for (const std::string& message : trouble) problems->push_back({line.line, message});
      // A voice with any trouble is left out of the result, so each returned line has a file and a
      // reading without kanji.
      if (trouble.empty()) lines.push_back(std::move(line));
    }
    // The search resumes at the block's end, which lies after its start, so each round moves
    // forward.
    pos = end;
  }
  return lines;
}

}  // namespace vm::tool
