// The voice lines vmtool demo-voices finds in text blocks, and what it would
// have the speech engine say for each.
#include "tools/demo_voices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm::tool {
namespace {

std::string Block(const std::string& body) { return "scene S\n{\n<PRE b>\n" + body + "</PRE>\n}\n"; }

struct ReadingCase {
  const char* what;
  const char* body;
  const char* reading;
};

TEST(DemoVoices, ReadsTheLineTheWayItIsSpoken) {
  // Neighbouring marks between words shrink to a single space: the ellipsis and the wait before ね
  // give one, and the pause and the statements before と give one.
  const ReadingCase cases[] = {
      {"ruby readings replace their kanji, brackets go",
       "[say]<VOICE NAME=\"ホシ\" SRC=\"h1.ogg\">「<RUBY TEXT=\"よぞら\">夜空</RUBY>だよ。」\n\n", "よぞらだよ。"},
      {"a click wait and a line end run on; the page end stops",
       "[say]<VOICE NAME=ホシ SRC=h1.ogg>「うん。<K>\nいこう。」\n\nつぎの　ページ\n\n", "うん。 いこう。"},
      {"markup, pauses, statements and the ellipsis are not words",
       "[say]<VOICE SRC=\"h1.ogg\"><FONT INCOLOR=\"#FFE060\">きらきら</FONT>……<WAIT 300>ね.{ $a = 1; }と\n\n",
       "きらきら ね と"},
      {"the next entry ends the line", "[say]<VOICE SRC=\"h1.ogg\">はい\n[name]クモ\n", "はい"},
      {"escaped letters are said", "[say]<VOICE SRC=\"h1.ogg\">\\[あ\\]&.\n\n", "[あ]"},
  };
  for (const ReadingCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<VoiceProblem> problems;
    const std::vector<VoiceLine> lines = FindVoiceLines(Block(c.body), &problems);
    ASSERT_EQ(lines.size(), 1u);
    // front() is reached only when the check fails, which means the list is not empty.
    EXPECT_TRUE(problems.empty()) << problems.front().message;
    EXPECT_EQ(lines[0].reading, c.reading);
    EXPECT_EQ(lines[0].file, "h1.ogg");
    EXPECT_EQ(lines[0].line, 4);
  }
}

TEST(DemoVoices, TwoVoicesOnOnePageAreTwoLinesWithTheirSpeakers) {
  std::vector<VoiceProblem> problems;
  const auto lines = FindVoiceLines(
      Block("[say]<VOICE NAME=\"ホシ\" SRC=\"a/h1\">「やあ」<K>\n<voice name=\"クモ\" src=\"a/k1\">「やあ」\n\n"),
      &problems);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(lines[0].name, "ホシ");
  EXPECT_EQ(lines[0].reading, "やあ");
  EXPECT_EQ(lines[1].name, "クモ");
  EXPECT_EQ(lines[1].file, "a/k1");
  EXPECT_EQ(lines[1].line, 5);
}

TEST(DemoVoices, OnlyTextBlocksCount) {
  std::vector<VoiceProblem> problems;
  const auto lines = FindVoiceLines("// <VOICE SRC=\"x.ogg\"> in a comment\nscene S { }\n", &problems);
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(problems.empty());
}

struct ProblemCase {
  const char* body;
  const char* message_part;
};

TEST(DemoVoices, RefusesLinesItCannotSpeakOrPlace) {
  // Three paths show what counts as leaving the folder: a parent step, a leading slash and a
  // backslash.
  const ProblemCase cases[] = {
      {"[say]<VOICE SRC=\"h1.ogg\">星だよ\n\n", "\"星\" has no reading"},
      {"[say]<VOICE SRC=\"../h1.ogg\">やあ\n\n", "leaves the voice folder"},
      {"[say]<VOICE SRC=\"/tmp/h1.ogg\">やあ\n\n", "leaves the voice folder"},
      {"[say]<VOICE SRC=\"a\\h1.ogg\">やあ\n\n", "leaves the voice folder"},
      {"[say]<VOICE NAME=\"ホシ\">やあ\n\n", "has no SRC"},
      {"[say]<VOICE SRC=\"h1.ogg\"><VALUE NAME=$n>かい\n\n", "<VALUE>"},
      {"[say]<VOICE SRC=\"h1.ogg\">「……」\n\n", "says nothing"},
  };
  for (const ProblemCase& c : cases) {
    SCOPED_TRACE(c.body);
    std::vector<VoiceProblem> problems;
    EXPECT_TRUE(FindVoiceLines(Block(c.body), &problems).empty());
    // A fatal check, since problems[0] is read next and needs an entry to exist.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].message.find(c.message_part), std::string::npos) << problems[0].message;
    EXPECT_EQ(problems[0].line, 4);
  }
}

}  // namespace
}  // namespace vm::tool
