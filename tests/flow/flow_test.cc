// Flow statements run by the engine: conditions, loops, calls of functions,
// chapters, scenes and cuts, jumps, and the objects their ends delete.
#include "flow_fixture.h"

namespace vm::testing {
namespace {

struct Case {
  const char* what;
  const char* script;  // the body of chapter main
  // Read back with Number(), so a row can only check a numeric result.
  const char* variable;
  // kMissing marks a variable that must never have been set, as in the row for the line behind
  // return.
  double expected;
};

// Each case runs in an engine of its own; the chapter ends with $end = 1 so
// that a case that stops early shows.
const Case kCases[] = {
    {"while counts up", "$i = 0;\n while ($i < 3) { $i = $i + 1; }\n", "$i", 3},
    {"while meets its condition twice before the first pass",
     "$n = 0; $c = 0;\n while ($n++ < 3) { $c = $c + 1; }\n", "$c", 2},
    {"break leaves the while", "$i = 0;\n while (1) {\n $i = $i + 1;\n if ($i == 5) { break; }\n }\n", "$i", 5},
    {"a false while skips its body", "$c = 0;\n while (0) { $c = 9; }\n", "$c", 0},
    {"conditions are truncated", "$a = 0;\n if (0.5) { $a = 1; } else { $a = 2; }\n", "$a", 2},
    {"else if, first", "$v = 1;\n if ($v == 1) { $r = 10; } else if ($v == 2) { $r = 20; } else { $r = 30; }\n",
     "$r", 10},
    {"else if, second", "$v = 2;\n if ($v == 1) { $r = 10; } else if ($v == 2) { $r = 20; } else { $r = 30; }\n",
     "$r", 20},
    {"else if, last", "$v = 3;\n if ($v == 1) { $r = 10; } else if ($v == 2) { $r = 20; } else { $r = 30; }\n",
     "$r", 30},
    {"a false if without braces skips its line", "$z = 0;\n if (0) $z = 1;\n $y = 1;\n", "$z", 0},
    {"the line after a braceless if runs", "$z = 0;\n if (0) $z = 1;\n $y = 1;\n", "$y", 1},
    {"return leaves a function", "f();\n", "$after", kMissing},
    {"the function runs up to its return", "f();\n", "$in", 1},
    {"a function's $ parameter is an ordinary variable", "g(5, \"hi\");\n", "$n", 5},
    {"the caller goes on after the function", "f();\n $back = 1;\n", "$back", 1},
    {"an if not followed by ( is a word", "$w = 1;\n if $w = 2;\n", "$w", 2},
};

class FlowCases : public FlowTest, public ::testing::WithParamInterface<Case> {};

// One row needs tracing: with "$n++ < 3" the condition sees 0 and 1 before the first pass, 2 lets
// in the second pass and 3 ends the loop, so $c is 2 and not 3.
TEST_P(FlowCases, SetsTheVariable) {
  const Case& c = GetParam();
  // f and g are appended to every script, so any row may call them. $end is set in main itself,
  // behind the row's own lines.
  Run(std::string("chapter main\n{\n") + c.script + " $end = 1;\n}\n" +
      "function f()\n{\n $in = 1;\n return;\n $after = 1;\n}\n" +
      "function g($n, label)\n{\n $seen = 1;\n}\n");
  EXPECT_EQ(Number("$end"), 1) << c.what;
  EXPECT_EQ(Number(c.variable), c.expected) << c.what;
}

// A new row in kCases becomes a test of its own with no other change.
INSTANTIATE_TEST_SUITE_P(Statements, FlowCases, ::testing::ValuesIn(kCases));

TEST_F(FlowTest, FunctionParametersStandForTheirArgumentsInCommands) {
  // The label parameter has no $, so the test cannot read it as a variable. The function writes it
  // to a file and reads it back into $got.
  Run("chapter main\n{\n put(5, \"hi\");\n}\n"
      "function put($n, label)\n{\n WriteFile(\"param.txt\", label);\n $got = ReadFile(\"param.txt\");\n}\n");
  EXPECT_EQ(Number("$n"), 5);
  EXPECT_EQ(Text("$got"), "hi");
}

TEST_F(FlowTest, CallsOfScenesCutsAndChaptersComeBack) {
  // The second file has to exist before the script runs, because call_chapter names it. Its
  // chapters append to the same $t as the first script.
  engine_.WriteText("other.txt",
                    "// other\nchapter main\n{\n $t = $t + \"O\";\n}\n"
                    "chapter intro\n{\n $t = $t + \"I\";\n}\n");
  Run("chapter main\n{\n $t = \"<\";\n"
      " call_scene @->Menu;\n"
      " call_cut part;\n"
      " call part;\n"
      " call_chapter other.txt;\n"
      " call_chapter other.txt->intro;\n"
      " call_chapter @->side;\n"
      " $t = $t + \">\";\n}\n"
      "scene Menu\n{\n $t = $t + \"M\";\n}\n"
      "cut part\n{\n $t = $t + \"p\";\n}\n"
      "chapter side\n{\n $t = $t + \"s\";\n}\n");
  EXPECT_EQ(Text("$t"), "<MppOIs>");
}

// B takes the place of A, so the end of B goes back to main: "<", "a", "b", "end". The rest of A
// is dropped.
TEST_F(FlowTest, ShiftSceneReplacesTheCallerAndReturnsToItsCaller) {
  Run("chapter main\n{\n $t = \"<\";\n call_scene @->A;\n $t = $t + \"end\";\n}\n"
      "scene A\n{\n $t = $t + \"a\";\n shift_scene @->B;\n $t = $t + \"never\";\n}\n"
      "scene B\n{\n $t = $t + \"b\";\n}\n");
  EXPECT_EQ(Text("$t"), "<abend");
}

TEST_F(FlowTest, TheEndsOfCallsDeleteOnlyTheirOwnObjects) {
  class LoggingHost : public EngineScriptHost {
   public:
    void DeleteObjects(ScriptProcess*, const char* pattern) override { Log().Add(std::string("delete ") + pattern); }
    bool CreateNameObject(ScriptProcess*, ScriptBlock* block, const char* name) override {
      // The block must already carry its prefix when the host is asked to make the name object.
      Log().Add(std::string("name ") + name + " as " + block->object_prefix);
      return true;
    }
  };
  // Static, because the fixture's engine outlives the locals of the test body and holds on to the
  // host.
  static LoggingHost host;
  engine_.UseScriptHost(&host);
  // inner is called from part and gets the prefix part/inner. It also ends first, so its delete
  // comes before that of part. The call of plain logs neither a name nor a delete.
  Run("chapter main\n{\n call_scene @->Menu;\n call_cut part;\n call plain;\n}\n"
      "scene Menu\n{\n $m = 1;\n}\n"
      "cut part\n{\n call_cut inner;\n}\n"
      "cut inner\n{\n $i = 1;\n}\n"
      "cut plain\n{\n $p = 1;\n}\n");
  // The scene keeps its objects; each called cut deletes its own, under the
  // prefix of its caller; call deletes nothing.
  EXPECT_EQ(Log().Take(), (std::vector<std::string>{"name Menu as Menu", "name part as part",
                                                     "name inner as part/inner", "delete part/inner",
                                                     "delete part"}));
}

TEST_F(FlowTest, AFailedNameObjectEndsTheEngine) {
  class FailingNameHost : public EngineScriptHost {
   public:
    bool CreateNameObject(ScriptProcess*, ScriptBlock*, const char*) override { return false; }
  };
  static FailingNameHost host;
  engine_.UseScriptHost(&host);
  // WaitKey would hold main if the failed call were merely skipped, so the exit shows that the
  // failure itself ended the engine.
  engine_.WriteText("start.txt", "// test\nchapter main\n{\n call_scene @->Menu;\n WaitKey();\n}\n"
                                 "scene Menu\n{\n}\n");
  engine_.Start();
  EXPECT_EQ(engine_.WaitForExit(), 0);
}

// The last line is reached only if every call before it came back. That includes shift_scene,
// which gives up its caller when the target exists.
TEST_F(FlowTest, MissingTargetsDoNothing) {
  Run("chapter main\n{\n $t = \"\";\n"
      " call_scene nofile.txt->X;\n call_scene @->NoScene;\n call_cut nocut;\n call nocut;\n"
      " call_chapter nofile.txt;\n call_chapter @->nochapter;\n shift_scene @->NoScene;\n"
      " $t = \"went on\";\n}\n");
  EXPECT_EQ(Text("$t"), "went on");
}

TEST_F(FlowTest, ExitEndsTheProgramWithCodeZero) {
  engine_.WriteText("start.txt", "// test\nchapter main\n{\n $a = 1;\n Exit();\n $a = 2;\n}\n");
  engine_.Start();
  EXPECT_EQ(engine_.WaitForExit(), 0);
  // Variables can still be read after the exit. A value of 2 would mean that the script ran on
  // past Exit.
  EXPECT_EQ(Number("$a"), 1);
}

// No start.txt is written here. The exit code 1 sets this failure apart from the 0 of Exit.
TEST_F(FlowTest, AMissingStartScriptFailsTheStart) {
  engine_.Start();
  EXPECT_EQ(engine_.WaitForExit(), 1);
}

// An unset $runs counts as 0, so the first run makes it 1 and resets. The second makes it 2 and
// skips the Reset, which keeps the test from looping.
TEST_F(FlowTest, ResetStartsMainAgain) {
  // Local variables survive the restart; the second run stops.
  Run("chapter main\n{\n $runs = $runs + 1;\n if ($runs < 2) { Reset(); }\n}\n");
  // Fatal on failure, since the reads below would otherwise race with the second run.
  ASSERT_TRUE(engine_.Settle(20000));
  EXPECT_EQ(Number("$runs"), 2);
  EXPECT_EQ(GetEngineState(), kStateRunning);
}

}  // namespace
}  // namespace vm::testing
