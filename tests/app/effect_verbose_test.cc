// What --verbose says about effects that do not start: one file:line line
// per object, naming the effect and the reason.
#include <gtest/gtest.h>

#include "../res/res_test_util.h"
#include "core/cp932.h"
#include "support/engine_process.h"

namespace vm {
namespace {

using res_test::TempDir;
using res_test::WriteFile;
using vm::testing::RunEngineProcess;

// Writes a small game whose script asks for effects that cannot start, runs it with --verbose in a
// separate process and looks for one message per refused call.
TEST(VerboseEffects, NameTheLineTheEffectAndTheReason) {
  TempDir dir;
  // The section name is not ASCII, so the text is converted to CP932 before it is written.
  WriteFile(dir / "system/System.ini", Utf8ToCp932("[スクリプト]\r\nstart=script/start.txt\r\n"));
  WriteFile(dir / "script/start.txt",
            "\nchapter main\n{\n"
            "\tCreateColor(\"x\", 0, 0, 0, 100, 100, RED);\n"
            "\tCreateEffect(\"e\", 1, 0, 0, 0, 100, \"Sepia\");\n"
            "\tCreateEffect(\"f\", 1, 0, 0, 100, 100, \"FloatBubble\");\n"
            "\tCreateEffect(\"r\", 1, 0, 0, 100, 1, \"Rain\");\n"
            "\tDrawEffect(\"x\", 0, \"Bogus\", 0, 0, NULL);\n"
            "\tDrawEffect(\"x\", 0, \"Mosaic\", 0, 2000, NULL);\n"
            "\tDrawEffect(\"x\", 0, \"Rain\", 0, 0, NULL);\n"
            "\tExit();\n}\n");
  // Exit code 0 shows that a refused effect does not stop the script, which still reaches Exit.
  auto run = RunEngineProcess("--headless --verbose " + dir.path());
  EXPECT_EQ(run.code, 0) << run.output;
  for (const char* line : {
           "script/start.txt:5: CreateEffect: nothing was made: effect \"Sepia\" did not start: a colour filter needs "
           "CreateEffect's width and height\n",
           "script/start.txt:6: CreateEffect: nothing was made: effect \"FloatBubble\" did not start: "
           "\"data/particle.png\" cannot be loaded\n",
           "script/start.txt:7: CreateEffect: nothing was made: effect \"Rain\" did not start: the effect needs a "
           "height of at least 2\n",
           "script/start.txt:8: DrawEffect: effect \"Bogus\" did not start on x: no effect has that name\n",
           "script/start.txt:9: DrawEffect: effect \"Mosaic\" did not start on x: from and to must lie in 0..1000\n",
           "script/start.txt:10: DrawEffect: effect \"Rain\" did not start on x: Rain cannot start on an object that "
           "shows a picture\n",
       }) {
    // Each expected text ends in a newline, so nothing may follow the reason on its line. The
    // order of the messages is not checked.
    EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n---\n" << run.output;
  }
}

}  // namespace
}  // namespace vm
