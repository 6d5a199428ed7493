// The expression evaluator: one left-to-right pass over a statement's text,
// computing a number and a string value, changing variables as assignments
// and increments are met, and answering the built-in functions.
#pragma once

#include <cstddef>

namespace vm {

struct ScriptBlock;

inline constexpr size_t kExpressionTextSize = 512;   // string values, 511 bytes + NUL
inline constexpr size_t kConcatenationLimit = 127;   // characters kept by '+' and '+='
// Nesting beyond this (parentheses, chained comparisons) is not evaluated.
inline constexpr int kMaxEvaluationDepth = 100;

// Evaluates text when it starts with a digit, or with '$', '#', '(', '+' or
// '-' and is at least 3 bytes long; any other text is not evaluated (it is
// copied to string_value when given) and gives 0. string_value, when given,
// has kExpressionTextSize bytes and receives the string value (a variable
// named alone leaves its name there). The result is truncated toward zero.
// block gives built-in functions the object prefix; it may be null.
int Evaluate(const ScriptBlock* block, const char* text, char* string_value = nullptr);

}  // namespace vm
