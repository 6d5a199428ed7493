// Save slots through the whole engine: a scene saved by its script, the
// engine quit, a fresh engine loading it and going on where it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "render/picture.h"
#include "core/engine_state.h"
#include "render/png_write.h"
#include "res/atomic_write.h"
#include "save/engine_file.h"
#include "scene/engine_scene_fixture.h"
#include "movie/movie_test_util.h"
#include "scene/scene_movie.h"
#include "slots/save_slots.h"
#include "slots/slot_format.h"
#include "script/process.h"
#include "scene/scene_sound.h"
#include "scene/scene_tree.h"
#include "sound/sound_system.h"
#include "sound/sound_test_util.h"
#include "support/engine_harness.h"

extern char** environ;

namespace vm::testing {
namespace {

namespace fs = std::filesystem;

class SlotEngineTest : public EngineSceneTest {
 protected:
  void Run(const std::string& script) {
    engine_.WriteText("start.txt", "// test\n" + script);
    engine_.Start();
    ASSERT_TRUE(engine_.Settle()) << "the engine did not settle";
  }
  // The engine quits and forgets the game's variables, as a player
  // quitting the program would.
  void Stop() {
    engine_.Quit();
    ClearTable(VariableTable::kGlobal);
    ClearTable(VariableTable::kLocal);
  }
  void Restart(const std::string& script) {
    Stop();
    Run(script);
  }
  void Post(MessageType type, int key = 0) {
    WindowMessage m;
    m.type = type;
    m.x = m.y = 10;
    m.key = key;
    engine_.platform().PostMessage(m);
    ASSERT_TRUE(engine_.Settle());
  }
  fs::path Save() const { return fs::path(engine_.game_dir()) / "save"; }
  std::vector<std::string> Images(const std::string& slot_suffix) const {
    std::vector<std::string> names;
    if (!fs::exists(Save() / "images")) return names;
    for (const auto& e : fs::directory_iterator(Save() / "images")) {
      const std::string name = e.path().filename().string();
      if (name.size() > slot_suffix.size() && name.compare(name.size() - slot_suffix.size(), std::string::npos, slot_suffix) == 0)
        names.push_back(name);
    }
    return names;
  }
  // The engine is settled (no engine thread holds a lock): a child process
  // of this one saves, and is killed at the chosen point of the save.
  void SaveInAChildKilledAt(void (*arm)(), int slot) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      arm();
      SetVariableNumber("$v", 2);
      SaveSlot(slot);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer was killed mid-save";
  }
};

// vmtool with the arguments; its exit code and what it printed.
int Vmtool(const std::vector<std::string>& args, const std::string& log, std::string* out) {
  std::vector<std::string> storage = {std::string(VM_BINARY_DIR) + "/vmtool"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid;
  int code = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  std::ifstream in(log);
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return code;
}

constexpr const char* kLoadOne = "chapter main\n{\n Load(1);\n WaitKey();\n}\n";

TEST_F(SlotEngineTest, AMovingAndFadingSceneLoadsInAFreshEngineToTheSameFrameAndTheScriptGoesOn) {
  Run("chapter main\n{\n"
      " CreateColor(\"back\", 0, 0, 0, 800, 600, BLUE);\n"
      " CreateColor(\"box\", 1, 0, 0, 100, 100, RED);\n"
      " CreateColor(\"ghost\", 2, 400, 300, 50, 50, GREEN);\n"
      " Move(\"box\", 2000, 300, 200, NULL, false);\n"
      " Fade(\"ghost\", 2000, 0, NULL, false);\n"
      " Wait(500);\n"
      " $before = 7;\n"
      " Save(1);\n"
      " $after = $after + 1;\n"
      " WaitKey();\n"
      "}\n");
  EXPECT_EQ(Number("$after"), 1);
  const std::vector<uint32_t> saved_end = engine_.Frame();
  ASSERT_TRUE(fs::exists(Save() / "0001" / "frames.vmf"));
  ASSERT_TRUE(fs::exists(Save() / "0001" / "thum.vmf"));

  Restart(kLoadOne);
  EXPECT_EQ(Number("$before"), 7) << "the slot's variables are back";
  EXPECT_EQ(Number("$after"), 1) << "the script went on after the Save";
  EXPECT_EQ(engine_.Frame(), saved_end) << "the animations ended where they would have";
}

// The save screen covers the scene with its own pictures; the slot's
// thumbnail is the scene as it was when the screen opened, and so is the
// screen's "VIDEO" picture.
TEST_F(SlotEngineTest, TheThumbnailOfASaveScreenShowsTheSceneItCovers) {
  engine_.WriteSystemIni("start.txt", "save=save.txt\n");
  engine_.WriteText("save.txt", "// save screen\nchapter main\n{\n"
                                " CreateColor(\"cover\", 0, 0, 0, 800, 600, LIME);\n"
                                " CreateTexture(\"video\", 1, 0, 0, \"VIDEO\");\n"
                                " $video = ImageHorizon(\"video\");\n"
                                " Save(2);\n"
                                "}\n");
  Run("chapter main\n{\n CreateColor(\"back\", 0, 0, 0, 800, 600, RED);\n WaitKey();\n}\n");
  engine_.Key('S');
  ASSERT_TRUE(engine_.Settle());
  EXPECT_EQ(Number("$video"), 800) << "the screen found the scene's picture";
  ASSERT_TRUE(fs::exists(Save() / "0002" / "thum.vmf"));
  PicturePtr thumbnail = ReadPicture((Save() / "0002" / "thum.vmf").string());
  ASSERT_TRUE(thumbnail);
  ASSERT_EQ(thumbnail->width, 100);
  ASSERT_EQ(thumbnail->height, 75);
  EXPECT_EQ(thumbnail->rows[37][50] & 0xFFFFFFu, 0xFF0000u) << "the thumbnail shows the save screen, not the scene";
}

// A slot saved from a save screen holds the screen's $SYSTEM_intrude = 1
// and the game's menu switches; after its load no screen runs and the
// switches start cleared.
TEST_F(SlotEngineTest, ALoadedSlotSavedFromASaveScreenRunsNoScreenAndClearsTheMenuSwitches) {
  engine_.WriteSystemIni("start.txt", "save=save.txt\n");
  engine_.WriteText("save.txt", "// save screen\nchapter main\n{\n Save(1);\n}\n");
  Run("chapter main\n{\n $SYSTEM_menu_save_enable = 1;\n $SYSTEM_load_lock = 1;\n WaitKey();\n}\n");
  engine_.Key('S');
  ASSERT_TRUE(engine_.Settle());
  ASSERT_TRUE(fs::exists(Save() / "0001" / "val.vmf"));
  Restart(kLoadOne);
  EXPECT_EQ(Number("$SYSTEM_intrude"), 0);
  EXPECT_EQ(Number("$SYSTEM_menu_save_enable"), 0);
  EXPECT_EQ(Number("$SYSTEM_load_lock"), 0);
}

// A text window saved while it waits at its second click wait: after the
// load it shows the same characters, waits at the same place, and the click
// goes on with the rest of the text and the script. The test saves from its
// own thread while the engine waits, as a save screen would.
TEST_F(SlotEngineTest, ATextStoppedAtAClickWaitComesBackWaitingThere) {
  Run("chapter main\n{\n"
      " CreateColor(\"back\", 0, 0, 0, 800, 600, BLUE);\n"
      " LoadText(\"start.txt\", \"story\", 800, 600);\n"
      " WaitAction(\"win\");\n"
      " $done = 1;\n"
      " WaitKey();\n"
      "<PRE story>\n"
      "[win]Hello<K>World<K>Again\n"
      "</PRE>\n"
      "}\n");
  const std::vector<uint32_t> first = engine_.Frame();
  Post(MessageType::LButtonDown);
  Post(MessageType::LButtonUp);
  const std::vector<uint32_t> waiting = engine_.Frame();
  ASSERT_NE(waiting, first) << "the second part of the text is shown";
  ASSERT_TRUE(SaveSlot(1)) << LastSlotError();
  Restart(kLoadOne);
  EXPECT_EQ(engine_.Frame(), waiting) << "the same characters, nothing more";
  EXPECT_EQ(Number("$done"), -1) << "the text still waits for the player";
  Post(MessageType::LButtonDown);
  Post(MessageType::LButtonUp);
  EXPECT_NE(engine_.Frame(), waiting) << "the rest of the text came";
  EXPECT_EQ(Number("$done"), 1);
}

// A slot saved where the text was new, loaded once the story has been read
// past it: Ctrl skips at once, before any statement runs (the last statement
// before the load, never read before, does not decide it). The global count
// keeps the second pass from loading again.
TEST_F(SlotEngineTest, AfterALoadOfReadTextCtrlSkipsAtOnce) {
  Run("chapter main\n{\n"
      " LoadText(\"start.txt\", \"story\", 800, 600);\n"
      " WaitAction(\"win\");\n"
      " #loads = #loads + 1;\n"
      " if (#loads < 2) { Load(1); }\n"
      " WaitKey();\n"
      "<PRE story>\n"
      "[win]Hello<K>World<K>Again\n"
      "</PRE>\n"
      "}\n");
  ASSERT_TRUE(UnreadText()) << "the first reading";
  ASSERT_TRUE(SaveSlot(1)) << LastSlotError();
  for (int i = 0; i < 3; ++i) {
    Post(MessageType::LButtonDown);
    Post(MessageType::LButtonUp);
  }
  ASSERT_EQ(Number("#loads"), 1) << "the slot was loaded";
  EXPECT_FALSE(UnreadText());
  Post(MessageType::KeyDown, 0x11);
  EXPECT_EQ(Number("$SYSTEM_skip"), 1) << "Ctrl skips the text read before";
  Post(MessageType::KeyUp, 0x11);
}

// One text block laid out into two windows (a name plate and its line) is one
// command making two texts; each comes back as itself, and the command is not
// run a second time for the second text.
TEST_F(SlotEngineTest, ATextBlockOfTwoWindowsComesBackAsBothWindows) {
  Run("chapter main\n{\n"
      " CreateColor(\"back\", 0, 0, 0, 800, 600, BLUE);\n"
      " CreateWindow(\"plate\", 1, 10, 10, 200, 40, true);\n"
      " CreateWindow(\"area\", 1, 10, 100, 700, 300, true);\n"
      " LoadText(\"start.txt\", \"story\", 700, 300);\n"
      " WaitAction(\"area/say\");\n"
      " WaitKey();\n"
      "<PRE story>\n"
      "[plate/name]Al\n"
      "[area/say]A much longer line that is not the name<K>and more\n"
      "</PRE>\n"
      "}\n");
  const std::vector<uint32_t> waiting = engine_.Frame();
  ASSERT_TRUE(SaveSlot(1)) << LastSlotError();
  Restart(kLoadOne);
  ASSERT_TRUE(engine_.Running()) << "the load went through: " << LastSlotError();
  EXPECT_EQ(engine_.Frame(), waiting);
}

// A picture made from a source object comes back showing what it showed,
// though its command cannot find that by the source's name any more: it
// forgot the picture of a holder deleted since (and shows nothing); it shows
// the picture of an object other than the one it was made from, which was
// deleted (and forgets it when that object goes, as it would have); or it
// got pixels of its own from SetImage. A picture copied from a source object
// at creation comes back as it was made, though the source went or shows
// another picture now; from a source that still shows the picture copied it
// is made again, and the slot stores no pixels for it.
TEST_F(SlotEngineTest, PicturesMadeFromASourceObjectComeBackAsShownThoughTheSourceWent) {
  // A holder whose top-left quarter is green, the rest red.
  const char* kPatterned =
      " LoadColor(\"holder\", 64, 64, RED);\n LoadColor(\"g\", 32, 32, GREEN);\n"
      " SetComposite(\"holder\", 0, 0, \"g\");\n Delete(\"g\");\n";
  struct Case {
    const char* what;
    std::string setup;
    const char* after;  // run after the save, in both sessions
    size_t stored;      // pictures the slot keeps in "images"
  } const cases[] = {
      {"its holder was deleted",
       " LoadColor(\"holder\", 64, 64, RED);\n CreateTexture(\"shown\", 1, 10, 10, \"holder\");\n"
       " Delete(\"holder\");\n",
       " CreateColor(\"late\", 3, 300, 300, 20, 20, GREEN);\n", 0},
      {"it shows the picture of its source's own source",
       " LoadColor(\"g\", 64, 64, RED);\n CreateTexture(\"h\", 1, 10, 10, \"g\");\n"
       " CreateTexture(\"t\", 2, 200, 200, \"h\");\n Delete(\"h\");\n",
       " Delete(\"g\");\n", 0},
      {"SetImage gave it a picture of its own",
       " LoadColor(\"holder\", 64, 64, RED);\n CreateTexture(\"t\", 1, 10, 10, \"holder\");\n"
       " CreateColor(\"green\", 0, 0, 0, 30, 30, GREEN);\n SetImage(\"t\", \"green\");\n"
       " Delete(\"green\");\n Delete(\"holder\");\n",
       " Move(\"t\", 0, 100, 100, NULL, false);\n", 1},
      {"a scrollbar's knob forgot its deleted holder",
       " LoadColor(\"holder\", 20, 20, RED);\n"
       " CreateScrollbar(\"bar\", 1, 100, 100, 300, 100, 500, \"HORIZON\", \"holder\");\n Delete(\"holder\");\n",
       " CreateColor(\"late\", 3, 300, 300, 20, 20, GREEN);\n", 0},
      {"a clip of a holder deleted since",
       std::string(kPatterned) + " CreateClipTexture(\"clip\", 1, 10, 10, 16, 16, 32, 32, \"holder\");\n"
                                 " Delete(\"holder\");\n",
       " Move(\"clip\", 0, 300, 300, NULL, false);\n", 1},
      {"a frame of a holder that shows another picture since",
       " LoadColor(\"holder\", 40, 40, RED);\n CreateFrame(\"frame\", 1, 100, 100, WHITE, \"holder\");\n"
       " LoadColor(\"g\", 20, 20, GREEN);\n SetComposite(\"holder\", 0, 0, \"g\");\n Delete(\"g\");\n",
       " Move(\"frame\", 0, 300, 300, NULL, false);\n", 2},
      {"a frame of a holder that still shows the picture framed",
       std::string(kPatterned) + " CreateFrame(\"frame\", 1, 100, 100, WHITE, \"holder\");\n",
       " Delete(\"holder\");\n Move(\"frame\", 0, 300, 300, NULL, false);\n", 1},
      {"a copy held for a texture, its holder deleted",
       std::string(kPatterned) + " LoadImage(\"copy\", \"holder\");\n Delete(\"holder\");\n"
                                 " CreateTexture(\"t\", 1, 50, 50, \"copy\");\n",
       " Move(\"t\", 0, 300, 300, NULL, false);\n", 1},
      {"a clip held for a texture, its holder deleted",
       std::string(kPatterned) + " LoadClipImage(\"copy\", 8, 8, 40, 40, \"holder\");\n Delete(\"holder\");\n"
                                 " CreateTexture(\"t\", 1, 50, 50, \"copy\");\n",
       " Move(\"t\", 0, 300, 300, NULL, false);\n", 1},
      {"an effect gave it a copy of its holder's picture, the holder deleted since",
       std::string(kPatterned) + " CreateTexture(\"t\", 1, 10, 10, \"holder\");\n"
                                 " DrawEffect(\"t\", 300, \"Mosaic\", 1000, 1000, NULL);\n Wait(500);\n"
                                 " Delete(\"holder\");\n",
       " Move(\"t\", 0, 300, 300, NULL, false);\n", 2},
      {"a mask made from a holder deleted since",
       std::string(kPatterned) + " CreateMask(\"mask\", 1, 100, 100, \"holder\", true);\n Delete(\"holder\");\n"
                                 " CreateColor(\"mask/under\", 2, 0, 0, 800, 600, YELLOW);\n",
       " Move(\"mask\", 0, 300, 300, NULL, false);\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string script = std::string("chapter main\n{\n CreateColor(\"back\", 0, 0, 0, 800, 600, BLUE);\n") +
                               c.setup + " WaitKey();\n" + c.after + " WaitKey();\n}\n";
    Run(script);
    const std::vector<uint32_t> before = engine_.Frame();
    ASSERT_TRUE(SaveSlot(1)) << LastSlotError();
    EXPECT_EQ(Images("_0001.vmf").size(), c.stored);
    Post(MessageType::LButtonDown);
    Post(MessageType::LButtonUp);
    const std::vector<uint32_t> later = engine_.Frame();
    ASSERT_NE(later, before) << "the step after the save changes the scene";
    Restart(kLoadOne);
    ASSERT_TRUE(engine_.Running()) << "the slot loads";
    EXPECT_EQ(engine_.Frame(), before);
    Post(MessageType::LButtonDown);
    Post(MessageType::LButtonUp);
    EXPECT_EQ(engine_.Frame(), later) << "the scene goes on as it would have";
    Stop();
    fs::remove_all(Save());
  }
}

// A text is laid out again with the font it was made with, not with the
// one the game that loads it has set: the rest of the text after the click
// looks as it would have.
TEST_F(SlotEngineTest, ATextIsLaidOutAgainWithTheFontItWasMadeWith) {
  Run("chapter main\n{\n"
      " CreateColor(\"back\", 0, 0, 0, 800, 600, BLUE);\n"
      " LoadText(\"start.txt\", \"story\", 800, 600);\n"
      " WaitAction(\"win\");\n"
      " WaitKey();\n"
      "<PRE story>\n"
      "[win]Hello<K>World and more words\n"
      "</PRE>\n"
      "}\n");
  ASSERT_TRUE(SaveSlot(1)) << LastSlotError();
  Post(MessageType::LButtonDown);
  Post(MessageType::LButtonUp);
  const std::vector<uint32_t> rest = engine_.Frame();
  Restart("chapter main\n{\n SetFont(\"IPAGothic\", 40, WHITE, BLACK, 400, );\n Load(1);\n WaitKey();\n}\n");
  Post(MessageType::LButtonDown);
  Post(MessageType::LButtonUp);
  EXPECT_EQ(engine_.Frame(), rest);
}

// The default font SetFont chose is part of the slot: a text the game makes
// after the load looks as it would have, whatever font the loading session
// had set.
TEST_F(SlotEngineTest, TheDefaultFontSetByTheGameComesBackWithTheSlot) {
  Run("chapter main\n{\n"
      " CreateColor(\"back\", 0, 0, 0, 800, 600, BLUE);\n"
      " SetFont(\"IPAGothic\", 40, WHITE, BLACK, 400, );\n"
      " WaitKey();\n"
      " LoadText(\"start.txt\", \"story\", 800, 600);\n"
      " WaitAction(\"win\");\n"
      " WaitKey();\n"
      "<PRE story>\n"
      "[win]Hello\n"
      "</PRE>\n"
      "}\n");
  const std::vector<uint32_t> empty = engine_.Frame();
  ASSERT_TRUE(SaveSlot(1)) << LastSlotError();
  Post(MessageType::LButtonDown);
  Post(MessageType::LButtonUp);
  const std::vector<uint32_t> big = engine_.Frame();
  ASSERT_NE(big, empty) << "the text is shown";
  Restart("chapter main\n{\n SetFont(\"IPAGothic\", 12, WHITE, BLACK, 400, );\n Load(1);\n WaitKey();\n}\n");
  ASSERT_EQ(engine_.Frame(), empty);
  Post(MessageType::LButtonDown);
  Post(MessageType::LButtonUp);
  EXPECT_EQ(engine_.Frame(), big);
}

// A text showing a variable is laid out again with the value it showed,
// though the variable has changed since: the load goes through and the
// rest of the text comes as it would have.
TEST_F(SlotEngineTest, ATextShowingAVariableComesBackWithTheValueItShowed) {
  Run("chapter main\n{\n"
      " CreateColor(\"back\", 0, 0, 0, 800, 600, BLUE);\n"
      " $who = \"Al\";\n"
      " LoadText(\"start.txt\", \"story\", 800, 600);\n"
      " WaitAction(\"win\");\n"
      " WaitKey();\n"
      "<PRE story>\n"
      "[win]Hello <VALUE NAME=$who><K>and <VALUE NAME=$who> again\n"
      "</PRE>\n"
      "}\n");
  SetVariableText("$who", "Bartholomew the Great");
  ASSERT_TRUE(SaveSlot(1)) << LastSlotError();
  Post(MessageType::LButtonDown);
  Post(MessageType::LButtonUp);
  const std::vector<uint32_t> rest = engine_.Frame();
  Restart(kLoadOne);
  ASSERT_TRUE(engine_.Running()) << "the load went through";
  Post(MessageType::LButtonDown);
  Post(MessageType::LButtonUp);
  EXPECT_EQ(engine_.Frame(), rest);
  EXPECT_EQ(engine_.VariableText("$who"), "Bartholomew the Great");
}

// The voice a text was playing when it was saved goes on after the load
// from where it was.
TEST_F(SlotEngineTest, ATextsPlayingVoiceGoesOnFromWhereItWas) {
  const std::vector<uint8_t> wave = sound_test::Wave(sound_test::Tone(4000, 441), 1, 44100, 16);
  engine_.WriteFile("voice/hana.wav", std::string_view(reinterpret_cast<const char*>(wave.data()), wave.size()));
  Run("chapter main\n{\n"
      " LoadText(\"start.txt\", \"story\", 800, 600);\n"
      " WaitAction(\"win\");\n"
      " WaitKey();\n"
      "<PRE story>\n"
      "[win]<VOICE NAME=Hana CLASS=VOICE SRC=hana.wav>Hello<K>and more\n"
      "</PRE>\n"
      "}\n");
  ASSERT_TRUE(engine_.Advance(1000));
  uint64_t saved = 0;
  ASSERT_TRUE(VoicePlayingPosition(&saved)) << "the voice plays";
  ASSERT_GT(saved, 0u);
  ASSERT_TRUE(SaveSlot(1)) << LastSlotError();
  Restart(kLoadOne);
  uint64_t now = 0;
  ASSERT_TRUE(VoicePlayingPosition(&now)) << "the voice plays again";
  EXPECT_GE(now, saved) << "from where it was, not from its start";
  EXPECT_LT(now, saved + 44100 * 2 * 2) << "within a second or so of it";
}

// A looping sound comes back playing from where it was, with its volume
// and its loop.
TEST_F(SlotEngineTest, ALoopingSoundResumesWithItsVolumeLoopAndPosition) {
  const std::vector<uint8_t> wave = sound_test::Wave(sound_test::Tone(2000, 220, 22050, 2), 2, 22050, 16);
  engine_.WriteFile("bgm/theme.wav", std::string_view(reinterpret_cast<const char*>(wave.data()), wave.size()));
  Run("chapter main\n{\n"
      " CreateSound(\"bgm\", BGM, \"bgm/theme.wav\");\n"
      " SetLoop(\"bgm\", TRUE);\n"
      " Request(\"bgm\", Play);\n"
      " Wait(700);\n"
      " SetVolume(\"bgm\", 0, 600, null);\n"
      " Save(1);\n"
      " WaitKey();\n"
      "}\n");
  auto state = [] {
    SceneGuard guard;
    SceneObject* o = FindObjectAnyRoot("bgm");
    const SoundStream* s = o ? ObjectSound(*o) : nullptr;
    return s ? std::optional<SoundSavedState>(s->Saved()) : std::nullopt;
  };
  const auto before = state();
  ASSERT_TRUE(before);
  Restart(kLoadOne);
  const auto after = state();
  ASSERT_TRUE(after) << "the sound object was rebuilt";
  EXPECT_EQ(after->state, kSoundPlaying);
  EXPECT_EQ(after->volume, 600);
  EXPECT_EQ(after->play_count, before->play_count);
  EXPECT_GE(after->position, before->position) << "it goes on from where it was, not from the start";
}

// The script a slot carries names its files as a game's own scripts do; after
// the load a name outside the game and save folders is refused as a missing
// file would be, and the game goes on.
TEST_F(SlotEngineTest, AfterALoadFilesOutsideTheGameAreRefusedAndTheGameGoesOn) {
  const std::string outside_name = fs::path(engine_.game_dir()).filename().string() + "-outside";
  const fs::path outside = fs::path(engine_.game_dir()).parent_path() / outside_name;
  fs::create_directories(outside);
  const std::vector<uint8_t> wave = sound_test::Wave(sound_test::Tone(200, 220, 22050, 1), 1, 22050, 16);
  std::ofstream(outside / "x.wav", std::ios::binary).write(reinterpret_cast<const char*>(wave.data()),
                                                           static_cast<std::streamsize>(wave.size()));
  Run("chapter main\n{\n"
      " Save(1);\n"
      " CreateSound(\"x\", BGM, \"../" + outside_name + "/x.wav\");\n"
      " $after = 1;\n"
      " WaitKey();\n"
      "}\n");
  {
    SceneGuard guard;
    EXPECT_NE(FindObjectAnyRoot("x"), nullptr) << "a fresh game opens the file";
  }
  ClearTable(VariableTable::kLocal);
  ::testing::internal::CaptureStderr();
  Restart(kLoadOne);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("refused to open \"./../" + outside_name + "/x.wav\""), std::string::npos) << err;
  const std::optional<VariableValue> after = engine_.Variable("$after");
  ASSERT_TRUE(after.has_value()) << "the script went on after the refusal: " << err;
  EXPECT_EQ(after->number, 1);
  SceneGuard guard;
  EXPECT_EQ(FindObjectAnyRoot("x"), nullptr) << err;
  fs::remove_all(outside);
}

// An effect sound holds while the save screen is open; a slot saved there
// has it paused by the screen, and after the load it plays on (no screen
// is open any more to resume it).
TEST_F(SlotEngineTest, AnEffectHeldByTheSaveScreenPlaysOnAfterTheLoad) {
  const std::vector<uint8_t> wave = sound_test::Wave(sound_test::Tone(2000, 220, 22050, 2), 2, 22050, 16);
  engine_.WriteFile("se/rain.wav", std::string_view(reinterpret_cast<const char*>(wave.data()), wave.size()));
  engine_.WriteSystemIni("start.txt", "save=save.txt\n");
  engine_.WriteText("save.txt", "// save screen\nchapter main\n{\n Save(1);\n}\n");
  Run("chapter main\n{\n"
      " CreateSound(\"rain\", BGM, \"se/rain.wav\");\n"
      " Request(\"rain\", \"CompulsorySuspend\");\n"
      " SetLoop(\"rain\", TRUE);\n"
      " Request(\"rain\", Play);\n"
      " WaitKey();\n"
      "}\n");
  engine_.Key('S');
  ASSERT_TRUE(engine_.Settle());
  ASSERT_TRUE(fs::exists(Save() / "0001" / "frames.vmf"));
  SCOPED_TRACE("after the load");
  Restart(kLoadOne);
  SceneGuard guard;
  SceneObject* o = FindObjectAnyRoot("rain");
  const SoundStream* s = o ? ObjectSound(*o) : nullptr;
  ASSERT_TRUE(s) << "the sound object was rebuilt";
  EXPECT_EQ(s->state(), kSoundPlaying);
}

// Movie objects come back in their state at their place: the playing one
// (looping) plays on from where it was, the paused one (with its alpha
// mask) shows the same frame and stays paused, the one that reached its end
// keeps its last frame and stays stopped.
TEST_F(SlotEngineTest, MoviesResumePlayingPausedAndEndedWhereTheyWere) {
  SKIP_WITHOUT_MOVIES();
  // The game's own files, as a game names them (a save carries no file: path).
  fs::create_directories(fs::path(engine_.game_dir()) / "mv");
  fs::copy_file(kMovieData / kMpegMovie, fs::path(engine_.game_dir()) / "mv" / "a.mpg");
  fs::copy_file(kMovieData / kAlphaMovie, fs::path(engine_.game_dir()) / "mv" / "b.ogv");
  engine_.WriteText("start.txt",
                    "// test\nchapter main\n{\n"
                    " CreateColor(\"back\", 0, 0, 0, 800, 600, BLUE);\n"
                    " CreateMovie(\"once\", 1, 0, 300, FALSE, FALSE, \"mv/a.mpg\");\n"
                    " Wait(1000);\n"
                    " CreateMovie(\"run\", 1, 0, 0, TRUE, FALSE, \"mv/a.mpg\");\n"
                    " CreateMovie(\"still\", 2, 400, 0, FALSE, TRUE, \"mv/b.ogv\");\n"
                    " Wait(1300);\n"
                    " Request(\"still\", \"Pause\");\n"
                    " WaitPlay(\"once\", 10000);\n"
                    " Wait(200);\n"
                    " Save(1);\n"
                    " $saved = 1;\n"
                    " WaitKey();\n"
                    "}\n");
  engine_.Start();
  auto advance_until = [this](const std::function<bool()>& done) {
    for (int t = 0; t < 20000 && !done(); t += 10)
      if (!engine_.Advance(10)) return false;
    return done();
  };
  struct Seen {
    int state = -1;
    int64_t position = -1;
  };
  auto seen = [](const char* name) {
    SceneGuard guard;
    SceneObject* o = FindObjectAnyRoot(name);
    MovieStream* m = o ? ObjectMovie(*o) : nullptr;
    return m ? Seen{m->State(), m->Position()} : Seen{};
  };
  auto region = [this](int x0, int y0) {
    const std::vector<uint32_t> frame = engine_.Frame();
    std::vector<uint32_t> out;
    for (int y = y0; y < y0 + 240; ++y) out.insert(out.end(), &frame[y * 800 + x0], &frame[y * 800 + x0 + 320]);
    return out;
  };
  ASSERT_TRUE(advance_until([this] { return engine_.Variable("$saved").has_value(); }));
  ASSERT_TRUE(engine_.Advance(100));
  const Seen run = seen("run"), still = seen("still"), once = seen("once");
  ASSERT_EQ(run.state, kMoviePlaying);
  ASSERT_EQ(still.state, kMoviePaused);
  ASSERT_EQ(once.state, kMovieStopped);
  const std::vector<uint32_t> still_frame = region(400, 0), once_frame = region(0, 300);

  Stop();
  engine_.WriteText("start.txt", std::string("// test\n") + kLoadOne);
  engine_.Start();
  ASSERT_TRUE(advance_until([this] { return engine_.Variable("$saved").has_value() && GetEngineState() == kStateRunning; }))
      << "the load did not finish (state " << GetEngineState() << ")";
  ASSERT_TRUE(engine_.Advance(200));
  const Seen run2 = seen("run"), still2 = seen("still"), once2 = seen("once");
  EXPECT_EQ(run2.state, kMoviePlaying);
  // Saved about 100 ms before it was looked at; 200 ms after the load.
  EXPECT_GE(run2.position, run.position) << "it went on from where it was";
  EXPECT_LT(run2.position, run.position + 600) << "it held still while the slot was restored";
  EXPECT_EQ(still2.state, kMoviePaused);
  EXPECT_EQ(still2.position, still.position);
  EXPECT_EQ(once2.state, kMovieStopped);
  EXPECT_EQ(region(400, 0), still_frame) << "the paused frame, through its alpha mask";
  EXPECT_EQ(region(0, 300), once_frame) << "the last frame of the ended movie";
}

// A process object comes back through its CreateProcess command, without
// running its set-up again, and takes requests as before.
TEST_F(SlotEngineTest, AProcessObjectIsRebuiltAndGoesOnTakingRequests) {
  const std::string script =
      "chapter main\n{\n"
      " $runs = 0;\n"
      " CreateProcess(\"worker\", 0, 0, 0, Work);\n"
      " CreateColor(\"worker/pic\", 0, 10, 10, 40, 40, RED);\n"
      " Save(1);\n"
      " Request(\"worker\", \"Start\");\n"
      " wait 100;\n"
      " $after = $runs;\n"
      " WaitKey();\n"
      "}\n"
      "cut Work\n{\n $setup = $setup + 1;\nbegin:\n $runs = $runs + 1;\n}\n";
  Run(script);
  EXPECT_EQ(Number("$after"), 1);
  const std::vector<uint32_t> before = engine_.Frame();
  Restart(kLoadOne);
  EXPECT_EQ(Number("$setup"), 1) << "the part before begin: ran once, before the save";
  EXPECT_EQ(Number("$after"), 1) << "the restored block ran on Start";
  EXPECT_EQ(engine_.Frame(), before);
}

// A generated picture (SetComposite draws into the box) is stored beside the
// slot, its old one goes when the slot is saved again, and it comes back.
TEST_F(SlotEngineTest, RunTimePicturesAreStoredReplacedAndRestored) {
  Run("chapter main\n{\n"
      " CreateColor(\"box\", 1, 0, 0, 100, 100, RED);\n"
      " CreateColor(\"dot\", 0, 0, 0, 10, 10, GREEN);\n"
      " SetComposite(\"box\", 20, 20, \"dot\");\n"
      " Delete(\"dot\");\n"
      " Save(2);\n"
      " Save(2);\n"
      " WaitKey();\n"
      "}\n");
  const std::vector<uint32_t> before = engine_.Frame();
  EXPECT_EQ(before[25 * 800 + 25], 0xFF008000u);
  EXPECT_EQ(Images("_0002.vmf").size(), 1u) << "the first save's picture went with the second save";
  Restart("chapter main\n{\n Load(2);\n WaitKey();\n}\n");
  EXPECT_EQ(engine_.Frame(), before);
}

// A tone filter comes back with the picture from before it: removing the
// filter after the load gives the original colours, as it would have.
TEST_F(SlotEngineTest, AFilteredPictureComesBackWithItsOriginalForALaterRemoval) {
  const std::string script =
      "chapter main\n{\n"
      " CreateColor(\"box\", 1, 0, 0, 100, 100, RED);\n"
      " SetTone(\"box\", Monochrome);\n"
      " Save(1);\n"
      " WaitKey();\n"
      " SetTone(\"box\", NULL);\n"
      " WaitKey();\n"
      "}\n";
  Run(script);
  const std::vector<uint32_t> filtered = engine_.Frame();
  ASSERT_NE(filtered[50 * 800 + 50], 0xFFFF0000u) << "the tone is on";
  Post(MessageType::LButtonDown);
  Post(MessageType::LButtonUp);
  const std::vector<uint32_t> removed = engine_.Frame();
  ASSERT_EQ(removed[50 * 800 + 50], 0xFFFF0000u);

  Restart(kLoadOne);
  EXPECT_EQ(engine_.Frame(), filtered);
  Post(MessageType::LButtonDown);
  Post(MessageType::LButtonUp);
  EXPECT_EQ(engine_.Frame(), removed) << "the removal found the picture from before the filter";
}

// Pictures put in at run time come back whatever their size: SetImage with
// a source of another size on a picture, and on an image holder whose
// image another picture shows.
TEST_F(SlotEngineTest, ReplacedAndBorrowedPicturesComeBackAsTheyWereShown) {
  Run("chapter main\n{\n"
      " CreateColor(\"back\", 0, 0, 0, 800, 600, BLUE);\n"
      " CreateColor(\"box\", 1, 10, 10, 100, 100, RED);\n"
      " CreateColor(\"wide\", 0, 0, 0, 300, 40, GREEN);\n"
      " SetImage(\"box\", \"wide\");\n"
      " Delete(\"wide\");\n"
      " LoadColor(\"holder\", 60, 60, WHITE);\n"
      " CreateTexture(\"shown\", 2, 500, 300, \"holder\");\n"
      " CreateColor(\"flat\", 0, 0, 0, 120, 20, YELLOW);\n"
      " SetImage(\"holder\", \"flat\");\n"
      " Delete(\"flat\");\n"
      " Save(1);\n"
      " WaitKey();\n"
      "}\n");
  const std::vector<uint32_t> before = engine_.Frame();
  ASSERT_EQ(before[20 * 800 + 250], 0xFF008000u) << "the box shows the wide picture";
  ASSERT_EQ(before[310 * 800 + 510], 0xFFFFFF00u);
  Restart(kLoadOne);
  EXPECT_EQ(engine_.Frame(), before);
}

// Two pictures of one file share its decoding: the one drawn into at run
// time comes back drawn into, the other as the file is.
TEST_F(SlotEngineTest, ADrawnPictureComesBackWithoutTouchingAnotherOfTheSameFile) {
  const std::vector<uint32_t> pixels(64 * 64, 0xFF0000FFu);
  std::string error;
  ASSERT_TRUE(WritePng(engine_.game_dir() + "/pic.png", pixels.data(), 64, 64, false, &error)) << error;
  Run("chapter main\n{\n"
      " CreateTexture(\"a\", 1, 0, 0, \"pic.png\");\n"
      " CreateTexture(\"b\", 1, 100, 0, \"pic.png\");\n"
      " CreateColor(\"dot\", 0, 0, 0, 10, 10, GREEN);\n"
      " SetComposite(\"a\", 20, 20, \"dot\");\n"
      " Delete(\"dot\");\n"
      " Save(1);\n"
      " WaitKey();\n"
      "}\n");
  const std::vector<uint32_t> before = engine_.Frame();
  ASSERT_EQ(before[25 * 800 + 25], 0xFF008000u);
  ASSERT_EQ(before[25 * 800 + 125], 0xFF0000FFu);
  Restart(kLoadOne);
  EXPECT_EQ(engine_.Frame(), before);
}

// Effects that DrawEffect put on pictures start again on load where they
// were: one mosaic that has ended and stays, one still running that ends
// as it would have.
TEST_F(SlotEngineTest, DrawEffectEffectsComeBackEndedOrRunning) {
  std::vector<uint32_t> pixels(200 * 200);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x) pixels[y * 200 + x] = 0xFF000000u | static_cast<uint32_t>(x * 1277 + y * 7919);
  std::string error;
  ASSERT_TRUE(WritePng(engine_.game_dir() + "/pattern.png", pixels.data(), 200, 200, false, &error)) << error;
  const std::string script =
      "chapter main\n{\n"
      " CreateTexture(\"done\", 1, 0, 0, \"pattern.png\");\n"
      " CreateTexture(\"going\", 1, 300, 0, \"pattern.png\");\n"
      " DrawEffect(\"done\", 300, \"Mosaic\", 1000, 1000, NULL);\n"
      " Wait(500);\n"
      " DrawEffect(\"going\", 2000, \"Mosaic\", 0, 1000, NULL);\n"
      " Wait(600);\n"
      " Save(1);\n"
      " WaitKey();\n"
      "}\n";
  Run(script);
  const std::vector<uint32_t> ended = engine_.Frame();
  ASSERT_EQ(ended[10 * 800 + 10], ended[15 * 800 + 15]) << "the ended mosaic is on the picture";
  Restart(kLoadOne);
  EXPECT_EQ(engine_.Frame(), ended);
}

// A picture whose pixels the slot keeps (here: a toned one) while an effect
// works on it: the slot keeps the picture the effect works from as well,
// so that the effect goes on from it after the load and gives it back at
// its end, as it would have.
TEST_F(SlotEngineTest, AnEffectOnAKeptPictureGivesBackThePictureItWorkedFrom) {
  std::vector<uint32_t> pixels(200 * 200);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x) pixels[y * 200 + x] = 0xFF000000u | static_cast<uint32_t>(x * 1277 + y * 7919);
  std::string error;
  ASSERT_TRUE(WritePng(engine_.game_dir() + "/pattern.png", pixels.data(), 200, 200, false, &error)) << error;
  for (const char* effect : {"Mosaic", "Ripple", "Spiral"}) {
    SCOPED_TRACE(effect);
    Run(std::string("chapter main\n{\n"
                    " CreateColor(\"back\", 0, 0, 0, 800, 600, BLUE);\n"
                    " CreateTexture(\"pic\", 1, 300, 100, \"pattern.png\");\n"
                    " SetTone(\"pic\", Sepia);\n"
                    " DrawEffect(\"pic\", 1500, \"") +
        effect +
        "\", 1000, 0, NULL);\n"
        " Wait(500);\n"
        " Save(1);\n"
        " WaitKey();\n"
        "}\n");
    const std::vector<uint32_t> ended = engine_.Frame();
    ASSERT_NE(ended[101 * 800 + 301], ended[102 * 800 + 302]) << "the toned picture is back unbroken";
    Restart(kLoadOne);
    ASSERT_TRUE(engine_.Running()) << "the slot loads";
    EXPECT_EQ(engine_.Frame(), ended);
    Stop();
    fs::remove_all(Save());
  }
}

// The picture an effect works from belongs to that effect and to the
// pixels it draws into: a slot whose record keeps one without the other, or
// of another size, is refused before anything is cleared.
TEST_F(SlotEngineTest, ASecondPictureThatFitsNoEffectIsRefused) {
  Run("chapter main\n{\n"
      " LoadColor(\"g\", 32, 32, GREEN);\n"
      " CreateColor(\"pic\", 1, 300, 100, 64, 64, RED);\n"
      " SetComposite(\"pic\", 0, 0, \"g\");\n"
      " Delete(\"g\");\n"
      " DrawEffect(\"pic\", 1500, \"Mosaic\", 1000, 0, NULL);\n"
      " Wait(500);\n"
      " Save(1);\n"
      " WaitKey();\n"
      "}\n");
  const fs::path frames_file = Save() / "0001" / "frames.vmf";
  const std::vector<uint8_t> saved = *ReadEngineFile(frames_file.string());
  std::vector<FrameRecord> records;
  std::string why;
  ASSERT_TRUE(ParseFramesContent(saved.data(), saved.size(), &records, &why)) << why;
  ASSERT_EQ(records.size(), 1u);
  ASSERT_TRUE(records[0].second) << "the slot keeps the picture the mosaic works from";
  ASSERT_TRUE(ReadSlotFiles(Save().string(), 1, &why)) << why;
  fs::remove(Save() / "0001" / "done.vmf");  // the tampered members would not match it
  struct Case {
    const char* what;
    std::function<void(FrameRecord&)> change;
    const char* refusal;
  } const cases[] = {
      {"no effect", [](FrameRecord& r) { r.drawn_effect.reset(); }, "second picture for no effect"},
      {"another size",
       [this](FrameRecord& r) {
         PicturePtr small = NewPicture(8, 8, 0xFF0000u, 255);
         ASSERT_TRUE(small && WritePicture((Save() / r.second->reference).string(), *small));
       },
       "differ in size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrameRecord r = records[0];
    c.change(r);
    auto record = EncodeFrameRecord(r, &why);
    ASSERT_TRUE(record) << why;
    ASSERT_TRUE(WriteEngineFile(frames_file.string(), BuildFramesContent({*record})));
    EXPECT_FALSE(ReadSlotFiles(Save().string(), 1, &why));
    EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
  }
}

// Rule transitions are saved: one that has ended and holds its object
// hidden, one still running that ends where it would have.
TEST_F(SlotEngineTest, RuleTransitionsComeBackHoldingOrRunning) {
  std::vector<uint32_t> rule(64 * 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) rule[y * 64 + x] = 0xFF000000u | static_cast<uint32_t>(x * 4) * 0x010101u;
  std::string error;
  ASSERT_TRUE(WritePng(engine_.game_dir() + "/rule.png", rule.data(), 64, 64, false, &error)) << error;
  Run("chapter main\n{\n"
      " CreateColor(\"back\", 0, 0, 0, 800, 600, BLUE);\n"
      " CreateColor(\"gone\", 1, 0, 0, 300, 300, RED);\n"
      " CreateColor(\"half\", 1, 400, 0, 300, 300, GREEN);\n"
      " DrawTransition(\"gone\", 300, 1000, 0, 100, NULL, \"rule.png\", TRUE);\n"
      " DrawTransition(\"half\", 3000, 1000, 400, 200, NULL, \"rule.png\", FALSE);\n"
      " Wait(800);\n"
      " Save(1);\n"
      " WaitKey();\n"
      "}\n");
  const std::vector<uint32_t> after = engine_.Frame();
  ASSERT_EQ(after[150 * 800 + 150], 0xFF0000FFu) << "the first one is hidden";
  Restart(kLoadOne);
  EXPECT_EQ(engine_.Frame(), after);
}

TEST_F(SlotEngineTest, AnEmptySceneSavesA16ByteFramesContentAndOutOfRangeSlotsDoNothing) {
  Run("chapter main\n{\n Save(3);\n Load(0);\n Load(10000);\n Save(0);\n Save(10000);\n"
      " $e3 = ExistSave(3);\n $e4 = ExistSave(4);\n $went_on = 1;\n WaitKey();\n}\n");
  EXPECT_EQ(Number("$went_on"), 1);
  EXPECT_EQ(Number("$e3"), 1);
  EXPECT_EQ(Number("$e4"), 0);
  const auto frames = ReadEngineFile((Save() / "0003" / "frames.vmf").string());
  ASSERT_TRUE(frames);
  EXPECT_EQ(frames->size(), 16u);
  EXPECT_FALSE(fs::exists(Save() / "0000"));
  EXPECT_FALSE(fs::exists(Save() / "10000"));
}

TEST_F(SlotEngineTest, LoadingTheBackSlotRemovesItAndDeleteSaveFileRemovesASlot) {
  Run("chapter main\n{\n"
      " CreateColor(\"box\", 1, 0, 0, 100, 100, RED);\n"
      " Save(5);\n Save(9999);\n"
      " Save(5);\n Save(9999);\n"
      " $e = ExistSave(9999);\n"
      " WaitKey();\n}\n");
  EXPECT_EQ(Number("$e"), 1);
  EXPECT_FALSE(fs::exists(Save() / "9999" / "thum.vmf")) << "the back slot has no thumbnail";
  Restart("chapter main\n{\n DeleteSaveFile(5);\n $e5 = ExistSave(5);\n Load(9999);\n WaitKey();\n}\n");
  EXPECT_EQ(Number("$e"), 0) << "the script of the back slot went on after its Save";
  EXPECT_EQ(Number("$e5"), -1) << "the slot's variables replaced the loading script's";
  EXPECT_FALSE(SlotComplete(Save().string(), 9999));
  EXPECT_FALSE(SlotComplete(Save().string(), 5));
  EXPECT_FALSE(fs::exists(Save() / "9999" / "frames.vmf"));
  // Nothing stays of either, the older contents a save kept aside included.
  EXPECT_TRUE(fs::is_empty(Save() / "0005"));
  EXPECT_TRUE(fs::is_empty(Save() / "9999"));
}

TEST_F(SlotEngineTest, SavingDisabledSavesAndLoadsNothing) {
  engine_.WriteSystemIni("start.txt", "[\x83\x5a\x81\x5b\x83\x75]\nenable=0\n");
  Run("chapter main\n{\n CreateColor(\"box\", 1, 0, 0, 100, 100, RED);\n Save(1);\n Load(1);\n"
      " $went_on = 1;\n WaitKey();\n}\n");
  EXPECT_EQ(Number("$went_on"), 1);
  EXPECT_FALSE(fs::exists(Save() / "0001"));
  EXPECT_FALSE(fs::exists(Save() / "common" / "val.vmf"));
}

// A damaged slot fails before anything is cleared: the game goes on and the
// back slot stays.
TEST_F(SlotEngineTest, ADamagedSlotFailsBeforeTheGameIsClearedAndKeepsTheBackSlot) {
  // The frames record's command, through the codec so that only it changes.
  static const auto command = [](std::vector<uint8_t>* frames, const char* text) {
    FrameRecord r;
    ASSERT_TRUE(DecodeFrameRecord(frames->data() + 16, kFrameRecordSize, &r, nullptr));
    r.command = text;
    const auto bytes = EncodeFrameRecord(r, nullptr);
    ASSERT_TRUE(bytes);
    std::memcpy(frames->data() + 16, bytes->data(), kFrameRecordSize);
  };
  struct Damage {
    const char* file;
    const char* what;
    void (*spoil)(std::vector<uint8_t>*);
  };
  const Damage damages[] = {
      {"frames.vmf", "a command that is no Create or Load command", [](auto* b) { command(b, "Exit();"); }},
      {"frames.vmf", "a Load command, which loads a slot and makes no object", [](auto* b) { command(b, "Load(1);"); }},
      {"val.vmf", "a variables block cut inside its header",
       [](auto* b) {
         b->resize(12);
         (*b)[8] = 12, (*b)[9] = (*b)[10] = (*b)[11] = 0;
       }},
      {"bklg.vmf", "a backlog counting a line it does not hold", [](auto* b) { ++(*b)[16]; }},
      {"script.vmf", "a saved script text that no longer indexes to its blocks",
       [](auto* b) {
         const std::string text(b->begin(), b->end());
         const size_t at = text.find("chapter main");
         ASSERT_NE(at, std::string::npos);
         (*b)[at + 11] = 'x';
       }},
  };
  bool first = true;
  for (const Damage& d : damages) {
    SCOPED_TRACE(std::string(d.file) + ": " + d.what);
    const std::string saving =
        "chapter main\n{\n CreateColor(\"box\", 1, 0, 0, 100, 100, RED);\n Save(1);\n Save(9999);\n WaitKey();\n}\n";
    if (first) Run(saving); else Restart(saving);
    first = false;
    const std::string path = (Save() / "0001" / d.file).string();
    std::vector<uint8_t> bytes = *ReadEngineFile(path);
    d.spoil(&bytes);
    ASSERT_TRUE(WriteEngineFile(path, bytes));
    fs::remove(Save() / "0001" / "done.vmf");  // as a slot from before the marker
    Restart("chapter main\n{\n CreateColor(\"kept\", 1, 0, 0, 100, 100, GREEN);\n Load(1);\n WaitKey();\n $x = 1;\n WaitKey();\n}\n");
    EXPECT_EQ(engine_.Frame()[50 * 800 + 50], 0xFF008000u) << "the scene was not cleared";
    EXPECT_TRUE(SlotComplete(Save().string(), 9999));
    EXPECT_TRUE(engine_.Running());
  }
}

void KillAtFrames() {
  SetSlotSaveHookForTesting([](const std::string& stage) {
    if (stage == "frames.vmf") raise(SIGKILL);
  });
}
void KillInTheCommit() {
  static int renamed = 0;
  SetAtomicWriteHookForTesting([](AtomicWriteStage stage, const std::string& path) {
    // The first member renamed: the marker still names the old one. (Members
    // that would not change are not written again, so a second may be the marker.)
    if (stage == AtomicWriteStage::kRenamed && path.find("0001") != std::string::npos && ++renamed == 1)
      raise(SIGKILL);
  });
}

TEST_F(SlotEngineTest, ASaveKilledBetweenItsFilesLeavesTheOldSlotLoadable) {
  Run("chapter main\n{\n $v = 1;\n CreateColor(\"box\", 1, 0, 0, 100, 100, RED);\n Save(1);\n WaitKey();\n}\n");
  SaveInAChildKilledAt(KillAtFrames, 1);
  Restart(kLoadOne);
  EXPECT_EQ(Number("$v"), 1) << "the old slot loaded";
  EXPECT_EQ(engine_.Frame()[50 * 800 + 50], 0xFFFF0000u);
}

// Killed while the new files are renamed over the old ones: the set is
// mixed, and its marker says so; the load refuses it before clearing.
TEST_F(SlotEngineTest, ASaveKilledInTheMiddleOfItsRenamesIsRefusedWhole) {
  Run("chapter main\n{\n $v = 1;\n Save(1);\n WaitKey();\n}\n");
  SaveInAChildKilledAt(KillInTheCommit, 1);
  Restart("chapter main\n{\n $v = 5;\n Load(1);\n WaitKey();\n}\n");
  EXPECT_EQ(Number("$v"), 5) << "the mixed slot was not loaded";
  std::string why;
  EXPECT_FALSE(ReadSlotFiles(Save().string(), 1, &why));
  EXPECT_NE(why.find("not saved completely"), std::string::npos) << why;
}

// vmtool save over a save the engine made: the slots with their state, a
// slot's files, variables, objects and processes, and its thumbnail.
TEST_F(SlotEngineTest, VmtoolListsDumpsAndShowsTheThumbnailOfASlot) {
  Run("chapter main\n{\n $name = \"hero\";\n CreateColor(\"back\", 0, 0, 0, 800, 600, RED);\n"
      " Save(1);\n Save(2);\n WaitKey();\n}\n");
  engine_.Quit();
  fs::remove(Save() / "0002" / "val.vmf");
  const std::string log = (fs::path(engine_.game_dir()) / "vmtool.log").string();
  std::string list, dump, ignored;
  EXPECT_EQ(Vmtool({"save", "list", Save().string()}, log, &list), 0);
  EXPECT_NE(list.find("0001"), std::string::npos) << list;
  EXPECT_NE(list.find("complete   loads"), std::string::npos) << list;
  EXPECT_NE(list.find("incomplete"), std::string::npos) << list;

  EXPECT_EQ(Vmtool({"save", "dump", (Save() / "0001").string()}, log, &dump), 0);
  for (const char* expected : {"frames.vmf", "magic \"VMSF\"", "the slot loads", "$name = \"hero\"",
                               "picture \"back\"", "CreateColor(", "processes: 1", "start.txt", "default font: \""})
    EXPECT_NE(dump.find(expected), std::string::npos) << expected << " in\n" << dump;

  const std::string png = (fs::path(engine_.game_dir()) / "thumb.png").string();
  EXPECT_EQ(Vmtool({"save", "thumb", (Save() / "0001").string(), png}, log, &ignored), 0) << ignored;
  EXPECT_GT(fs::file_size(png), 0u);
  EXPECT_EQ(Vmtool({"save", "thumb", (Save() / "0009").string(), png}, log, &ignored), 1);
  EXPECT_NE(ignored.find("no thumbnail"), std::string::npos) << ignored;
}

}  // namespace
}  // namespace vm::testing
