// The evaluator's grammar: left-to-right terms, comparisons taking the rest
// of the term, truncated comparisons, assignments, concatenation, postfix and
// compound operators, and the built-in functions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "script/expression.h"
#include "script_fixture.h"

namespace vm::testing {
namespace {

class ExpressionTest : public ScriptTest {};

struct ValueCase {
  std::vector<const char*> setup;
  const char* expression;
  int expected;
};

TEST_F(ExpressionTest, ValuesFollowTheGrammar) {
  const ValueCase cases[] = {
      // No precedence, strictly left to right.
      {{}, "2+3*4", 20},
      {{}, "2*3+4", 10},
      {{}, "(1+2)*3", 9},
      {{}, "10-2-3", 5},
      {{}, "10/4", 2},  // floating division, truncated for the caller
      {{}, "10/4*2", 5},
      {{}, "7%3", 1},
      {{}, "7.9%3", 1},  // remainder of the truncated operands
      {{}, "12.75", 12},
      {{}, "-5+2", -3},
      // A comparison takes the whole rest of the term.
      {{}, "1+2==3", 1},
      {{}, "3==1+2", 1},
      {{}, "1<2==1", 0},
      {{}, "2>1+5", 0},
      {{}, "3>=3", 1},
      {{}, "2<=1", 0},
      {{}, "5.9>5", 0},  // truncated integers
      {{}, "(1!=2)", 1},
      // && and || without short-circuit, on truncated left values.
      {{}, "1&&0", 0},
      {{}, "2&&3", 1},
      {{}, "0||0.5", 1},
      {{}, "0.5||0", 0},
      {{}, "0.5&&1", 0},
      // A zero divisor makes the whole term 0; a missing ')' gives 0.
      {{}, "7/0+5", 0},
      {{}, "8%0", 0},
      {{}, "(1+2", 0},
      // Prefixes.
      {{}, "(!0)", 1},
      {{}, "(!5)", 0},
      {{}, "-(2+3)", -5},
      {{}, "+(2+3)", 5},
      // Only texts starting with a digit, or with $ # ( + - and at least 3
      // bytes long, are evaluated.
      {{}, "!0", 0},
      {{}, "TRUE", 0},
      {{}, "-5", 0},
      {{}, "(1)", 1},
      {{}, "7", 7},
      // Variables.
      {{"$a=5"}, "$a==5", 1},
      {{"$a=5"}, "$a==5.9", 1},
      {{"$a=5"}, "$a<5.9", 0},
      {{"$a=5"}, "$a*2+1", 11},
      {{"$s=\"ab\""}, "$s==\"ab\"", 1},
      {{"$s=\"ab\""}, "$s==\"abc\"", 0},
      {{"$s=\"ab\""}, "$s==0", 0},  // a string is never equal to a number
      {{"$s=\"ab\""}, "$s!=0", 1},
      {{"$s=\"ab\"", "$t=\"ab\""}, "$s==$t", 1},
      {{"$u=\"5\""}, "$u==5", 0},
      {{}, "(\"12\"==12)", 1},  // text that is no variable reads as an integer
      {{"$f=1"}, "$f==TRUE", 1},
      {{"$a=1"}, "$a+=1+2", 4},  // += takes the next primary; the rest adds to the value
      {{"$a=10"}, "$a-=1+2", 7},
      {{"$p=2"}, "$p++", 2},     // the old value
      {{"$p=2"}, "++$p", 3},
      {{"$p=2"}, "-$p+1", -1},
  };
  for (const ValueCase& c : cases) {
    Clean();
    for (const char* s : c.setup) Evaluate(nullptr, s);
    EXPECT_EQ(Evaluate(nullptr, c.expression), c.expected) << c.expression;
  }
}

TEST_F(ExpressionTest, AssignmentsStoreNumbersAndTexts) {
  Run({"$a=5", "$n=7/0", "$f=TRUE", "$g=false", "$name=Alice", "$s=\"ab\"", "$t=$s", "$c=$a",
       "$y=(TRUE&&1)", "$r=!Random(1)", "$i=Integer(7.9)"});
  EXPECT_EQ(Number("$a"), 5);
  EXPECT_EQ(Kind("$a"), VariableKind::kNumber);
  EXPECT_EQ(Number("$n"), 0);
  EXPECT_EQ(Number("$f"), 1);
  EXPECT_EQ(Number("$g"), 0);
  EXPECT_EQ(Kind("$name"), VariableKind::kString);
  EXPECT_EQ(Text("$name"), "Alice");
  EXPECT_EQ(Kind("$t"), VariableKind::kString);
  EXPECT_EQ(Text("$t"), "ab");
  EXPECT_EQ(Number("$c"), 5);
  EXPECT_EQ(Number("$y"), 0);  // TRUE inside the text is a bare word
  EXPECT_EQ(Number("$r"), 1);  // ! applies to a function result
  EXPECT_EQ(Number("$i"), 7);
}

TEST_F(ExpressionTest, CountingAndCompoundOperators) {
  Run({"$i=0", "$i=$i+1", "$i=$i+1", "$i=$i+1"});
  EXPECT_EQ(Number("$i"), 3);
  EXPECT_EQ(Kind("$i"), VariableKind::kNumber);

  Run({"#k++"});  // created and counted
  EXPECT_EQ(Number("#k"), 1);

  Run({"$a=1", "$a+=1+2"});
  EXPECT_EQ(Number("$a"), 2);
  Run({"$b=10", "$b-=1+2"});
  EXPECT_EQ(Number("$b"), 7);
  Run({"$m=3", "$m*=2+3"});
  EXPECT_EQ(Number("$m"), 15);
  Run({"$d=4", "$d/=0"});
  EXPECT_EQ(Number("$d"), 4);  // a zero divisor counts as 1
  Run({"$v=10", "$v%=3"});
  EXPECT_EQ(Number("$v"), 1);
  Run({"$w=10", "$w%=0"});
  EXPECT_EQ(Number("$w"), 0);  // 10 % 1

  Run({"$p=2", "$q=$p++"});
  EXPECT_EQ(Number("$q"), 2);
  EXPECT_EQ(Number("$p"), 3);
  Run({"$p=2", "$q=-$p"});
  EXPECT_EQ(Number("$q"), -2);
  Run({"$p=2", "$q=++$p"});
  EXPECT_EQ(Number("$q"), 3);
}

TEST_F(ExpressionTest, ConcatenationBuildsTexts) {
  Run({"$n=3", "$m=$n+\"x\""});
  EXPECT_EQ(Kind("$m"), VariableKind::kString);
  EXPECT_EQ(Text("$m"), "3x");

  Run({"$s=\"Chapter \"", "$k=2", "$t=$s+$k"});
  EXPECT_EQ(Text("$t"), "Chapter 2");
  Run({"$s=\"ab\"", "$t=$s+1"});
  EXPECT_EQ(Text("$t"), "ab1");
  Run({"$a=\"x\"", "$b=\"y\"", "$c=$a+$b"});
  EXPECT_EQ(Text("$c"), "xy");
  // A number variable plus a number variable stays a number.
  Run({"$x=2", "$y=3", "$z=$x+$y"});
  EXPECT_EQ(Kind("$z"), VariableKind::kNumber);
  EXPECT_EQ(Number("$z"), 5);
  // A number variable plus a string variable adds its text read as an integer.
  Run({"$x=2", "$u=\"40\"", "$z=$x+$u"});
  EXPECT_EQ(Number("$z"), 42);
  // A plain number on the left of a variable formats both ("%d" then the
  // variable): the documented left-to-right rule.
  Run({"$b=2", "$c=1+$b"});
  EXPECT_EQ(Text("$c"), "12");

  Run({"$s=\"abc\"", "$s+=\"def\"", "$s++", "$s-=4"});
  EXPECT_EQ(Text("$s"), "abcdef");
  Run({"$s=\"abc\"", "$s.=1"});
  EXPECT_EQ(Text("$s"), "abc1");

  // Every concatenation keeps at most 127 characters.
  std::string a(100, 'a'), b(50, 'b');
  Evaluate(nullptr, ("$l=\"" + a + "\"").c_str());
  Evaluate(nullptr, ("$l+=\"" + b + "\"").c_str());
  EXPECT_EQ(Text("$l"), a + std::string(27, 'b'));
  Evaluate(nullptr, ("$m=$l+\"" + b + "\"").c_str());
  EXPECT_EQ(Text("$m").size(), 127u);
}

TEST_F(ExpressionTest, StatementsThatAreNotEvaluated) {
  EXPECT_EQ(Evaluate(nullptr, "$x"), 0);
  EXPECT_FALSE(FindVariable("$x", nullptr));  // two characters: not even looked up
  char text[kExpressionTextSize];
  EXPECT_EQ(Evaluate(nullptr, "hello world", text), 0);
  EXPECT_STREQ(text, "hello world");
  // An evaluated variable alone leaves its name as the string value.
  Evaluate(nullptr, "$abc", text);
  EXPECT_STREQ(text, "$abc");
}

TEST_F(ExpressionTest, ReachesTheEndOfAnyTextSafely) {
  const char* texts[] = {"$a=", "$a+=", "1+", "(((", "$a==", "\"abc", "1.2.3", "$a%", "$b/=", "9999999999*9999999999",
                         "$s=\"\\\"", "$a=\x83"};
  for (const char* t : texts) Evaluate(nullptr, t);
  // Deep nesting stops quietly instead of exhausting the stack.
  std::string deep(5000, '(');
  EXPECT_EQ(Evaluate(nullptr, (deep + "1").c_str()), 0);
}

TEST_F(ExpressionTest, BuiltinsAskTheirSubsystems) {
  // Without registered subsystems the functions read 0.
  Run({"$w=ImageHorizon(\"bg\")", "$e=ExistSave(3)"});
  EXPECT_EQ(Number("$w"), 0);
  EXPECT_EQ(Number("$e"), 0);

  static std::string seen_name;
  static double seen_number;
  class QueryHost : public NoScriptHost {
   public:
    double ImageWidth(const char* name) override {
      seen_name = name;
      return 640.0;
    }
    bool SaveExists(int slot) override {
      seen_number = slot;
      return true;
    }
    double RemainTime(const char*) override { return 300.0; }
    double DurationTime(const char*) override { return 1000.0; }
  };
  static QueryHost host;
  InstallScriptHost(&host);

  ScriptBlock block;
  std::strcpy(block.object_prefix, "win");
  Evaluate(&block, "$w=ImageHorizon(\"face\")");
  EXPECT_EQ(Number("$w"), 640);
  EXPECT_EQ(seen_name, "win/face");
  Run({"$o=\"face\"", "$w=ImageHorizon($o)"});  // a string variable gives its text
  EXPECT_EQ(seen_name, "face");
  Run({"$slot=7", "$e=ExistSave($slot)", "$p=PassageTime(\"a\")"});
  EXPECT_EQ(seen_number, 7);
  EXPECT_EQ(Number("$e"), 1);
  EXPECT_EQ(Number("$p"), 700);

  Run({"$neg=-Random(5)"});  // - is not applied to a function result
  EXPECT_GE(Number("$neg"), 0);
  EXPECT_LT(Number("$neg"), 5);
  Run({"$z=Random(0)"});
  EXPECT_EQ(Number("$z"), 0);
  bool spread = false;
  for (int i = 0; i < 64 && !spread; ++i) {
    Run({"$r1=Random(1000)", "$r2=Random(1000)"});
    spread = Number("$r1") != Number("$r2");
  }
  EXPECT_TRUE(spread) << "two calls in a row keep giving the same number";
  Run({"$t=Time(0)"});
  EXPECT_GT(Number("$t"), 1600000000);
}

TEST_F(ExpressionTest, ReadFileStaysInsideTheGame) {
  MemoryFiles()["data/note.txt"] = std::string("hello") + std::string(600, 'x');
  MemoryFiles()["/etc/passwd"] = "secret";
  Run({"$n=ReadFile(\"data/note.txt\")"});
  EXPECT_EQ(Number("$n"), 0);
  char text[kExpressionTextSize];
  Evaluate(nullptr, "(ReadFile(\"data/note.txt\"))", text);
  EXPECT_EQ(std::string(text), "hello" + std::string(506, 'x'));
  Evaluate(nullptr, "(ReadFile(\"/etc/passwd\"))", text);
  EXPECT_STREQ(text, "");
  Evaluate(nullptr, "(ReadFile(\"data/../../x\"))", text);
  EXPECT_STREQ(text, "");
}

TEST_F(ExpressionTest, ThreadsCountingInOneVariableLoseNothing) {
  constexpr int kThreads = 4, kSteps = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      std::string own = "$own" + std::to_string(t) + "=$own" + std::to_string(t) + "+1";
      for (int i = 0; i < kSteps; ++i) {
        Evaluate(nullptr, "#shared++");
        Evaluate(nullptr, own.c_str());
        if (i % 500 == 0) SerialiseTable(VariableTable::kGlobal);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(Number("#shared"), kThreads * kSteps);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(Number(("$own" + std::to_string(t)).c_str()), kSteps);
}

}  // namespace
}  // namespace vm::testing
