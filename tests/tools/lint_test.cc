// vmtool lint over small broken games, each with the exact diagnostics it
// must give, over the demo game (none), and the command's output forms.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../res/res_test_util.h"
#include "res/archive_writer.h"
#include "core/cp932.h"
#include "tools/lint.h"

namespace vm {
namespace {

using res_test::TempDir;
using res_test::WriteFile;

// Writes small games into a temporary folder, runs the linter over them and compares its formatted
// diagnostics with the expected lines. Game and kIni supply the common frame of a System.ini and a
// start script, MakeGame puts the files on disk or into an archive, Lint runs the check, and the
// parameterised test goes through the table that Cases builds. The comparison covers wording,
// position, number and order, so a changed message means changed cases. Separate tests lint the
// built demo game, check the command names and check the JSON form.
constexpr char kIni[] = "[スクリプト]\r\nstart=script/start.txt\r\n";

// Files written as CP932 (the sources here are UTF-8) unless the name starts
// with "raw:"; "data.vma:" entries go into an archive.
using GameFiles = std::map<std::string, std::string>;

// Returns nothing because ASSERT_TRUE can only be used in a void function; a failed archive write
// ends this function, not the calling test.
void MakeGame(const TempDir& dir, const GameFiles& files) {
  std::vector<ArchiveSource> archived;
  for (const auto& [name, text] : files) {
    // rfind with start position 0 can only match at the front, so this is a prefix test. The
    // substr calls drop the 4 characters of raw: and the 9 of data.vma:.
    if (name.rfind("raw:", 0) == 0) {
      // Written byte for byte, which lets a case hold UTF-8 or bytes that are no text at all, such
      // as 80 FF.
      WriteFile(dir / name.substr(4), text);
    } else if (name.rfind("data.vma:", 0) == 0) {
      ArchiveSource s;
      // A script's data/BG/Title.PNG is found under the entry name bg\title.png: the path below
      // data/ is looked up in this archive, and neither case nor the kind of slash matters.
      s.name = name.substr(9);
      s.data.assign(text.begin(), text.end());
      archived.push_back(s);
    } else {
      WriteFile(dir / name, Utf8ToCp932(text));
    }
  }
  // Archived files are gathered first and written together after the loop; a game without such
  // entries gets no archive.
  if (!archived.empty()) {
    std::string error;
    ASSERT_TRUE(WriteArchive(dir / "data.vma", {}, archived, &error)) << error;
  }
}

// Turns a set of files into the linter's output, one string for each diagnostic in the order of
// the report. Nothing is sorted or filtered here, so a case also fails on an extra, repeated or
// misplaced line.
std::vector<std::string> Lint(const GameFiles& files) {
  TempDir dir;
  MakeGame(dir, files);
  lint::Report report;
  std::string error;
  // EXPECT rather than ASSERT, because this function returns a value; after a failed run, whatever
  // the report holds is still returned.
  EXPECT_TRUE(lint::LintGameFolder(dir.path(), &report, &error)) << error;
  std::vector<std::string> lines;
  // The position varies with what is known: file, line and column for a command, file and line for
  // a System.ini entry, the file alone when System.ini is missing.
  for (const lint::Diagnostic& d : report.diagnostics) lines.push_back(lint::FormatDiagnostic(d));
  return lines;
}

GameFiles Game(const std::string& start) { return {{"system/System.ini", kIni}, {"script/start.txt", start}}; }

struct Case {
  const char* what;
  GameFiles files;
  // Must match in full and in order; an empty list stands for a game without diagnostics.
  std::vector<std::string> expected;
};

class LintCases : public ::testing::TestWithParam<Case> {};

TEST_P(LintCases, GiveExactlyTheirDiagnostics) {
  const Case& c = GetParam();
  // The description goes into the message because the generated test names carry only the case's
  // index.
  EXPECT_EQ(Lint(c.files), c.expected) << c.what;
}

// Wrapped in std::string in the table, since two character arrays cannot be joined with +.
const char kPrefix[] = "script/start.txt:";

std::vector<Case> Cases() {
  std::vector<Case> cases = {
      {"a clean game", Game("\nchapter main\n{\n\tWait(10);\n}\n"), {}},
      {"a typo in a command name",
       Game("\nchapter main\n{\n\tCreateTextur(\"bg\", 0, 0, 0, \"bg.png\");\n\tcreatetexture(\"bg\");\n}\n"),
       {std::string(kPrefix) +
            "4:2: error: 'CreateTextur' is neither a command nor a function, so the engine skips it; did you mean "
            "CreateTexture?",
        std::string(kPrefix) +
            "5:2: error: 'createtexture' is neither a command nor a function, so the engine skips it; did you "
            "mean CreateTexture?"}},
      {"a command name inside a word runs",
       Game("\nchapter main\n{\n\tXWait(10);\n}\n"),
       {std::string(kPrefix) +
        "4:2: warning: 'XWait' is no command, but the engine finds the command Wait inside it and runs that"}},
      {"a missing picture, found in neither the folder nor the archive",
       {{"system/System.ini", kIni},
        {"script/start.txt",
         "\nchapter main\n{\n\tCreateTexture(\"a\", 0, 0, 0, \"data/BG/Title.PNG\");\n"
         "\tCreateTexture(\"b\", 0, 0, 0, \"Loose.png\");\n"
         "\tCreateTexture(\"c\", 0, 0, 0, \"data/gone.png\");\n\tCreateTexture(\"d\", 0, 0, 0, \"a\");\n}\n"},
        {"data.vma:bg\\title.png", "x"},
        {"raw:loose.PNG", "x"}},
       {std::string(kPrefix) +
        "6:2: error: CreateTexture: the picture \"data/gone.png\" is not in the game (looked up in the archives "
        "and the game folder)"}},
      {"arguments against the command table",
       Game("\nchapter main\n{\n\tMove(\"a\", x100, 10, 20, 0, TRUE);\n\tWait();\n\tDraw(1);\n"
            "\tFade(\"\", 100, 0, NULL, TRUE);\n\tMove(\"a\", $t, 1, 1, 0, TRUE, 7);\n\tDelete(\"win/\");\n}\n"),
       {std::string(kPrefix) + "4:2: error: Move: argument 2 (\"x100\") is not a number; the command does nothing",
        std::string(kPrefix) + "5:2: error: Wait: argument 1 must be a number and is missing; the command does "
                               "nothing",
        std::string(kPrefix) + "6:2: warning: Draw takes no arguments; they are ignored",
        std::string(kPrefix) + "7:2: error: Fade has no object name; the command does nothing",
        std::string(kPrefix) + "8:2: warning: Move takes 6 arguments, given 7; the rest are ignored",
        std::string(kPrefix) +
            "9:2: error: Delete: the object name \"win/\" ends in '/', so it can never match an object"}},
      {"a missing ';' and an unclosed '('",
       Game("\nchapter main\n{\n\tWait(100)\n\tDelete(\"a\");\n\tWait(5;\n}\n"),
       {std::string(kPrefix) +
            "4:2: error: Wait: argument 1 (\"100)\\n\\tDelete(\"a\"\") is not a number; the command does nothing",
        std::string(kPrefix) + "4:10: warning: Wait(...) is not followed by ';': its argument text runs on to the "
                               "next ';'",
        std::string(kPrefix) + "6:2: error: Wait: argument 1 must be a number and is missing; the command does "
                               "nothing",
        std::string(kPrefix) + "6:6: error: the '(' of Wait is never closed"}},
      {"calls whose targets do not exist",
       {{"system/System.ini", kIni},
        {"script/start.txt",
         "\nchapter main\n{\n\tcall_scene @->Nope;\n\tcall_scene other.txt->Intro;\n\tcall_scene other.txt->Gone;\n"
         "\tcall_scene none.txt;\n\tcall Missing;\n\tcall_chapter @->main;\n}\n"},
        {"script/../other.txt", "\nscene Intro\n{\n}\n"}},
       {std::string(kPrefix) + "4:2: error: call_scene @->Nope: there is no scene \"Nope\" in this file",
        std::string(kPrefix) + "6:2: error: call_scene other.txt->Gone: \"other.txt\" has no scene \"Gone\"",
        std::string(kPrefix) + "7:2: error: call_scene none.txt: the script \"none.txt\" is not in the game "
                               "(looked up in the archives and the game folder)",
        std::string(kPrefix) + "8:2: error: call Missing: there is no cut \"Missing\" in this file"}},
      {"else without if, case outside select",
       Game("\nchapter main\n{\n\tif ($a) { Wait(1); } else { Wait(2); }\n\telse { }\n"
            "\tselect { case \"x\": { } }\n\tcase \"y\": { }\n}\n"),
       {std::string(kPrefix) + "5:2: warning: else without an if before it: its block is always skipped",
        std::string(kPrefix) + "7:2: warning: case outside a select: its body is always skipped"}},
      {"an unclosed brace is found where its '}' is missing",
       Game("\nchapter main\n{\n\tif ($a == 1) {\n\t\tWait(1);\n\n\tWait(2);\n}\n"),
       {std::string(kPrefix) + "4:15: error: chapter \"main\" is never closed: the '{' on line 4 has no matching "
                               "'}'",
        "system/System.ini:2: error: [スクリプト] start: \"script/start.txt\" does not load, so the game cannot "
        "start"}},
      {"an unclosed quote swallows the closing brace",
       Game("\nscene X\n{\n\tCreateTexture(\"a\", 0, 0, 0, \"x);\n}\n"),
       {std::string(kPrefix) + "4:30: error: scene \"X\" is never closed: the quote on line 4 never ends, so the "
                               "'}' after it is read as text",
        "system/System.ini:2: error: [スクリプト] start: \"script/start.txt\" does not load, so the game cannot "
        "start"}},
      {"a definition at the first byte",
       Game("chapter main\n{\n}\n"),
       {std::string(kPrefix) +
            "1:1: error: 'chapter' at the very first byte of the file is not read as a definition (the engine needs "
            "a blank or line break before it); put an empty line or a comment line above it",
        "system/System.ini:2: error: [スクリプト] start: \"script/start.txt\" has no chapter main, where the game "
        "starts"}},
      {"text blocks and markup",
       Game("\nchapter main\n{\n<PRE t>\n[w]\nあ<RUBY TEXT=x>漢<FONT SIZE=20>大<BOGUS><WAIT500>\n</PRE>\n}\n"),
       {std::string(kPrefix) + "6:2: error: <RUBY> without </RUBY> in this entry: the ruby has no base text to "
                               "stand over",
        std::string(kPrefix) + "6:16: warning: <FONT> without </FONT> in this entry: the font stays changed for "
                               "the rest of the text",
        std::string(kPrefix) + "6:31: warning: unknown markup tag <BOGUS>: it is skipped"}},
      {"an unclosed text block",
       Game("\nchapter main\n{\n<PRE t>\n[w]\ntext\n}\n"),
       {std::string(kPrefix) + "4:1: error: text block <PRE t> has no </PRE>",
        "system/System.ini:2: error: [スクリプト] start: \"script/start.txt\" does not load, so the game cannot "
        "start"}},
      {"LoadText of a text block that is not there",
       Game("\nchapter main\n{\n\tLoadText(\"script/start.txt\", \"t\");\n\tLoadText(\"script/start.txt\", "
            "\"u\");\n<PRE t>\n[w]\nx\n</PRE>\n}\n"),
       {std::string(kPrefix) + "5:2: error: LoadText: \"script/start.txt\" has no text block <PRE u>"}},
      {"a missing include",
       Game("\n#include \"gone.txt\"\nchapter main\n{\n}\n"),
       {std::string(kPrefix) + "2:1: error: #include \"gone.txt\": file not found"}},
      {"a script saved as UTF-8",
       {{"system/System.ini", kIni}, {"raw:script/start.txt", "\nchapter main\n{\n\t// 日本語\n}\n"}},
       {std::string(kPrefix) + "4: error: the file is UTF-8, but the engine reads CP932 (Shift-JIS): save it as "
                               "CP932 (vmtool text encode converts it); the first non-ASCII text is on this line",
        "system/System.ini:2: error: [スクリプト] start: \"script/start.txt\" does not load, so the game cannot "
        "start"}},
      {"bytes that are no CP932",
       {{"system/System.ini", kIni}, {"raw:script/start.txt", "\nchapter main\n{\n\tWait(1); \x80\xFF\n}\n"}},
       {std::string(kPrefix) + "4:11: error: byte 0x80 is not CP932 text"}},
      {"System.ini saved as UTF-8",
       {{"raw:system/System.ini", kIni}, {"script/start.txt", "\nchapter main\n{\n}\n"}},
       {"system/System.ini:1: error: the file is UTF-8, but the engine reads CP932 (Shift-JIS): save it as CP932 "
        "(vmtool text encode converts it); the first non-ASCII text is on this line"}},
      {"System.ini: missing scripts and icons",
       {{"system/System.ini",
         "[スクリプト]\r\nstart=script/start.txt\r\nmenu=script/menu.txt\r\n[アイコン]\r\n"
         "icon_line=icon%02d.png#3\r\nicon_page=page.png\r\n"},
        {"script/start.txt", "\nchapter main\n{\n}\n"},
        {"raw:icon01.png", "x"}},
       {"system/System.ini:3: error: [スクリプト] menu: the script \"script/menu.txt\" is not in the game (looked "
        "up in the archives and the game folder)",
        "system/System.ini:5: error: [アイコン] icon_line: 1 of 3 pictures found (\"icon00.png\" is missing)",
        "system/System.ini:6: error: [アイコン] icon_page: \"page.png\" is no picture series (a name pattern, '#', "
        "a count: icon%02d.png#8)"}},
      {"fonts that are not there",
       {{"system/System.ini", "[スクリプト]\r\nstart=script/start.txt\r\n[フォント]\r\nface=NoSuchFace Sans\r\n"},
        {"script/start.txt",
         "\nchapter main\n{\n\tSetFont(\"ＭＳ 明朝\", 20);\n\tSetFont(\"NoSuchFace Serif\", 20);\n}\n"}},
       {"script/start.txt:5:2: warning: SetFont: the font \"NoSuchFace Serif\" is neither installed nor shipped with "
        "the game, nor a Windows face the engine knows; the text is drawn like \"ＭＳ ゴシック\"",
        "system/System.ini:4: warning: [フォント] face: the font \"NoSuchFace Sans\" is neither installed nor shipped "
        "with the game, nor a Windows face the engine knows; the text is drawn like \"ＭＳ ゴシック\""}},
      {"no System.ini",
       {{"script/start.txt", "\nchapter main\n{\n}\n"}},
       {"system/System.ini: error: the game has no system/System.ini, so there is no start script"}},
  };
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Games, LintCases, ::testing::ValuesIn(Cases()));

TEST(Lint, TheDemoGameIsClean) {
  lint::Report report;
  std::string error;
  // Reads the demo from the build folder, so it has to be built there before the test runs.
  ASSERT_TRUE(lint::LintGameFolder(std::string(VM_BINARY_DIR) + "/demo", &report, &error)) << error;
  // Joined into one string so that a failure shows the whole list at once.
  std::string all;
  for (const lint::Diagnostic& d : report.diagnostics) all += lint::FormatDiagnostic(d) + "\n";
  EXPECT_EQ(all, "");
  // Without this, a run that read no script could pass for want of diagnostics.
  EXPECT_GE(report.scripts, 1);
}

TEST(Lint, ItsCommandNamesAreTheCommandTables) {
  // Compared with an empty list rather than tested for emptiness, so a failure prints the missing
  // names.
  EXPECT_EQ(lint::NamesMissingFromTheCommandTable(), std::vector<std::string>{});
}

TEST(Lint, JsonEscapesAndNamesTheSeverity) {
  // The file name holds a quote, and the message a tab, a backslash and quotes, so both fields are
  // checked for escaping; the tab is expected in its four-digit hex form, not as the short escape.
  const lint::Diagnostic d{"a\"b.txt", 3, 4, lint::Severity::kWarning, "tab\there \\ \"q\""};
  EXPECT_EQ(lint::FormatDiagnosticJson(d),
            "{\"file\":\"a\\\"b.txt\",\"line\":3,\"column\":4,\"severity\":\"warning\",\"message\":\"tab\\u0009here "
            "\\\\ \\\"q\\\"\"}");
}

}  // namespace
}  // namespace vm
