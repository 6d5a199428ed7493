// What the engine says about a broken game: under --verbose one file:line
// line per command it cannot carry out; a start-up failure's one line names
// the likely cause and points at --verbose.
#include <gtest/gtest.h>

#include "../res/res_test_util.h"
#include "core/cp932.h"
#include "support/engine_process.h"

namespace vm {
namespace {

using res_test::TempDir;
using res_test::WriteFile;
using vm::testing::RunEngineProcess;

// Writes the smallest game the engine can be pointed at: a System.ini that names the start script,
// and that script. The tests put a deliberate mistake into one of the two, run the engine as a
// separate process on the folder and check its exit code and output. Both files are stored in
// CP932, except that ini_in_utf8 leaves the ini as UTF-8 to provoke that failure.
void MakeGame(const TempDir& dir, const std::string& start, bool ini_in_utf8 = false) {
  const std::string ini = "[スクリプト]\r\nstart=script/start.txt\r\n";
  WriteFile(dir / "system/System.ini", ini_in_utf8 ? ini : Utf8ToCp932(ini));
  WriteFile(dir / "script/start.txt", Utf8ToCp932(start));
}

TEST(VerboseEngine, NamesEveryCommandItCannotCarryOut) {
  TempDir dir;
  MakeGame(dir,
           "\nchapter main\n{\n\tCreateTextur(\"a\", 0, 0, 0, \"a.png\");\n"
           "\tCreateTexture(\"a\", 0, 0, 0, \"gone.png\");\n\tWait(x1);\n\tExit();\n}\n");
  auto run = RunEngineProcess("--headless --verbose " + dir.path());
  // Exit code 0 shows that the faulty commands are passed over and the script still gets to its
  // Exit().
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_NE(run.output.find("script/start.txt:4: 'CreateTextur' is neither a command nor a function; skipped (did "
                            "you mean CreateTexture?)\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("script/start.txt:5: CreateTexture: nothing was made: \"gone.png\" is neither an "
                            "object nor a picture file that loads\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("script/start.txt:6: Wait: argument 1 (\"x1\") is not a number; the command is "
                            "ignored\n"),
            std::string::npos)
      << run.output;

  // The same folder without --verbose must run just as well and not mention the script.
  auto quiet = RunEngineProcess("--headless " + dir.path());
  EXPECT_EQ(quiet.code, 0);
  EXPECT_EQ(quiet.output.find("start.txt"), std::string::npos) << quiet.output;
}

// One broken game: start is the script's text, and line is the complete expected output with its
// final line break.
struct StartupCase {
  const char* what;
  std::string start;
  bool ini_in_utf8;
  std::string line;
};

TEST(VerboseEngine, AStartupFailureNamesTheLikelyCause) {
  const StartupCase cases[] = {
      {"an unclosed brace", "\nchapter main\n{\n\tif ($a == 1) {\n\t\tWait(1);\n\n\tWait(2);\n}\n", false,
       "vmengine: cannot start the start script script/start.txt: script/start.txt:4: chapter \"main\" is never "
       "closed: the '{' on line 4 has no matching '}' (run with --verbose for details)\n"},
      {"a definition at the first byte", "chapter main\n{\n\tExit();\n}\n", false,
       "vmengine: cannot start the start script script/start.txt: 'chapter' at its very first byte is not read as "
       "a definition; put a line break before it (run with --verbose for details)\n"},
      {"System.ini in UTF-8", "\nchapter main\n{\n\tExit();\n}\n", true,
       "vmengine: no start script is named in system/System.ini (it is saved as UTF-8, but the engine reads CP932; "
       "vmtool text encode converts it) (run with --verbose for details)\n"},
  };
  for (const StartupCase& c : cases) {
    TempDir dir;
    MakeGame(dir, c.start, c.ini_in_utf8);
    auto run = RunEngineProcess("--headless " + dir.path());
    EXPECT_EQ(run.code, 1) << c.what;
    // Compares the whole output, so any additional line fails the test too.
    EXPECT_EQ(run.output, c.line) << c.what;
  }
}

}  // namespace
}  // namespace vm
