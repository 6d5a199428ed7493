// The dispatcher: the vocabulary, the name-terminator rule, argument texts,
// NextArgument's modes, the rebuilt command, function calls with their
// parameters, the tokenizer and the refusals reported with --verbose.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "commands/command_handlers.h"
#include "script/dispatch.h"
#include "script_fixture.h"
#include "text/font.h"

namespace vm::testing {
namespace {

class DispatchTest : public ScriptTest {};

// Several names begin with another whole name, such as Move and MoveCamera or Wait and WaitKey.
// The matcher must therefore take the name up to the parenthesis, not stop at the first entry that
// is a prefix.
TEST_F(DispatchTest, EveryCommandNameIsMatched) {
  const char* vocabulary[] = {
      "CreateName", "CreateChoice", "CreateColor", "CreateTexture", "CreateClipTexture", "CreateAnimation",
      "CreateFrame", "CreateMask", "CreateWindow", "CreateText", "CreateBacklog", "CreateScrollbar",
      "CreateCamera", "CreateEffect", "CreateMovie", "CreateSound", "CreateProcess", "LoadImage",
      "LoadClipImage", "LoadColor", "LoadFont", "LoadText", "LoadVMT", "Delete", "Disable", "Request",
      "SetAlias", "SetChip", "SetVertex", "SetShade", "SetTone", "SetImage", "SetComposite", "SetBlur",
      "SetStream", "SetScrollbar", "SetNextFocus", "SetBacklog", "ClearBacklog", "SetFont",
      "SetBaseTextInterval", "Move", "MoveCamera", "BezierMove", "Fade", "Zoom", "Rotate", "Shake",
      "DrawTransition", "DrawEffect", "Wait", "WaitKey", "WaitMove", "WaitFade", "WaitZoom", "WaitRotate",
      "WaitShake", "WaitAction", "WaitPlay", "Draw", "SetVolume", "SetPan", "SetFrequency", "SetLoop",
      "MoviePlay", "ClearScore", "Save", "Load", "DeleteSaveFile", "CursorPosition", "DateTime", "WriteFile",
      "System", "Reset", "Exit",
  };
  for (const char* name : vocabulary) {
    std::string statement = std::string(name) + "();";
    const CommandInfo* c = MatchCommand(statement.c_str());
    ASSERT_NE(c, nullptr) << name;
    EXPECT_STREQ(c->name, name);
    // Compares addresses, not contents: the id of the matched entry must lead back to that very
    // entry. Two entries sharing one id would fail here even if their names were right.
    EXPECT_EQ(&GetCommandInfo(c->id), c);
  }
}

// MatchCommand looks only at the start of the text it is given and compares case as written. A
// blank may be a space, a tab, a line break or the byte pair 81 40, but ';' ends no name, so
// "Wait;" is no command.
TEST_F(DispatchTest, ANameMustEndAtABlankOrParenthesis) {
  struct Case {
    const char* text;
    const char* command;  // null: no command
  };
  const Case cases[] = {
      {"Wait(100);", "Wait"},
      {"Wait (100);", "Wait"},
      {"Wait\x81\x40(100);", "Wait"},
      {"Wait\t(100);", "Wait"},
      {"Wait\r\n(100);", "Wait"},
      {"WaitKey(100);", "WaitKey"},
      {"Waiting(100);", nullptr},
      {"Wait;", nullptr},
      {"wait(100);", nullptr},
      {"MoveCamera(\"c\", 1, 0, 0, 0, 0, 0);", "MoveCamera"},
      {"Move(\"a\");", "Move"},
      {"Mov(", nullptr},
      {"XMove(\"a\");", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    const CommandInfo* info = MatchCommand(c.text);
    // EXPECT_STREQ treats two null pointers as equal and a null as different from any text, so one
    // line covers both the matching and the refused cases.
    EXPECT_STREQ(info ? info->name : nullptr, c.command) << c.text;
  }
  // The interpreter steps over the X and finds Move at the next byte; inside
  // "Waiting" no command starts at any byte.
  EXPECT_STREQ(MatchCommand("XMove(\"a\");" + 1)->name, "Move");
  const char waiting[] = "Waiting(100);";
  // Tries every suffix of the text, from "Waiting(100);" down to ";", as an interpreter that
  // advances one byte after a failed match would. A failure prints the suffix that matched.
  for (const char* p = waiting; *p; ++p) EXPECT_EQ(MatchCommand(p), nullptr) << p;
}

// The text kept runs up to the last ')' before the first ';' outside quotes, and the cursor is
// left on that ';', not behind it. In the first case the ';' has index 12, which is the expected
// offset. An escaped quote does not close a string, so the ';' after it still belongs to the
// argument.
TEST_F(DispatchTest, ExtractArgumentsFindsTheArgumentText) {
  struct Case {
    std::string text;
    const char* arguments;
    int after;  // cursor offset on success
  };
  const Case cases[] = {
      {"Move(\"a\", 1);", "\"a\", 1", 12},
      {"Move(\"a;b)\", 1);x", "\"a;b)\", 1", 15},
      {"Move(\"a\\\";(\", 1);", "\"a\\\";(\", 1", 16},
      {"Draw();", "", 6},
      {"Wait(100)", "100", 9},  // no ';': the end of the text
      // Without ';' the text runs on to the next statement's ';'.
      {"Wait(100)\n{ Draw(); }", "100)\n{ Draw(", 18},
      {"Draw;Fade(1);", "Fade(1", 12},
      {"Wait(1;", "", 6},  // no ')': empty, at the ';'
  };
  for (const Case& c : cases) {
    char buffer[kArgumentBufferSize];
    const char* cursor = c.text.c_str();
    ASSERT_TRUE(ExtractArguments(&cursor, buffer)) << c.text;
    EXPECT_STREQ(buffer, c.arguments) << c.text;
    // The offset is only meaningful because the cursor points into the case's own string, which
    // must not change between the call and this line.
    EXPECT_EQ(cursor - c.text.c_str(), c.after) << c.text;
  }
  // The limit counts the bytes between the parentheses: 511 fit and 512 are refused. After a
  // refusal the cursor must be where it was, because the caller resumes scanning from the
  // command's start.
  std::string longest = "Move(" + std::string(511, 'x') + ");";
  std::string too_long = "Move(" + std::string(512, 'x') + ");";
  char buffer[kArgumentBufferSize];
  const char* cursor = longest.c_str();
  EXPECT_TRUE(ExtractArguments(&cursor, buffer));
  cursor = too_long.c_str();
  EXPECT_FALSE(ExtractArguments(&cursor, buffer));
  EXPECT_EQ(cursor, too_long.c_str());
}

// Collects every argument until Next returns null. An argument that is given but empty comes back
// as "" and does not end the loop, so "1,,3" yields three values while an empty text yields none.
// The values are copied into strings and so outlive the local reader. The block is needed only
// where names of function parameters should be replaced by what the caller passed.
std::vector<std::string> ReadAll(const char* text, ArgumentMode mode, const ScriptBlock* block = nullptr) {
  ArgumentReader reader;
  reader.Reset(text);
  std::vector<std::string> values;
  while (const char* v = reader.Next(block, nullptr, ',', mode)) values.emplace_back(v);
  return values;
}

// The modes differ in quotes and variables. kText strips the quotes and also looks up a variable
// written inside them, kBare keeps the quotes but still replaces bare variables, and kName leaves
// variable names as written. Blanks before a value are dropped while those after an unquoted one
// stay, hence "100 ". A ';' separates arguments too, although only ',' is passed as the separator.
TEST_F(DispatchTest, NextArgumentModes) {
  using V = std::vector<std::string>;
  // The variables must exist before the table is read. #n holds 3.7 but is expected as "3", since
  // a number is written into an argument as an integer. $none is left undefined on purpose of the
  // table: it keeps its own spelling, unlike $empty, which exists and gives "".
  Run({"$who=\"Mika\"", "#n=3.7"});
  SetVariableText("$empty", "");
  struct Case {
    const char* text;
    ArgumentMode mode;
    V values;
  };
  const Case cases[] = {
      {" \"a\" , 100 ,10", ArgumentMode::kText, {"a", "100 ", "10"}},
      {"\"a,b\", c", ArgumentMode::kText, {"a,b", "c"}},
      {"\"a,b\", c", ArgumentMode::kBare, {"\"a,b\"", "c"}},
      {"\"\",x", ArgumentMode::kText, {"", "x"}},  // "" is given but empty
      {"\"say \\\"hi\\\"\",1", ArgumentMode::kText, {"say \\\"hi\\\"", "1"}},
      {"\\\"ab\\\",c", ArgumentMode::kText, {"ab", "c"}},
      {"$who, #n, $none, $empty", ArgumentMode::kBare, {"Mika", "3", "$none", ""}},
      {"\"$who\"", ArgumentMode::kText, {"Mika"}},
      {"$who, #n", ArgumentMode::kName, {"$who", "#n"}},
      {"a;b", ArgumentMode::kBare, {"a", "b"}},
      {"1,,3", ArgumentMode::kBare, {"1", "", "3"}},
      {"", ArgumentMode::kText, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadAll(c.text, c.mode), c.values) << c.text;
}

TEST_F(DispatchTest, CreateCommandsRebuildTheirText) {
  auto p = Load(" scene s { CreateColor( \"plane\" , 5, 0, 0, 800, 600, RED); CreateName(\"n\"); }");
  // A borrowed pointer into the loaded program, so p has to stay alive for as long as s and any
  // cursor into its text are used.
  ScriptBlock* s = p->blocks[0].get();
  struct Case {
    const char* name;
    const char* rebuilt;
  };
  const Case cases[] = {
      {"CreateColor", "CreateColor(\"plane\",5,0,0,800,600,RED);"},
      {"CreateName", "CreateName(\"n\");"},
  };
  // The rebuilt text drops the blanks around arguments and puts quotes back only around the
  // arguments the command takes as text: the name is quoted, while the numbers and RED are not.
  for (const Case& c : cases) {
    const char* at = std::strstr(s->body_start, c.name);
    CommandContext context{s, p.get(), at, MatchCommand(at)};
    CommandArguments arguments;
    ASSERT_TRUE(ReadCommandArguments(context, &arguments));
    EXPECT_STREQ(arguments.rebuilt.text(), c.rebuilt);
  }
  // Missing trailing arguments still leave a complete command.
  const char text[] = "CreateTexture(\"t\", 1);";
  CommandContext context{s, p.get(), text, MatchCommand(text)};
  CommandArguments arguments;
  ReadCommandArguments(context, &arguments);
  // Only two of five arguments are given. The missing unquoted ones leave nothing between their
  // commas and the missing text becomes "", so the number of commas stays the same.
  EXPECT_STREQ(arguments.rebuilt.text(), "CreateTexture(\"t\",1,,,\"\");");
  // The rebuilt text hides the gap, but the value itself is null, so a handler has to check for
  // null before using an optional argument.
  EXPECT_EQ(arguments.values[2], nullptr);
}

TEST_F(DispatchTest, DispatchConsumesPendingCommandsWholly) {
  auto p = Load(" scene s { Move(\"a\", 100, 10, 20, 0, TRUE);next Move(\"a\", x100, 1, 2, 0, TRUE);after }");
  ScriptBlock* s = p->blocks[0].get();
  const char* at = std::strstr(s->body_start, "Move");
  // ExtractArguments stops on the ';', while the dispatcher steps past it, so the returned cursor
  // begins with the "next" that follows the statement directly.
  DispatchResult r = DispatchCommand(s, p.get(), at);
  EXPECT_TRUE(r.consumed);
  EXPECT_EQ(r.command->id, CommandId::kMove);
  EXPECT_EQ(std::string(r.cursor, 4), "next");

  // A time that is not numeric: the command does nothing but is still consumed.
  SetScriptVerbose(true);
  ::testing::internal::CaptureStderr();
  // The search starts at the returned cursor, so it finds the second Move and not the first again.
  // Its time argument is "x100", and the message counts arguments from 1.
  r = DispatchCommand(s, p.get(), std::strstr(r.cursor, "Move"));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(r.consumed);
  EXPECT_EQ(std::string(r.cursor, 5), "after");
  EXPECT_NE(err.find("main.txt:1: Move: argument 2 (\"x100\") is not a number"), std::string::npos) << err;

  const char missing[] = "Wait();";
  ::testing::internal::CaptureStderr();
  r = DispatchCommand(s, p.get(), missing);
  err = ::testing::internal::GetCapturedStderr();
  // "Wait();" is seven bytes long, so the cursor stands behind the ';' even though the required
  // argument is missing.
  EXPECT_EQ(r.cursor, missing + 7);
  EXPECT_NE(err.find("Wait: argument 1 is missing"), std::string::npos) << err;

  // Over 511 bytes of arguments: nothing happens and scanning resumes one
  // byte into the command name.
  auto q = Load(" scene s {\n Wait(" + std::string(600, '1') + "); }");
  ScriptBlock* qs = q->blocks[0].get();
  const char* wait = std::strstr(qs->body_start, "Wait");
  ::testing::internal::CaptureStderr();
  r = DispatchCommand(qs, q.get(), wait);
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(r.consumed);
  EXPECT_EQ(r.cursor, wait + 1);
  EXPECT_NE(err.find("main.txt:2: Wait: the argument text is longer than 511 bytes"), std::string::npos) << err;
}

// "local" removes the $ variable and leaves the # one, and ALL then removes the # one as well. The
// kind may be written with or without quotes and with blanks around it.
TEST_F(DispatchTest, ClearScoreCommandClearsByKind) {
  auto p = Load(" scene s { ClearScore(\"local\"); ClearScore( ALL ); }");
  ScriptBlock* s = p->blocks[0].get();
  Run({"$l=1", "#g=1"});
  DispatchResult r = DispatchCommand(s, p.get(), std::strstr(s->body_start, "ClearScore"));
  EXPECT_FALSE(FindVariable("$l", nullptr));
  EXPECT_TRUE(FindVariable("#g", nullptr));
  DispatchCommand(s, p.get(), std::strstr(r.cursor, "ClearScore"));
  EXPECT_FALSE(FindVariable("#g", nullptr));
}

TEST_F(DispatchTest, FunctionCallsBindTheirParameters) {
  auto p = Load(
      " function greet($n, label, \"q\") { CreateName(label); }\n"
      " function greeter() { }\n"
      " scene s { greeter(); greet(5, \"hi\", \"x y\"); greet2(1); $after=1; }");
  ScriptBlock* greet = FindBlock(*p, "greet");
  ScriptBlock* greeter = FindBlock(*p, "greeter");
  ScriptBlock* s = FindBlock(*p, "s");
  // Set before the call is dispatched, because the called function takes over its caller's prefix
  // at that moment; the check on greet further down relies on it.
  std::strcpy(s->object_prefix, "room");
  s->mode = 1;

  // "greet" is not "greeter": the name must end at '(' or a blank.
  const char* first = std::strstr(s->body_start, "greeter");
  DispatchResult r = DispatchCommand(s, p.get(), first);
  // A function call reports consumed as false and function_called as true, so a caller that tests
  // consumed alone would take the call for unknown text.
  EXPECT_FALSE(r.consumed);
  EXPECT_TRUE(r.function_called);
  EXPECT_EQ(s->callee, greeter);

  // The parenthesis in the search text matters: "greet" alone would find the earlier call of
  // greeter.
  const char* call = std::strstr(s->body_start, "greet(");
  r = DispatchCommand(s, p.get(), call);
  EXPECT_FALSE(r.consumed);  // no command, but the cursor moved past the call
  EXPECT_TRUE(r.function_called);
  EXPECT_EQ(std::string(r.cursor, 7), " greet2");
  EXPECT_EQ(Number("$n"), 5);
  EXPECT_EQ(Kind("$n"), VariableKind::kNumber);
  // A parameter written as a variable keeps its name as the argument text, and the value 5 goes
  // into the variable itself. A parameter written as a bare or quoted word holds the passed text
  // directly.
  EXPECT_STREQ(greet->ArgumentText(0), "$n");
  EXPECT_STREQ(greet->ArgumentText(1), "hi");
  EXPECT_STREQ(greet->ArgumentText(2), "x y");
  EXPECT_EQ(s->callee, greet);
  EXPECT_EQ(greet->caller, s);
  // The two blocks are linked in both directions. The caller waits while the function runs, and
  // the function's saved cursor is put at the start of its body, so each call begins from the top.
  EXPECT_EQ(s->state, kBlockWaitingCallee);
  EXPECT_EQ(greet->state, kBlockRunning);
  EXPECT_EQ(greet->saved_cursor, greet->body_start);
  EXPECT_STREQ(greet->object_prefix, "room");

  // Inside the function a command argument written label stands for "hi".
  EXPECT_EQ(ReadAll("label, $n, other", ArgumentMode::kText, greet), (std::vector<std::string>{"hi", "5", "other"}));

  r = DispatchCommand(s, p.get(), std::strstr(s->body_start, "greet2"));
  EXPECT_FALSE(r.function_called);  // no such function: nothing moves
  EXPECT_EQ(r.cursor, std::strstr(s->body_start, "greet2"));

  // Binding overwrites whatever the variable held before, even a string: dispatching the same call
  // again turns "x" back into 5.
  Run({"$n=\"x\""});
  DispatchCommand(s, p.get(), call);
  EXPECT_EQ(Number("$n"), 5);
}

// Blanks outside quotes are dropped and those inside are kept. A ';' or a line break ends the
// statement and is consumed, whereas '{' ends it and stays in the rest, so that the block it opens
// can still be seen.
TEST_F(DispatchTest, CollectStatementTable) {
  struct Case {
    std::string text;
    const char* collected;
    const char* rest;
  };
  const Case cases[] = {
      {"$a = \"x;y\";rest", "$a=\"x;y\"", "rest"},
      {"$a = 1 + 2\nnext", "$a=1+2", "next"},
      {"$a=1{ b }", "$a=1", "{ b }"},
      {"$a\x81\x40=\t2;", "$a=2", ""},
      {"$a = \"a b\\\";c\" ;d", "$a=\"a b\\\";c\"", "d"},
      {"$a=\"\x95\x5C\";z", "$a=\"\x95\x5C\"", "z"},  // a trail byte '\' escapes nothing
      {"$a=1\r\n;", "$a=1", ";"},
  };
  for (const Case& c : cases) {
    char out[kArgumentBufferSize];
    // A null end means no bound, so the text's own terminator is the limit.
    const char* rest = CollectStatement(c.text.c_str(), nullptr, out);
    EXPECT_STREQ(out, c.collected) << c.text;
    EXPECT_STREQ(rest, c.rest) << c.text;
  }
  // At most 511 bytes are kept; one more is consumed and the rest is read as
  // further statements.
  std::string long_statement = "$a=" + std::string(600, '1');
  char out[kArgumentBufferSize];
  const char* rest = CollectStatement(long_statement.c_str(), nullptr, out);
  EXPECT_EQ(std::strlen(out), 511u);
  // 511 bytes are stored and the 512th is skipped without being stored, so a long statement loses
  // one byte at the cut.
  EXPECT_EQ(rest - long_statement.c_str(), 512);
  // Never past the body end.
  const char bounded[] = "$a=123;";
  // The end pointer names the last byte that may be read, not the one behind it: bounded + 4 is
  // the '2', which is still collected, and the rest begins at offset 5.
  rest = CollectStatement(bounded, bounded + 4, out);
  EXPECT_STREQ(out, "$a=12");
  EXPECT_EQ(rest, bounded + 5);
}

// ExpressionStatement reads from the block's cursor and moves it behind the statement, so the
// cursor has to be placed on a '$' before each call. The ';' inside the quoted text does not end
// the first statement, and the line break ends the second.
TEST_F(DispatchTest, ExpressionStatementsRunFromTheBlock) {
  auto p = Load(" scene s { $a = \"x;y\"; $b = 1 + 2\n $c=3 }");
  ScriptBlock* s = p->blocks[0].get();
  s->cursor = std::strchr(s->body_start, '$');
  ExpressionStatement(s);
  EXPECT_EQ(Text("$a"), "x;y");
  s->cursor = std::strchr(s->cursor, '$');
  ExpressionStatement(s);
  EXPECT_EQ(Number("$b"), 3);
  EXPECT_EQ(std::string(s->cursor, 4), " $c=");
}

}  // namespace
}  // namespace vm::testing

namespace vm::testing {
namespace {

TEST_F(DispatchTest, SetFontReplacesTheDefaultFont) {
  // The default font outlives a single test, so it is saved here and put back at the end. The
  // checks in between are EXPECT and not ASSERT, which lets the last line run even after a
  // failure.
  const DefaultFontRecord before = GetDefaultFont();
  auto p = Load(
      " scene s { SetFont(\"Face A\", 24 , #ff0000, BLACK, BOLD, AROUND);"
      " SetFont(\"Face B\", big, #ff0000, BLACK, BOLD, AROUND); SetFont(\"Face C\", 20, , BLACK, 400, ); }");
  ScriptBlock* s = p->blocks[0].get();
  const char* at = std::strstr(s->body_start, "SetFont");
  DispatchResult r = DispatchCommand(s, p.get(), at);
  EXPECT_TRUE(r.consumed);
  DefaultFontRecord font = GetDefaultFont();
  EXPECT_EQ(font.face, "Face A");
  // The argument is written with a blank before the comma, which must not make the size count as
  // no number.
  EXPECT_EQ(font.size, 24);
  EXPECT_EQ(font.fill, 0xFF0000u);
  EXPECT_EQ(font.outline, 0u);
  // The word BOLD becomes the numeric weight 700.
  EXPECT_EQ(font.weight, 700);
  EXPECT_EQ(font.directions, kOutlineAround);
  // A size that is no number and a missing colour change nothing.
  r = DispatchCommand(s, p.get(), std::strstr(r.cursor, "SetFont"));
  // The third SetFont is searched from the cursor the second one returned, so a refused command
  // must still have moved the cursor past itself.
  DispatchCommand(s, p.get(), std::strstr(r.cursor, "SetFont"));
  EXPECT_EQ(GetDefaultFont().face, "Face A");
  SetDefaultFont(before);
}

}  // namespace
}  // namespace vm::testing
