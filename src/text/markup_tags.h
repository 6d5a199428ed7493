// The markup tags of text-block entries: "<" name [attributes] ">", names in
// any letter case. The layout recognises tags through this table, and vmtool
// lint reports any other "<...>" (which the layout skips) as unknown.
#pragma once

#include <cstddef>
#include <string_view>

namespace vm {

enum class MarkupTagId {
  kBreak,      // <BR>
  kJoin,       // <!>  line ends after it are dropped
  kContinue,   // <?>  ... and the next entry continues at the pen
  kClickWait,  // <K>
  kWait,       // <WAIT value>
  kFont,       // <FONT attributes>
  kFontEnd,    // </FONT>
  kItalic,
  kItalicEnd,
  kUnderline,
  kUnderlineEnd,
  kStrike,
  kStrikeEnd,
  kCenter,
  kCenterEnd,
  kMiddle,  // accepted, without effect
  kMiddleEnd,
  kValue,    // <VALUE NAME=variable>
  kRuby,     // <RUBY attribute=text>
  kRubyEnd,  // </RUBY>
  kVoice,    // <VOICE attributes>
};

enum class MarkupForm {
  kBare,        // the name alone
  kAttributes,  // the name, then a blank and attributes (or nothing)
  kValue,       // the name, then a value right after it (<WAIT500>) or after blanks
};

struct MarkupTag {
  const char* name;  // upper case
  MarkupTagId id;
  MarkupForm form;
};

inline constexpr MarkupTag kMarkupTags[] = {
    {"BR", MarkupTagId::kBreak, MarkupForm::kBare},
    {"!", MarkupTagId::kJoin, MarkupForm::kBare},
    {"?", MarkupTagId::kContinue, MarkupForm::kBare},
    {"K", MarkupTagId::kClickWait, MarkupForm::kBare},
    {"WAIT", MarkupTagId::kWait, MarkupForm::kValue},
    {"FONT", MarkupTagId::kFont, MarkupForm::kAttributes},
    {"/FONT", MarkupTagId::kFontEnd, MarkupForm::kBare},
    {"I", MarkupTagId::kItalic, MarkupForm::kBare},
    {"/I", MarkupTagId::kItalicEnd, MarkupForm::kBare},
    {"U", MarkupTagId::kUnderline, MarkupForm::kBare},
    {"/U", MarkupTagId::kUnderlineEnd, MarkupForm::kBare},
    {"S", MarkupTagId::kStrike, MarkupForm::kBare},
    {"/S", MarkupTagId::kStrikeEnd, MarkupForm::kBare},
    {"CENTER", MarkupTagId::kCenter, MarkupForm::kBare},
    {"/CENTER", MarkupTagId::kCenterEnd, MarkupForm::kBare},
    {"MIDDLE", MarkupTagId::kMiddle, MarkupForm::kBare},
    {"/MIDDLE", MarkupTagId::kMiddleEnd, MarkupForm::kBare},
    {"VALUE", MarkupTagId::kValue, MarkupForm::kAttributes},
    {"RUBY", MarkupTagId::kRuby, MarkupForm::kAttributes},
    {"/RUBY", MarkupTagId::kRubyEnd, MarkupForm::kBare},
    {"VOICE", MarkupTagId::kVoice, MarkupForm::kAttributes},
};

// The tag whose text between "<" and ">" is `inside`, or null.
constexpr const MarkupTag* FindMarkupTag(std::string_view inside) {
  auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  for (const MarkupTag& tag : kMarkupTags) {
    const std::string_view name = tag.name;
    if (inside.size() < name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) same = upper(inside[i]) == name[i];
    if (!same) continue;
    const std::string_view rest = inside.substr(name.size());
    switch (tag.form) {
      case MarkupForm::kBare:
        if (rest.empty()) return &tag;
        break;
      case MarkupForm::kAttributes:
        if (rest.empty() || blank(rest[0]) || static_cast<unsigned char>(rest[0]) == 0x81) return &tag;
        break;
      case MarkupForm::kValue:
        if (rest.empty() || blank(rest[0]) || (rest[0] >= '0' && rest[0] <= '9') || rest[0] == '+' ||
            rest[0] == '-' || rest[0] == '=')
          return &tag;
        break;
    }
  }
  return nullptr;
}

}  // namespace vm
