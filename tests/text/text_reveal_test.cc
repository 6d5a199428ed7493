// The reveal of a laid-out text step by step at chosen engine times: the
// rate, pauses, click waits in normal, skip and auto mode, voices, the
// backlog, statements, pages and the show-rest flag.
#include "text/text_reveal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cp932.h"
#include "text/font.h"

namespace vm {
namespace {

class FakeHost final : public RevealHost {
 public:
  double play = 1.0;       // play speed 3
  double text_speed = 0.5; // #SYSTEM_text_speed 500
  int interval = 30;
  bool skip = false, automatic = false, restoring = false;
  int auto_wait = 100;
  bool auto_break = false, click_break = false;
  bool input = false;
  int shown_icon = -1;
  int icon_x = -1, icon_y = -1;
  std::vector<std::string> started;
  bool running = false;
  int changes = 0;
  std::string shown;  // '|' where a character starts the shown text afresh

  double PlaySpeedFactor() override { return play; }
  double TextSpeedFactor() override { return text_speed; }
  int32_t BaseInterval() override { return interval; }
  bool SkipMode() override { return skip; }
  bool AutoMode() override { return automatic; }
  bool Restoring() override { return restoring; }
  int32_t AutoWaitPerCharacter() override { return auto_wait; }
  bool AutoBreakVoice() override { return auto_break; }
  bool ClickBreakVoice() override { return click_break; }
  bool VoiceEnabled(std::string_view c) override { return c != "Mute"; }
  void ResetInput() override { input = false; }
  bool InputArrived() override { return input; }
  void PlaceIcon(int32_t x, int32_t y) override {
    icon_x = x;
    icon_y = y;
  }
  void ShowIcon(WaitIcon icon) override { shown_icon = static_cast<int>(icon); }
  void HideIcon() override { shown_icon = -1; }
  bool StartStatements(const char* body) override {
    started.emplace_back(body, 3);
    running = true;
    return true;
  }
  bool StatementsRunning() override { return running; }
  void PictureChanged(int32_t, int32_t, int32_t, int32_t) override { ++changes; }
  void CharacterShown(uint16_t code, bool fresh) override {
    if (fresh) shown += '|';
    if (code > 0xFF) shown += static_cast<char>(code >> 8);
    shown += static_cast<char>(code & 0xFF);
  }
};

class FakeVoices final : public VoicePlayer {
 public:
  std::vector<std::string> played;
  int stops = 0;
  bool playing = false;
  bool Play(std::string_view file, std::string_view cls) override {
    played.push_back(std::string(file) + "/" + std::string(cls));
    playing = true;
    return true;
  }
  void Stop() override {
    ++stops;
    playing = false;
  }
  bool Playing() override { return playing; }
};

class FakeBacklog final : public BacklogSink {
 public:
  std::string text;
  void Character(uint16_t code, uint32_t) override { text += static_cast<char>(code & 0xFF); }
  void LineEnd() override { text += '/'; }
  void Voice(std::string_view, std::string_view, std::string_view name) override { text += "[" + std::string(name) + "]"; }
};

class TextRevealTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = GetDefaultFont();
    LoadDefaultFontSettings(Utf8ToCp932("ＭＳ ゴシック"), 16, 400, 0xFFFFFF, 0);
    TextFont probe;
    if (!CreateFontFromDefaults(&probe)) GTEST_SKIP() << "no font can be opened here";
    DestroyFont(&probe);
    SetVoicePlayer(&voices_);
    SetBacklogSink(&backlog_);
  }
  void TearDown() override {
    SetVoicePlayer(nullptr);
    SetBacklogSink(nullptr);
    SetDefaultFont(saved_);
  }

  void Load(const std::string& text) {
    text_ = text;
    LayoutRequest r;
    r.text = text_;
    std::string error;
    ASSERT_TRUE(LayOutText(r, &layout_, &error)) << error;
    picture_ = NewPicture(std::max(layout_.extent_width, 1), std::max(layout_.extent_height, 1), 0, 0);
    state_ = RevealState{};
    state_.last_step = 0;
  }
  // Steps at every frame (16 ms) up to and including time t; the number of
  // characters shown then.
  int At(uint32_t t) {
    for (; now_ + 16 <= t; now_ += 16) last_ = StepReveal(layout_, state_, *picture_, host_, now_ + 16);
    return Shown();
  }
  int StepAt(uint32_t t) {
    now_ = t;
    last_ = StepReveal(layout_, state_, *picture_, host_, t);
    return Shown();
  }
  int Shown() const { return std::min(state_.next, static_cast<int32_t>(layout_.cells.size())); }

  std::string text_;
  TextLayout layout_;
  RevealState state_;
  PicturePtr picture_;
  FakeHost host_;
  FakeVoices voices_;
  FakeBacklog backlog_;
  uint32_t now_ = 0;
  int last_ = 0;
  DefaultFontRecord saved_;
};

// 30 ms x 0.5 = 15 ms a character at play speed 3; the frame steps show as
// many as the elapsed time pays for, and the rest of the time carries over.
TEST_F(TextRevealTest, CharactersComeAtTheConfiguredRate) {
  Load("abcdefghij");
  EXPECT_EQ(At(0), 0);
  EXPECT_EQ(At(16), 1);
  EXPECT_EQ(At(32), 2);
  EXPECT_EQ(At(48), 3);
  EXPECT_EQ(At(144), 9) << "144 ms pay for nine characters";
  EXPECT_EQ(At(160), 10);
  EXPECT_EQ(last_, kRevealMore);
  At(176);
  EXPECT_EQ(last_, kRevealDone);
  EXPECT_EQ(backlog_.text, "abcdefghij/");

  struct Case {
    double play, text_speed;
    uint32_t at;
    int shown;
  } cases[] = {
      {1.0, 1.0, 96, 3},    // text speed 1000: 30 ms a character
      {2.0, 1.0, 96, 6},    // play speed 5 doubles it
      {0.5, 0.5, 96, 3},    // play speed 1 halves it
      {1.0, 0.0, 16, 10},   // text speed 0: all at once
      {32.0, 0.5, 16, 10},  // skip mode's factor
  };
  for (const Case& c : cases) {
    Load("abcdefghij");
    now_ = 0;
    host_.play = c.play;
    host_.text_speed = c.text_speed;
    EXPECT_EQ(At(c.at), c.shown) << c.play << " " << c.text_speed;
  }
}

TEST_F(TextRevealTest, PausesHoldTheRevealThenItGoesOnAtItsRate) {
  Load("a.b");
  EXPECT_EQ(StepAt(15), 1);  // a at 15
  EXPECT_EQ(StepAt(100), 1);
  EXPECT_EQ(last_, kRevealWaiting);
  EXPECT_EQ(StepAt(116), 1) << "the pause ends at 115; b comes 15 ms later";
  EXPECT_EQ(StepAt(129), 1);
  EXPECT_EQ(StepAt(130), 2);

  Load("a&.b");
  EXPECT_EQ(StepAt(45), 3) << "a literal full stop makes no pause";

  // Pauses run in scaled time: twice as fast at play speed 5.
  Load("a.b");
  host_.play = 2.0;
  EXPECT_EQ(StepAt(8), 1);
  EXPECT_EQ(StepAt(57), 1);
  EXPECT_EQ(StepAt(58), 1);
  EXPECT_EQ(StepAt(66), 2);
}

TEST_F(TextRevealTest, ClickWaitsShowTheirIconAndEndWithInput) {
  Load("ab<K>c\n\nd");
  EXPECT_EQ(StepAt(30), 2);
  EXPECT_EQ(StepAt(31), 2);
  EXPECT_EQ(last_, kRevealWaiting);
  EXPECT_EQ(host_.shown_icon, static_cast<int>(WaitIcon::kLine));
  EXPECT_TRUE(RevealAtClickWait(layout_, state_));
  const CharCell& b = layout_.cells[1];
  EXPECT_EQ(host_.icon_x, b.x + b.metrics.black_box_width) << "right of the character";
  EXPECT_EQ(host_.icon_y, b.line_top);
  EXPECT_EQ(StepAt(1000), 2) << "no input, no progress";
  host_.input = true;
  EXPECT_EQ(StepAt(1001), 2) << "the next character comes at its rate after the click";
  EXPECT_EQ(host_.shown_icon, -1);
  EXPECT_EQ(StepAt(1016), 3);
  // The empty line: the page icon, and the next page is cleared first.
  StepAt(1017);
  EXPECT_EQ(host_.shown_icon, static_cast<int>(WaitIcon::kPage));
  uint32_t ink = 0;
  for (int i = 0; i < picture_->buffer_width * picture_->height; ++i) ink |= picture_->pixels[i];
  EXPECT_NE(ink, 0u);
  host_.input = true;
  StepAt(1018);
  EXPECT_EQ(StepAt(1040), 4);
  EXPECT_EQ(state_.page_start, 3);
  const CharCell& d = layout_.cells[3];
  for (int y = 0; y < picture_->height; ++y) {
    for (int x = 0; x < picture_->width; ++x) {
      const bool inside = x >= d.x && x < d.x + d.width && y >= d.y && y < d.y + d.height;
      if (!inside) {
        ASSERT_EQ(picture_->pixels[static_cast<size_t>(y) * picture_->buffer_width + x], 0u) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(backlog_.text, "ab/c/d/");
}

TEST_F(TextRevealTest, SkipAutoAndRestoringPassClickWaits) {
  Load("ab<K>cd<K>e");
  host_.skip = true;
  host_.play = 32.0;
  EXPECT_EQ(At(48), 5) << "skip mode stops at no click wait (each mark takes its own step)";
  EXPECT_EQ(host_.shown_icon, -1);

  Load("ab<K>cd");
  now_ = 0;
  host_.skip = false;
  host_.play = 1.0;
  host_.restoring = true;
  EXPECT_EQ(At(80), 4);

  // Auto mode: the wait becomes a pause of 100 ms per character shown.
  Load("ab<K>cd");
  host_.restoring = false;
  host_.automatic = true;
  EXPECT_EQ(StepAt(30), 2);
  EXPECT_EQ(StepAt(31), 2);  // the wait turns into a 200 ms pause from 30
  EXPECT_EQ(StepAt(229), 2);
  EXPECT_EQ(StepAt(230), 2);
  EXPECT_EQ(StepAt(245), 3);
  // A wait that began before auto mode was switched on turns into the pause too.
  Load("ab<K>cd");
  host_.automatic = false;
  StepAt(30);
  StepAt(31);
  EXPECT_TRUE(RevealAtClickWait(layout_, state_));
  host_.automatic = true;
  StepAt(40);
  EXPECT_FALSE(RevealAtClickWait(layout_, state_));
  EXPECT_EQ(StepAt(230), 2);
  EXPECT_EQ(StepAt(245), 3);
}

// The record of the text being read starts again with each text and each
// page, not at a click wait or a line end.
TEST_F(TextRevealTest, ShownCharactersStartAfreshAtANewTextAndANewPage) {
  Load("ab<K>c\nd\n\nef");
  host_.skip = true;
  host_.play = 32.0;
  At(400);
  EXPECT_EQ(host_.shown, "|abcd|ef");
  Load(Utf8ToCp932("あx"));
  now_ = 0;
  At(400);
  EXPECT_EQ(host_.shown, "|abcd|ef|" + Utf8ToCp932("あx")) << "double-byte characters whole";
}

TEST_F(TextRevealTest, VoicesStatementsAndShowRest) {
  Load("a<VOICE NAME=Hana CLASS=v SRC=1.ogg>b<VOICE NAME=Mute SRC=2.ogg>c{ x }d");
  EXPECT_EQ(At(16), 1);
  EXPECT_EQ(At(32), 2);
  EXPECT_EQ(voices_.played, (std::vector<std::string>{"voice/1.ogg/v"}));
  EXPECT_EQ(At(48), 3);
  EXPECT_EQ(voices_.played.size(), 1u) << "a voice switched off for its character";
  EXPECT_EQ(voices_.stops, 2) << "each voice line stops the one before";
  EXPECT_EQ(At(64), 3);
  EXPECT_EQ(host_.started, (std::vector<std::string>{" x "}));
  EXPECT_EQ(At(400), 3) << "the statements run before what follows them";
  EXPECT_EQ(last_, kRevealWaiting);
  host_.running = false;
  EXPECT_EQ(At(416), 3);
  EXPECT_EQ(At(432), 4);
  EXPECT_EQ(backlog_.text, "a[Hana]b[Mute]cd/");

  // Show-rest: everything up to the next wait at once.
  Load("abcdef<K>gh");
  state_.show_rest = true;
  EXPECT_EQ(StepAt(1), 6);
  StepAt(2);
  host_.input = true;
  StepAt(3);
  EXPECT_FALSE(state_.show_rest) << "a click wait clears it";
}

// A glyph whose picture overlaps a neighbour's ink keeps it; one that
// overlaps nothing is copied as it is; both are cut at the picture's edges.
TEST(StampGlyphPictureTest, TransparentPixelsKeepTheInkUnderThemWhenAsked) {
  PicturePtr page = NewPicture(8, 2, 0, 0);
  GlyphPicturePtr glyph = NewGlyphPicture(4, 2);
  ASSERT_TRUE(page && glyph);
  glyph->pixels[0] = 0xFF112233u;  // row 0: ink, then nothing
  glyph->pixels[glyph->buffer_width + 3] = 0x80445566u;
  page->pixels[1] = 0xFFAAAAAAu;
  StampGlyphPicture(*page, *glyph, 0, 0, true);
  EXPECT_EQ(page->pixels[0], 0xFF112233u);
  EXPECT_EQ(page->pixels[1], 0xFFAAAAAAu) << "kept under a transparent pixel";
  EXPECT_EQ(page->pixels[page->buffer_width + 3], 0x80445566u);
  StampGlyphPicture(*page, *glyph, 0, 0, false);
  EXPECT_EQ(page->pixels[1], 0u) << "a plain copy";
  StampGlyphPicture(*page, *glyph, 6, -1, true);  // cut at the right and top edges
  EXPECT_EQ(page->pixels[6], 0u);
  StampGlyphPicture(*page, *glyph, -3, 0, false);
  EXPECT_EQ(page->pixels[page->buffer_width + 0], 0x80445566u);
}

}  // namespace
}  // namespace vm
