// Loading and indexing: definitions and their names, parameters, begin:,
// nested definitions and text blocks as JumpTable regions, includes, read
// marks, failures that leave the process as it was, and the --verbose lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "res/disk_path.h"
#include "script/parser.h"
#include "script_fixture.h"
#include "save/read_mark.h"

namespace vm::testing {
namespace {

// Loads small scripts into a ScriptProcess and checks the index the loader builds from them. The
// text comes from string literals, from the fixture's in-memory files or, in the last test, from
// disk. A load returns the slot its file took, or -1, and leaves behind a list of blocks whose
// body pointers, jump tables and text entries point into that file's buffer, so the process has to
// outlive the pointers taken from it. BlockNames flattens the list, which lets one string
// comparison cover kind, name, order and count together.
class ParserTest : public ScriptTest {
 protected:
  // Kinds print as their numbers: the cases below show 1 for a chapter, 2 for a scene, 4 for a
  // cut, 8 for a function and 10 for a brace block in text, which has no name. A process without
  // blocks gives an empty string.
  static std::string BlockNames(const ScriptProcess& p) {
    std::string names;
    for (const auto& b : p.blocks) {
      if (!names.empty()) names += ",";
      names += std::to_string(b->kind) + ":" + b->name;
    }
    return names;
  }
  // The end is exclusive. body_end points at the last byte of a body, so callers pass body_end +
  // 1, while text_end is already one past the text and is passed as it is.
  static std::string Range(const char* begin, const char* end) { return std::string(begin, end); }
};

TEST_F(ParserTest, IndexesDefinitionsInTextOrder) {
  const std::string text =
      "// a comment naming scene x {\n"
      "chapter main {\n"
      "  Wait(1);\n"
      "  scene inner { Draw(); }\n"
      "  $after = 1;\n"
      "}\n"
      "cut\tshort{ }\n"
      "function f(a, \"b\", $c) { }\n";
  // A block is placed by where its definition starts, so main comes before inner although inner
  // closes first.
  auto p = Load(text);
  EXPECT_EQ(BlockNames(*p), "1:main,2:inner,4:short,8:f");
  ScriptBlock* main = FindBlock(*p, "main");
  ScriptBlock* inner = FindBlock(*p, "inner");
  ASSERT_TRUE(main && inner);
  // The optional kind narrows the search: main exists, but as a chapter.
  EXPECT_EQ(FindBlock(*p, "main", kBlockScene), nullptr);
  EXPECT_EQ(FindBlock(*p, "f", kBlockFunction), p->blocks[3].get());

  // Bodies run from after '{' to the byte before '}'.
  EXPECT_EQ(*(main->body_start - 1), '{');
  EXPECT_EQ(*(main->body_end + 1), '}');
  EXPECT_EQ(main->resume_point, main->body_start);
  EXPECT_EQ(Range(inner->body_start, inner->body_end + 1), " Draw(); ");
  EXPECT_EQ(main->next, inner);
  EXPECT_EQ(inner->previous, main);

  // The nested scene is a region main jumps across, keyword to closing brace.
  ASSERT_EQ(main->jump_table.size(), 1u);
  // Jump tables are keyed by address, so the keyword has to be looked up in the process's own
  // buffer and not in the local string.
  const char* keyword = std::strstr(main->body_start, "scene inner");
  EXPECT_EQ(main->jump_table.Find(keyword), inner->body_end + 1);
  // Only the exact first byte of a region is a key. One byte further on, Find gives null even
  // though the address still lies inside the region.
  EXPECT_EQ(main->jump_table.Find(keyword + 1), nullptr);
  EXPECT_EQ(inner->jump_table.size(), 0u);

  ScriptBlock* f = p->blocks[3].get();
  ASSERT_EQ(f->parameter_count, 3);
  EXPECT_STREQ(f->ParameterName(0), "a");
  EXPECT_EQ(f->ParameterKind(0), kParameterBare);
  EXPECT_STREQ(f->ParameterName(1), "b");
  EXPECT_EQ(f->ParameterKind(1), kParameterQuoted);
  // Quotes are stripped from a parameter name, but a leading $ stays part of it.
  EXPECT_STREQ(f->ParameterName(2), "$c");
}

// A keyword that breaks a rule is passed over and the load still succeeds, so the rejected cases
// expect an empty list and not -1.
TEST_F(ParserTest, KeywordRules) {
  struct Case {
    std::string text;
    std::string blocks;
  };
  // Since a keyword at the first byte does not count, the other texts start with a blank or a line
  // feed. In the scene e case the dot line holds a lone quote; if that opened a string, the
  // closing brace would be swallowed and f would never be found. The last case cuts a 300-byte
  // name to 255.
  const Case cases[] = {
      {"scene first { }", ""},                   // a keyword at the very first byte
      {" scenery { }", ""},                      // not followed by a blank
      {" myscene x { }", ""},                    // not preceded by a blank
      {" \"scene q { }\"", ""},                  // inside quotes
      {" /* scene c { } */ scene d { }", "2:d"},
      {" scene e {\n.\" a dot line\n }\n scene f { }", "2:e,2:f"},
      {"\n. scene dotted { }\n scene g { }", "2:g"},
      {" scene\x81\x40wide { }", "2:wide"},      // the full-width space is a blank after it
      {" scene \x83\x7B\x83\x58 { }", "2:\x83\x7B\x83\x58"},  // a trail byte that looks like '{'
      {" function g(x){ }", "8:g"},
      {" scene a{ } scene b { }", "2:a,2:b"},
      {" scene " + std::string(300, 'n') + " { }", "2:" + std::string(255, 'n')},
  };
  for (const Case& c : cases) {
    ScriptProcess p;
    ASSERT_GE(LoadScriptText(&p, "t.txt", c.text.data(), c.text.size()), 0) << c.text;
    EXPECT_EQ(BlockNames(p), c.blocks) << c.text;
  }
}

TEST_F(ParserTest, ParametersKeepTheFirstSixteen) {
  std::string list;
  // Builds "p0, p1" and so on up to p16, which is 17 names. The last one is dropped without
  // failing the load, so index 15 holds p15.
  for (int i = 0; i < 17; ++i) list += (i ? ", p" : "p") + std::to_string(i);
  // The comma inside the block comment must not split the list, and the line comment ends at the
  // line feed, so the closing parenthesis after it still counts.
  auto p = Load(" function many(" + list + ") { }\n function c(a /* note, b */ , \"q r\" // x\n) { }");
  ScriptBlock* many = FindBlock(*p, "many");
  ASSERT_TRUE(many);
  EXPECT_EQ(many->parameter_count, 16);
  EXPECT_STREQ(many->ParameterName(15), "p15");
  ScriptBlock* c = FindBlock(*p, "c");
  ASSERT_TRUE(c);
  ASSERT_EQ(c->parameter_count, 2);
  EXPECT_STREQ(c->ParameterName(0), "a");
  EXPECT_STREQ(c->ParameterName(1), "q r");
}

TEST_F(ParserTest, BeginLabelSetsTheResumePoint) {
  auto p = Load(" cut a { setup(); begin: loop(); begin: again(); }\n cut b { begin:x }\n cut c { xbegin: }");
  ScriptBlock* a = FindBlock(*p, "a");
  EXPECT_EQ(std::string(a->resume_point, 8), " loop();");  // just after the first colon
  EXPECT_EQ(FindBlock(*p, "b")->resume_point, FindBlock(*p, "b")->body_start);  // no blank after
  // No blank is needed in front of the label: xbegin: still moves the resume point, because a
  // blank follows its colon.
  EXPECT_NE(FindBlock(*p, "c")->resume_point, FindBlock(*p, "c")->body_start);
}

TEST_F(ParserTest, TextBlocksGiveEntriesBraceBlocksAndRegions) {
  const std::string text =
      " scene s {\n"
      "  Wait(1);\n"
      "  <pre story >\n"
      "[ win ]  Hello{ $a=1; if (1) { $b=[2]; } }world\n"
      "[win2]Second\n"
      "</PRE>\n"
      "  \"<PRE fake>\"\n"
      "}\n";
  auto p = Load(text);
  // The braces of the if inside the text brace block add no block of their own, and the quoted
  // <PRE fake> opens no text block.
  EXPECT_EQ(BlockNames(*p), "2:s,10:");
  ScriptBlock* s = p->blocks[0].get();
  ScriptBlock* brace = p->blocks[1].get();
  // The [2] inside the braces is script and not a target, so there are two entries and not three.
  ASSERT_EQ(s->entries.size(), 2u);
  const TextEntry& first = *s->entries[0];
  EXPECT_STREQ(first.block_name, "story");
  EXPECT_STREQ(first.target, "win");
  // An entry's text starts after the blanks that follow its bracket and runs up to the next
  // bracket, line feed included. The brace block stays in the text as well as being indexed.
  EXPECT_EQ(Range(first.text, first.text_end), "Hello{ $a=1; if (1) { $b=[2]; } }world\n");
  EXPECT_STREQ(s->entries[1]->target, "win2");
  EXPECT_EQ(Range(s->entries[1]->text, s->entries[1]->text_end), "Second\n");
  EXPECT_EQ(Range(brace->body_start, brace->body_end + 1), " $a=1; if (1) { $b=[2]; } ");
  EXPECT_EQ(brace->file_index, 0);

  ASSERT_EQ(s->jump_table.size(), 1u);
  const char* open = std::strstr(text.c_str(), "<pre");
  // Carries the offset found in the local string over to the loaded copy, since the region is
  // keyed by addresses in the copy.
  const char* region_from = p->files[0].text() + (open - text.c_str());
  const char* region_to = s->jump_table.Find(region_from);
  ASSERT_TRUE(region_to);
  EXPECT_EQ(std::string(region_to - 6, 6), "</PRE>");
  ASSERT_EQ(p->text_blocks.size(), 1u);
  EXPECT_STREQ(p->text_blocks[0].name, "story");
  EXPECT_EQ(p->text_entries.size(), 2u);
}

TEST_F(ParserTest, IncludesLoadBeforeTheIncludingFile) {
  MemoryFiles()["lib.txt"] = " chapter hidden { }\n scene shared { }\n #include \"deeper.txt\"\n";
  MemoryFiles()["deeper.txt"] = " function deep() { }\n";
  // Included files are indexed first wherever the include line stands: deeper.txt is named after
  // scene shared, yet deep is listed ahead of it.
  auto p = Load("#include \"lib.txt\"\n#include missing.txt\"\n chapter main { shared(); }\n");
  // A chapter in an included file does not exist; scenes and functions do.
  EXPECT_EQ(BlockNames(*p), "8:deep,2:shared,1:main");
  // Slots are handed out the other way round from the block order: the including file takes slot 0
  // before its includes take 1 and 2.
  EXPECT_EQ(p->files[0].included, 0);
  EXPECT_STREQ(p->files[1].path, "lib.txt");
  EXPECT_EQ(p->files[1].included, 1);
  EXPECT_STREQ(p->files[2].path, "deeper.txt");
  EXPECT_FALSE(p->files[3].InUse());  // the missing one was passed over
  EXPECT_EQ(FindBlock(*p, "shared")->file_index, 1);
}

TEST_F(ParserTest, LoadsFilesThroughThePrefix) {
  MemoryFiles()["scenario/start.txt"] = " scene a { }";
  MemoryFiles()["/abs/other.txt"] = " scene b { }";
  ScriptProcess p;
  // The prefix is put in front of plain names. A name starting with file: skips it and is looked
  // up without that marker.
  SetScriptFolderPrefix("scenario/");
  EXPECT_EQ(LoadScriptFile(&p, "start.txt"), 0);
  EXPECT_EQ(LoadScriptFile(&p, "file:/abs/other.txt"), 1);
  EXPECT_EQ(LoadScriptFile(&p, "nothere.txt"), -1);
  EXPECT_STREQ(p.files[0].path, "scenario/start.txt");
  EXPECT_EQ(BlockNames(p), "2:a,2:b");
  // Text buffers are padded with zero bytes.
  EXPECT_EQ(p.files[0].size, 12u);
  // The size counts the text alone, 12 bytes here, so index 12 is the first byte of padding.
  EXPECT_EQ(p.files[0].text()[12], 0);
}

TEST_F(ParserTest, FailedLoadsLeaveTheProcessAsItWas) {
  const char* bad[] = {
      " scene nobody",
      " scene open { Wait(1);",
      " scene t { <PRE x> [a] text without end }",
      " scene t { <PRE x> [a] { never closed </PRE> }",
      " chapter c { }\n #include \"broken.txt\"",
  };
  // The parameter list never closes. An include that exists but cannot be parsed fails the whole
  // load, while a missing one is only passed over.
  MemoryFiles()["broken.txt"] = " function half( { ";
  for (const char* text : bad) {
    // The good text takes slot 0, so a failed load would leave its traces in slot 1, and in slot 2
    // for the broken include.
    auto p = Load(" function kept() { }");
    ASSERT_EQ(p->blocks.size(), 1u);
    EXPECT_EQ(LoadScriptText(p.get(), "bad.txt", text, std::strlen(text)), -1) << text;
    EXPECT_EQ(BlockNames(*p), "8:kept") << text;
    // The surviving block must not stay linked to one that was taken back out.
    EXPECT_EQ(p->blocks[0]->next, nullptr);
    EXPECT_FALSE(p->files[1].InUse()) << text;
    EXPECT_FALSE(p->files[2].InUse()) << text;
    EXPECT_TRUE(p->text_entries.empty());
    // The function index is kept by the first byte of the name, so 'h' is where half would have
    // been left.
    EXPECT_EQ(p->functions_by_first_byte['h'].size(), 0u);
  }
}

TEST_F(ParserTest, NoFreeSlotFailsTheLoad) {
  ScriptProcess p;
  for (int i = 0; i < kScriptFileSlots; ++i) ASSERT_EQ(LoadScriptText(&p, "f.txt", " ", 1), i);
  EXPECT_EQ(LoadScriptText(&p, "f.txt", " ", 1), -1);
}

TEST_F(ParserTest, ReadMarksComeFromTheCommonData) {
  // Marks live outside the process and the fixture's Clean makes no call to free them, so the test
  // empties them before and after.
  FreeReadMarks();
  MarkRead("main.txt", "intro", 42);
  MarkRead("other.txt", "other", 7);
  auto p = Load(" scene intro { }\n cut other { }\n function intro2() { }", "scenario/main.txt");
  EXPECT_EQ(FindBlock(*p, "intro")->read_mark, 42);
  EXPECT_EQ(FindBlock(*p, "other")->read_mark, 0) << "the mark of another file";
  FreeReadMarks();
}

TEST_F(ParserTest, VerboseNamesTheFileAndLine) {
  SetScriptVerbose(true);
  ::testing::internal::CaptureStderr();
  auto p = Load("\n#include \"gone.txt\"\n scene ok { }\n");
  ScriptProcess q;
  const char bad[] = "\n\n scene broken\n";
  EXPECT_EQ(LoadScriptText(&q, "story.txt", bad, sizeof bad - 1), -1);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("main.txt:2: #include \"gone.txt\""), std::string::npos) << err;
  EXPECT_NE(err.find("story.txt:3: scene \"broken\" has no body"), std::string::npos) << err;

  SetScriptVerbose(false);
  ::testing::internal::CaptureStderr();
  Load("#include \"gone.txt\"\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace vm::testing

namespace vm::testing {
namespace {

TEST_F(ParserTest, ReadsScriptsThroughTheFileLayer) {
  // Takes out the in-memory reader that Clean installed, so the loads below go to disk. The next
  // SetUp puts it back.
  SetScriptFileReader(nullptr);
  const std::string path = ::testing::TempDir() + "script_layer_test.txt";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  std::fputs(" scene from_disk { Wait(1); }", f);
  // Closing flushes the buffered text; a load before this could find an empty file.
  std::fclose(f);
  ScriptProcess p;
  EXPECT_EQ(LoadScriptFile(&p, ("file:" + path).c_str()), 0);
  EXPECT_NE(FindBlock(p, "from_disk"), nullptr);
  EXPECT_EQ(LoadScriptFile(&p, ("file:" + path + ".missing").c_str()), -1);

  // Once a saved game has been loaded, an include that names a file outside
  // the game and save folders is passed over as a missing one would be.
  const std::string game = ::testing::TempDir() + "script_layer_game";
  std::filesystem::create_directories(game);
  ConfineDiskPaths({game});
  ::testing::internal::CaptureStderr();
  auto q = Load("#include \"file:" + path + "\"\n scene after { Wait(1); }");
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The confinement lasts beyond the load, so it is ended here to keep it away from later tests.
  EndDiskPathConfinement();
  EXPECT_EQ(FindBlock(*q, "from_disk"), nullptr);
  EXPECT_NE(FindBlock(*q, "after"), nullptr);
  // The refused include is reported although verbose is off, whereas a missing include stays
  // silent in that mode.
  EXPECT_NE(err.find(path), std::string::npos) << err;
  std::filesystem::remove_all(game);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace vm::testing
