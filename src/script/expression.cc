// The evaluator. There is no precedence: a term applies its operators
// strictly left to right, a comparison takes the whole rest of the term as
// its right side, and numbers compare as truncated integers. String values
// ride beside the numbers; a variable named alone carries its name, so that
// assignment, concatenation and comparison can reach its stored value.
#include "script/expression.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "core/sync.h"
#include "script/script_host.h"
#include "script/script_io.h"
#include "core/script_text.h"
#include "script/script_types.h"
#include "script/system_variables.h"
#include "script/variables.h"
#include "render/display.h"

namespace vm {
namespace {

using StringValue = char[kExpressionTextSize];

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Ends a variable name.
bool EndsName(char c) {
  // '.' is in the set so that "$a.=x" splits into the name "$a" and the operator ".=". The zero
  // byte is in it too, which stops the scanning loops at the end of the text.
  switch (c) {
    case 0: case '!': case '%': case '&': case '(': case ')': case '*': case '+': case ',':
    case '-': case '.': case '/': case '<': case '=': case '>': case '|':
      return true;
    default:
      return false;
  }
}

// Ends a bare word: the same set without '('.
bool EndsWord(char c) { return c != '(' && EndsName(c); }

void FormatInteger(char* out, size_t size, double value) { std::snprintf(out, size, "%d", Truncate(value)); }

// Appends text to s, keeping at most kConcatenationLimit bytes.
void AppendLimited(char* s, const char* text) {
  size_t have = std::strlen(s);
  // s can already be longer than the limit, because the evaluator's text buffers hold
  // kExpressionTextSize bytes; it is then cut and nothing is appended.
  if (have >= kConcatenationLimit) {
    s[kConcatenationLimit] = 0;
    return;
  }
  // The + 1 leaves room for the terminating zero, so the joined text can reach exactly
  // kConcatenationLimit bytes.
  CopyText(s + have, kConcatenationLimit - have + 1, text);
}

void SetLimited(char* s, const char* text) { CopyText(s, kConcatenationLimit + 1, text); }

// The text a side contributes when it is appended: a string variable's text,
// a number variable formatted "%d", or the value itself.
void SideText(const char* value, char* out, size_t size) {
  // Whether value is a name or plain text is decided by lookup alone: if no variable has that
  // name, the value is copied as it stands.
  VariableValue v;
  if (*value && FindVariable(value, &v)) {
    if (v.IsString()) {
      CopyText(out, size, v.text);
    } else {
      FormatInteger(out, size, v.number);
    }
    return;
  }
  CopyText(out, size, value);
}

// The values index kBuiltins, so both lists must keep the same order.
enum Builtin : int {
  kRandom,
  kRemainTime,
  kDurationTime,
  kPassageTime,
  kImageHorizon,
  kImageVertical,
  kEnableBacklog,
  kExistSave,
  kReadFile,
  kBacklogRow,
  kBacklogLine,
  kScrollbarValue,
  kTime,
  kInteger,
  kEnableDirect3DHAL,
  kBuiltinCount
};

struct BuiltinName {
  const char* name;
  size_t length;
};
// Each length must equal the name's length: MatchBuiltin compares that many bytes and expects '('
// right after them, and CallBuiltin moves the cursor by it.
constexpr BuiltinName kBuiltins[kBuiltinCount] = {
    {"Random", 6},        {"RemainTime", 10},    {"DurationTime", 12}, {"PassageTime", 11},
    {"ImageHorizon", 12}, {"ImageVertical", 13}, {"EnableBacklog", 13}, {"ExistSave", 9},
    {"ReadFile", 8},      {"BacklogRow", 10},    {"BacklogLine", 11},  {"ScrollbarValue", 14},
    {"Time", 4},          {"Integer", 7},        {"EnableDirect3DHAL", 17},
};

// The name immediately followed by '(' at p, or -1.
int MatchBuiltin(const char* p) {
  // A quick rejection by first letter. A builtin whose name starts with another letter is not
  // matched until that letter is added here.
  switch (*p) {
    case 'B': case 'D': case 'E': case 'I': case 'P': case 'R': case 'S': case 'T':
      break;
    default:
      return -1;
  }
  for (int i = 0; i < kBuiltinCount; ++i) {
    const BuiltinName& b = kBuiltins[i];
    if (std::strncmp(p, b.name, b.length) == 0 && p[b.length] == '(') return i;
  }
  return -1;
}

// A fresh seed from the clock on every call; the counter keeps two calls in
// the same millisecond apart.
int RandomBelow(int n) {
  static std::atomic<uint64_t> calls{0};
  uint64_t x = static_cast<uint64_t>(TimeGetTime()) + static_cast<uint64_t>(std::time(nullptr)) +
               calls.fetch_add(1) * 0x9E3779B97F4A7C15ull;
  // The shifts and multiplications spread the small differences between successive seeds over the
  // whole word before the remainder is taken. n must be positive, which CallBuiltin checks; the
  // result is 0 to n - 1.
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  return static_cast<int>(x % static_cast<uint64_t>(n));
}

// A recursive-descent evaluator for one text: Expression calls Term, Term calls Operand, and
// parentheses lead back to Expression. They share the cursor p_, which moves past what has been
// read. Each returns a number and fills s, a buffer of kExpressionTextSize bytes, with a text, a
// variable's name, or nothing when the result is purely a number. The text passed in must outlive
// the object.
class Evaluator {
 public:
  Evaluator(const ScriptBlock* block, const char* text) : block_(block), p_(text) {}

  double Expression(char* s);

 private:
  double Term(char* s);
  double Operand(char* s) { return *p_ == '(' ? Paren(s) : Primary(s); }
  double Paren(char* s);
  double Primary(char* s);
  double Number();
  double Variable(char* s, char prefix, int step);
  double CallBuiltin(int builtin, char* s);
  double Assign(char* s);
  double Concatenate(double left, char* s, double right, const char* r);
  bool Equal(double left, const char* s, double right, const char* r);

  // Counts nesting, not length, since the count drops again on return. Expression and Term both
  // hold a guard, so one pair of parentheses adds two levels. The limit bounds the stack taken by
  // the text buffers of the nested calls.
  struct DepthGuard {
    explicit DepthGuard(int* depth) : depth_(depth) { ++*depth_; }
    ~DepthGuard() { --*depth_; }
    bool TooDeep() const { return *depth_ > kMaxEvaluationDepth; }
    int* depth_;
  };

  const ScriptBlock* block_;
  const char* p_;
  int depth_ = 0;
};

double Evaluator::Expression(char* s) {
  DepthGuard guard(&depth_);
  s[0] = 0;
  if (guard.TooDeep()) return 0;
  double value = Term(s);
  StringValue r;
  for (;;) {
    // && and || have equal rank and apply left to right: "1||0&&0" is (1||0)&&0, which gives 0.
    if (p_[0] == '&' && p_[1] == '&') {
      p_ += 2;
      double right = Term(r);  // no short-circuit: the right side always runs
      value = (Truncate(value) != 0 && right != 0) ? 1 : 0;
      // The result is a truth value, so the left side's text or name must not travel on with it;
      // otherwise a following '=' would still find a target in s.
      s[0] = 0;
    } else if (p_[0] == '|' && p_[1] == '|') {
      p_ += 2;
      double right = Term(r);
      value = (right != 0 || Truncate(value) != 0) ? 1 : 0;
      s[0] = 0;
    } else if (p_[0] == '=' && p_[1] != '=') {
      ++p_;
      // s still holds the variable name left there by Term, and Assign does not change it. In
      // "$a=$b=3" both assignments therefore go to $a: first the value of $b, then 3.
      value = Assign(s);
    } else {
      return value;
    }
  }
}

// Folds operands from the left as they are read, so "2+3*4" is 5*4 = 20. An operator it does not
// know ends the term and is left for Expression or Paren to examine.
double Evaluator::Term(char* s) {
  DepthGuard guard(&depth_);
  s[0] = 0;
  if (guard.TooDeep()) return 0;
  double value = Operand(s);
  StringValue r;
  for (;;) {
    const char c = p_[0];
    const char n = c ? p_[1] : 0;
    if (c == '*' && n != '=') {
      ++p_;
      value *= Operand(r);
      s[0] = 0;
    } else if (c == '/' && n != '=') {
      ++p_;
      double divisor = Operand(r);
      s[0] = 0;
      // The rest of the term stays unread: "8/0+5" gives 0, not 5.
      if (divisor == 0) return 0;  // the whole term is 0
      value /= divisor;
    } else if (c == '%' && n != '=') {
      ++p_;
      int divisor = Truncate(Operand(r));
      s[0] = 0;
      if (divisor == 0) return 0;
      // The smallest int divided by -1 overflows, which is undefined for % as well. The remainder
      // for -1 is 0 anyway, so the division is skipped.
      value = divisor == -1 ? 0 : Truncate(value) % divisor;
    } else if (c == '+' && n != '+' && n != '=') {
      ++p_;
      double right = Operand(r);
      value = Concatenate(value, s, right, r);
    } else if (c == '-' && n != '-' && n != '=') {
      ++p_;
      value -= Operand(r);
      s[0] = 0;
    } else if ((c == '=' || c == '!') && n == '=') {
      p_ += 2;
      // Recursing into Term makes chained comparisons group from the right: "3>2>1" compares 3
      // with (2>1), that is 3>1, and gives 1.
      double right = Term(r);  // the rest of the term
      bool equal = Equal(value, s, right, r);
      // For "!=" the left part is false, so the result is 1 exactly when the sides are not equal.
      value = (c == '=') == equal ? 1 : 0;
      s[0] = 0;
    } else if (c == '<' || c == '>') {
      bool or_equal = (n == '=');
      p_ += or_equal ? 2 : 1;
      // Ordering looks at the numbers alone and ignores text: "2.9>2" compares 2 with 2 and gives
      // 0, and two quoted strings compare as 0 with 0.
      int left = Truncate(value);
      int right = Truncate(Term(r));
      bool result = c == '<' ? (or_equal ? left <= right : left < right) : (or_equal ? left >= right : left > right);
      value = result ? 1 : 0;
      s[0] = 0;
    } else {
      return value;
    }
  }
}

// Must be called with the cursor on '('. It runs a full Expression, so assignments and && or ||
// work inside parentheses. Without a closing ')' the number is 0, while s keeps the text found so
// far.
double Evaluator::Paren(char* s) {
  ++p_;  // '('
  double value = Expression(s);
  if (*p_ != ')') return 0;
  ++p_;
  return value;
}

double Evaluator::Number() {
  double value = 0;
  while (IsDigit(*p_)) value = value * 10 + (*p_++ - '0');
  // A '.' counts as a decimal point only before a digit; otherwise it stays unread. "12.5" is 12 +
  // 5 * 0.1.
  if (*p_ == '.' && IsDigit(p_[1])) {
    ++p_;
    double weight = 0.1;
    while (IsDigit(*p_)) {
      value += (*p_++ - '0') * weight;
      weight *= 0.1;
    }
  }
  return value;
}

double Evaluator::Primary(char* s) {
  s[0] = 0;
  char prefix = 0;
  int step = 0;  // +1 / -1 for a ++ / -- in front of a variable
  // "++" and "--" count as a step only directly before a variable. Otherwise a single sign is
  // taken as the prefix.
  if ((p_[0] == '+' || p_[0] == '-') && p_[1] == p_[0] && (p_[2] == '$' || p_[2] == '#')) {
    step = p_[0] == '+' ? 1 : -1;
    p_ += 2;
  } else if (p_[0] == '!' || p_[0] == '+' || p_[0] == '-') {
    prefix = *p_++;
  }

  if (prefix && *p_ == '(') {
    double value = Paren(s);
    if (prefix == '-') {
      s[0] = 0;
      return -value;
    }
    if (prefix == '!') {
      s[0] = 0;
      return value == 0 ? 1 : 0;
    }
    // A '+' in front changes nothing, so the text from inside the parentheses is kept in s.
    return value;
  }

  if (IsDigit(*p_)) {
    double value = Number();
    if (prefix == '-') return -value;
    if (prefix == '!') return value == 0 ? 1 : 0;
    return value;
  }

  int builtin = MatchBuiltin(p_);
  if (builtin >= 0) {
    double value = CallBuiltin(builtin, s);
    if (prefix == '!') {
      s[0] = 0;
      return value == 0 ? 1 : 0;
    }
    return value;
  }

  // TRUE and FALSE only as the whole remaining text.
  if ((*p_ == 'T' || *p_ == 't' || *p_ == 'F' || *p_ == 'f') && (EqualsNoCase(p_, "TRUE") || EqualsNoCase(p_, "FALSE"))) {
    bool truth = (*p_ == 'T' || *p_ == 't');
    p_ += truth ? 4 : 5;
    if (prefix == '!') truth = !truth;
    return truth ? 1 : 0;
  }

  if (*p_ == '"') {
    const char* start = ++p_;
    // A quote after a backslash does not end the string. The backslash itself stays in the copied
    // text.
    bool after_backslash = false;
    while (*p_ && !(*p_ == '"' && !after_backslash)) {
      after_backslash = (*p_ == '\\');
      p_ = NextChar(p_);
    }
    CopyText(s, kExpressionTextSize, start, static_cast<size_t>(p_ - start));
    // Without a closing quote the string runs to the end of the text, and there is no quote to
    // step over.
    if (*p_) ++p_;
    return 0;
  }

  if (*p_ == '$' || *p_ == '#') return Variable(s, prefix, step);

  // A '(' does not end a bare word, so an unknown name with an argument, as in "Foo(1)", is read
  // as the word "Foo(1". Where an operand is absent the word is empty and counts as 0, without
  // moving the cursor.
  const char* start = p_;
  while (!EndsWord(*p_)) p_ = NextChar(p_);
  CopyText(s, kExpressionTextSize, start, static_cast<size_t>(p_ - start));
  return 0;
}

double Evaluator::Variable(char* s, char prefix, int step) {
  const char* start = p_;
  while (!EndsName(*p_)) p_ = NextChar(p_);
  const std::string_view name(start, static_cast<size_t>(p_ - start));
  CopyText(s, kExpressionTextSize, start, name.size());
  // A terminated copy for the system variable calls at the end: name is only a view into the text,
  // and s may have been cleared by then.
  char full_name[kVariableNameSize];
  CopyText(full_name, sizeof full_name, start, name.size());

  const char c = p_[0];
  const char n = c ? p_[1] : 0;
  const bool postfix_step = (c == '+' && n == '+') || (c == '-' && n == '-');
  bool is_string = false;
  bool changed = step != 0;
  double value = 0;
  {
    // Increments are read and written under one hold of the lock, so that
    // threads counting in the same variable lose nothing.
    VariableStoreLock lock;
    // Reading an unknown variable creates it, so later lookups of the name left in s find a
    // record.
    VariableRecord* r = lock.FindOrCreate(name);
    if (!r) return 0;  // table full: nothing can be read or stored
    is_string = r->IsString();
    if (!is_string) {
      // The front step is stored before the value is taken, the trailing step after it. With $a at
      // 5, "++$a++" yields 6 and leaves 7 stored.
      if (step) r->SetNumber(r->number + step);
      value = r->number;
      if (postfix_step) {
        r->SetNumber(value + (c == '+' ? 1 : -1));  // the primary keeps the old value
        changed = true;
      }
    }
  }

  if (is_string) {
    if ((c == '+' || c == '.') && n == '=') {
      p_ += 2;
      StringValue r;
      double right = Term(r);
      char text[kExpressionTextSize];
      // A right side with text or a name is appended as text, a pure number as its digits:
      // "$s.=1+2" appends "3".
      if (*r) {
        SideText(r, text, sizeof text);
      } else {
        FormatInteger(text, sizeof text, right);
      }
      // The right side may use the variable store itself, so it ran without the lock. The record
      // is therefore looked up again by name instead of being kept from the first lookup.
      VariableStoreLock lock;
      if (VariableRecord* record = lock.Find(name)) {
        record->AppendText(text, kConcatenationLimit);
        changed = true;
      }
    } else if ((c == '+' && n == '+') || (c == '-' && n == '-') || ((c == '-' || c == '*' || c == '/') && n == '=')) {
      p_ += 2;  // no effect on a string
    }
    // Called after the locked scopes have ended, so the notification does not run under this
    // function's hold of the store lock.
    if (changed && IsSystemVariableName(full_name)) SystemVariableChanged(full_name);
    return 0;
  }

  // s may keep the name only while the result equals the stored value, because Equal and
  // Concatenate look the name up again. With $a at 5, "-$a==5" would otherwise compare the stored
  // 5 and be true.
  bool keeps_name = true;  // the value is the variable's current value
  auto store = [&](double new_value) {
    VariableStoreLock lock;
    if (VariableRecord* record = lock.FindOrCreate(name)) record->SetNumber(new_value);
    changed = true;
  };
  if (postfix_step) {
    p_ += 2;
    keeps_name = false;
  } else if (c == '+' && n == '=') {
    p_ += 2;
    StringValue r;
    // What follows the operand applies to the result, not to the variable. With $a at 1, "$a+=2*3"
    // stores 3 and yields 9, whereas "$a-=2*3" takes the whole term and stores -5.
    value += Operand(r);  // the next primary only
    store(value);
  } else if ((c == '-' || c == '*' || c == '/' || c == '%') && n == '=') {
    p_ += 2;
    StringValue r;
    double right = Term(r);
    if (c == '-') {
      value -= right;
    } else if (c == '*') {
      value *= right;
    } else if (c == '/') {
      // A zero divisor leaves the variable's value as it was, unlike '/' in Term, which makes the
      // term 0.
      value /= (right == 0 ? 1 : right);
    } else {
      int divisor = Truncate(right);
      if (divisor == 0) divisor = 1;
      value = divisor == -1 ? 0 : Truncate(value) % divisor;
    }
    store(value);
  }

  // The prefix acts on the result after the store: with $a at 5, "-$a+=2" stores 7 and yields -7.
  if (prefix == '-') {
    value = -value;
    keeps_name = false;
  } else if (prefix == '!') {
    value = value == 0 ? 1 : 0;
    keeps_name = false;
  }
  if (!keeps_name) s[0] = 0;
  if (changed && IsSystemVariableName(full_name)) SystemVariableChanged(full_name);
  return value;
}

double Evaluator::CallBuiltin(int builtin, char* s) {
  // Moves past the name only; Paren needs the cursor on the '(' that MatchBuiltin has already
  // verified.
  p_ += kBuiltins[builtin].length;
  StringValue argument;
  const double number = Paren(argument);  // evaluated even when ignored
  // A string variable as the argument gives its text.
  const char* text = argument;
  VariableValue variable;
  if (*argument && FindVariable(argument, &variable) && variable.IsString()) text = variable.text;
  s[0] = 0;

  switch (builtin) {
    case kRandom: {
      int n = Truncate(number);
      // Zero and negative bounds give 0, which also keeps RandomBelow from dividing by zero.
      return n > 0 ? RandomBelow(n) : 0;
    }
    case kRemainTime:
      return Host().RemainTime(text);
    case kDurationTime:
      return Host().DurationTime(text);
    case kPassageTime:
      return Host().DurationTime(text) - Host().RemainTime(text);
    case kImageHorizon:
    case kImageVertical: {
      char name[kObjectNameSize];
      // Image names written in a block are relative to its object prefix. The block pointer may be
      // null, and then the name is used as written.
      if (block_ && block_->object_prefix[0]) {
        JoinWithSlash(name, sizeof name, block_->object_prefix, text);
      } else {
        CopyText(name, sizeof name, text);
      }
      return builtin == kImageHorizon ? Host().ImageWidth(name) : Host().ImageHeight(name);
    }
    case kEnableBacklog:
      return Host().BacklogEnabled() ? 1 : 0;
    case kExistSave:
      return Host().SaveExists(Truncate(number)) ? 1 : 0;
    case kReadFile: {
      std::vector<char> data;
      if (ReadGameFile(text, &data)) {
        // The file data need not contain a zero byte, so the search is bounded by its size. The
        // text ends at the first zero byte, and s stays empty when the read fails.
        size_t length = strnlen(data.data(), data.size());
        CopyText(s, kExpressionTextSize, data.data(), length);
      }
      return number;
    }
    case kBacklogRow:
      return Host().BacklogRow();
    case kBacklogLine:
      return Host().BacklogLine();
    case kScrollbarValue:
      return Host().ScrollbarValue(text);
    case kTime:
      return static_cast<double>(std::time(nullptr));
    case kInteger:
      return Truncate(number);
    case kEnableDirect3DHAL:
      // The order matters: the hardware query is made only once the display is initialized.
      return DisplayInitialized() && HardwareInterpolationAvailable() ? 1 : 0;
    default:
      return 0;
  }
}

double Evaluator::Assign(char* s) {
  StringValue r;
  // Evaluated before the lock is taken, because the right side may read and write variables
  // itself.
  const double right = Term(r);
  char target[kVariableNameSize];
  CopyText(target, sizeof target, s);
  double result = right;
  {
    VariableStoreLock lock;
    VariableRecord* t = lock.FindOrCreate(s);
    if (!t) return right;  // no variable name (or a full table): nothing is stored
    const VariableRecord* source = *r ? lock.Find(r) : nullptr;
    if (source) {
      // For "$a=$a" both pointers are the same record, and strcpy must not copy a buffer onto
      // itself.
      if (source != t) {
        t->kind = source->kind;
        t->number = source->number;
        std::strcpy(t->text, source->text);
      }
      result = source->number;
    } else if (*r) {
      // Primary recognizes TRUE and FALSE only at the very end of the text. In "($a=TRUE)" the
      // word arrives here as plain text and is turned into 1, as is a quoted "TRUE".
      if (EqualsNoCase(r, "TRUE")) {
        t->SetNumber(1);
        result = 1;
      } else if (EqualsNoCase(r, "FALSE")) {
        t->SetNumber(0);
        result = 0;
      } else if (t->IsString() || (r[0] != '#' && r[0] != '$')) {
        t->SetText(r);
      } else {
        // Text starting with '#' or '$' that names no variable is stored as text only in a
        // variable that already holds a string. Any other target gets the number.
        t->SetNumber(right);
      }
    } else {
      t->SetNumber(right);
    }
  }
  if (IsSystemVariableName(target)) SystemVariableChanged(target);
  return result;
}

// Decides whether '+' adds or joins. On return s holds the joined text, or is empty when the
// result is a number; the returned number is a sum even when text was joined.
double Evaluator::Concatenate(double left, char* s, double right, const char* r) {
  VariableValue lv;
  const bool left_variable = *s && FindVariable(s, &lv);
  if (*r) {
    VariableValue rv;
    const bool right_variable = FindVariable(r, &rv);
    if (left_variable && !lv.IsString()) {
      if (right_variable && !rv.IsString()) {
        s[0] = 0;
        return left + rv.number;
      }
      if (right_variable) {
        s[0] = 0;
        // A number variable on the left makes a string variable on the right count as an integer:
        // 2 plus a variable holding "3" is 5.
        return left + ReadInteger(rv.text);
      }
      char text[kExpressionTextSize];
      // Literal text after a number variable joins instead: a variable holding 2 plus "px" gives
      // "2px".
      std::snprintf(text, sizeof text, "%d%s", Truncate(left), r);
      SetLimited(s, text);
      return left + right;
    }
    char right_text[kExpressionTextSize];
    SideText(r, right_text, sizeof right_text);
    if (left_variable) {
      // s holds the variable's name here, so it is replaced by the variable's text before the
      // right side is appended.
      SetLimited(s, lv.text);
    } else if (*s == 0) {
      FormatInteger(s, kExpressionTextSize, left);
    }
    AppendLimited(s, right_text);
    return left + right;
  }
  if (left_variable && lv.IsString()) {
    // Sixteen bytes are enough for the longest 32-bit value, "-2147483648", and its terminating
    // zero.
    char number[16];
    FormatInteger(number, sizeof number, right);
    SetLimited(s, lv.text);
    AppendLimited(s, number);
  } else if (left_variable) {
    // If the name stayed, a following comparison would look up the stored value instead of using
    // the sum.
    s[0] = 0;  // a number variable plus a number is a number
  } else if (*s) {
    char number[16];
    FormatInteger(number, sizeof number, right);
    // Once there is text, later numbers join it: "a"+1+2 gives "a12", while 1+2+"a" adds first and
    // gives "3a".
    AppendLimited(s, number);
  }
  return left + right;
}

bool Evaluator::Equal(double left, const char* s, double right, const char* r) {
  // One operand after lookup. carries_text is set for literal text and string variables, but not
  // for number variables, which compare by their stored number.
  struct Side {
    bool variable = false;
    bool string_variable = false;
    bool carries_text = false;
    double number = 0;
    char text[kExpressionTextSize] = {};
  };
  auto resolve = [](double number, const char* value, Side* side) {
    side->number = number;
    if (!*value) return;
    VariableValue v;
    if (FindVariable(value, &v)) {
      side->variable = true;
      side->string_variable = v.IsString();
      side->carries_text = side->string_variable;
      side->number = v.number;
      std::strcpy(side->text, v.text);
    } else {
      side->carries_text = true;
      CopyText(side->text, sizeof side->text, value);
    }
  };
  Side a, b;
  resolve(left, s, &a);
  resolve(right, r, &b);
  // Two texts compare byte for byte, so letter case matters and "1" differs from "01".
  if (a.carries_text && b.carries_text) return std::strcmp(a.text, b.text) == 0;
  if (a.string_variable || b.string_variable) return false;  // a string is never equal to a number
  // Literal text against a number is read as an integer, so "12"==12 is true, whereas a string
  // variable holding "12" was already rejected above.
  double x = (a.carries_text && !a.variable) ? ReadInteger(a.text) : a.number;
  double y = (b.carries_text && !b.variable) ? ReadInteger(b.text) : b.number;
  return Truncate(x) == Truncate(y);
}

}  // namespace

int Evaluate(const ScriptBlock* block, const char* text, char* string_value) {
  if (!text) text = "";
  const char c = text[0];
  bool evaluate = IsDigit(c);
  // Text starting with a sign, a parenthesis or a variable mark needs at least three characters to
  // be evaluated. Shorter text such as "$a" is handed back unchanged with the value 0.
  if (c == '$' || c == '#' || c == '(' || c == '+' || c == '-') evaluate = text[1] && text[2];
  if (!evaluate) {
    if (string_value) CopyText(string_value, kExpressionTextSize, text);
    return 0;
  }
  Evaluator evaluator(block, text);
  StringValue s;
  double value = evaluator.Expression(s);
  // The caller's buffer must hold kExpressionTextSize bytes, the size of s. For a variable named
  // alone, the text returned is its name, not its contents.
  if (string_value) std::strcpy(string_value, s);
  return Truncate(value);
}

}  // namespace vm
