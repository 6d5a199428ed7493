// Whole-text conversion between UTF-8 and CP932 with the engine's table,
// naming every character that does not convert.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vm::tool {

struct TextProblem {
  int line = 0;    // 1-based
  int column = 0;  // 1-based, in characters of the input
  std::string message;
};

// UTF-8 to CP932. Characters without a CP932 form and malformed UTF-8 are
// reported; out then holds '?' in their place. True when there is none.
bool EncodeCp932(std::string_view utf8, std::string* out, std::vector<TextProblem>* problems);
// CP932 to UTF-8. Bytes that are no CP932 character are reported (U+FFFD in
// out). True when there is none.
bool DecodeCp932(std::string_view cp932, std::string* out, std::vector<TextProblem>* problems);

}  // namespace vm::tool
