// The demo game played headless through each of its routes: every shot (all
// taken once the engine settled) must match its golden frame exactly.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/autoplay.h"
#include "render/picture.h"
#include "support/engine_process.h"

namespace vm::testing {
namespace {

namespace fs = std::filesystem;

// Runs the engine on one route script per test and compares the PNG frames it leaves with stored
// ones, pixel by pixel. Each run gets a cleared output folder, an empty data folder and a fixed
// clock, so that its pictures depend on the game and the route alone. File names are compared in
// both directions, then each pair of frames is decoded and compared, and a difference picture is
// written where they differ. A last test keeps the route folder and the list of routes in step.
constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr const char* kRouteClock = "2026-04-01 10:30:00";  // as scripts/update-goldens.sh
constexpr const char* kUpdateHint = "if the change is intended, run scripts/update-goldens.sh and review the pictures";

const fs::path kRoutes = fs::path(VM_SOURCE_DIR) / "tests/acceptance/routes";
const fs::path kGolden = fs::path(VM_SOURCE_DIR) / "tests/acceptance/golden";

// Decoded frame, 0xAARRGGBB row after row; empty when unreadable.
std::vector<uint32_t> ReadFrame(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Picture picture;
  // A file that is missing or cannot be opened gives no bytes and ends here as well, so callers
  // need to test only for an empty result.
  if (bytes.empty() || !DecodePng(bytes.data(), bytes.size(), &picture)) return {};
  // Refusing other sizes means that any two non-empty frames have equal length, which
  // DifferencePicture relies on.
  if (picture.width != kWidth || picture.height != kHeight) return {};
  std::vector<uint32_t> pixels(static_cast<size_t>(kWidth) * kHeight);
  // The decoded picture may have rows wider than its width, so they are copied one by one into a
  // buffer without gaps.
  for (int y = 0; y < kHeight; ++y)
    std::copy_n(picture.pixels + static_cast<size_t>(y) * picture.buffer_width, kWidth,
                pixels.begin() + static_cast<size_t>(y) * kWidth);
  return pixels;
}

// Differences in red over a dimmed copy of the actual frame.
std::vector<uint32_t> DifferencePicture(const std::vector<uint32_t>& actual, const std::vector<uint32_t>& golden,
                                        size_t* differing) {
  // Walks by the length of actual and reads golden at the same index, so golden must be at least
  // as long.
  std::vector<uint32_t> out(actual.size());
  *differing = 0;
  for (size_t i = 0; i < actual.size(); ++i) {
    const uint32_t a = actual[i], g = golden[i];
    // The mask drops the top byte, so frames that differ only in alpha count as equal.
    if ((a & 0xFFFFFF) == (g & 0xFFFFFF)) {
      // Dividing the sum of three channels by 12 gives a quarter of their average: white, 765 in
      // sum, becomes 63. The red marks stand out against that.
      const uint32_t grey = (((a >> 16) & 255) + ((a >> 8) & 255) + (a & 255)) / 12;
      out[i] = 0xFF000000u | grey << 16 | grey << 8 | grey;
    } else {
      ++*differing;
      out[i] = 0xFFFF2020u;
    }
  }
  return out;
}

// A folder that cannot be opened gives an empty set. Difference pictures are left out because they
// share the shots' prefix and folder but are no shots.
std::set<std::string> Pngs(const fs::path& folder, const std::string& prefix) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && entry.path().extension() == ".png" && name.find(".diff.") == std::string::npos)
      names.insert(name);
  }
  return names;
}

// The parameter is the route's name, which also serves as the name of its script and the prefix of
// its pictures.
class DemoRoute : public ::testing::TestWithParam<std::string> {};

TEST_P(DemoRoute, EveryShotMatchesItsGolden) {
  const std::string route = GetParam();
  const fs::path game = fs::path(VM_BINARY_DIR) / "demo";
  if (!fs::exists(game / "data.vma")) GTEST_SKIP() << "the demo has not been assembled in " << game;
  // Actual frames and difference pictures stay in the build tree; the player
  // is fresh (no save data from an earlier run).
  const fs::path out = fs::path(VM_BINARY_DIR) / "acceptance" / route;
  // The process id keeps test runs going on at the same time out of each other's data.
  const fs::path data = fs::temp_directory_path() / ("vmengine-acceptance-" + route + "-" + std::to_string(getpid()));
  // Without this, frames from an earlier run would be counted as shots of this one.
  fs::remove_all(out);
  fs::create_directories(out);
  fs::remove_all(data);
  fs::create_directories(data);
  // Both variables have to be set before the engine is started below, as a process gets its
  // environment when it starts.
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  // The save screens show the date of a save: the same one every run.
  setenv("VMENGINE_HEADLESS_CLOCK", kRouteClock, 1);
  const auto r = RunEngineProcess("--headless --autoplay " + (kRoutes / (route + ".txt")).string() + " --frames " +
                                  out.string() + " " + game.string());
  // Done before the assertion, which leaves the test on failure and would otherwise leave the
  // folder behind.
  fs::remove_all(data);
  ASSERT_EQ(r.code, 0) << "the route did not play through:\n" << r.output;

  const std::set<std::string> shots = Pngs(out, route + "-");
  const std::set<std::string> goldens = Pngs(kGolden, route + "-");
  // Without shots the loop below would compare nothing and the test could pass.
  ASSERT_FALSE(shots.empty()) << "the route took no shots";
  for (const std::string& name : goldens)
    EXPECT_TRUE(shots.count(name)) << "the route no longer takes the shot " << name << "; " << kUpdateHint;
  for (const std::string& name : shots) {
    SCOPED_TRACE(name);
    const fs::path actual_path = out / name;
    const fs::path golden_path = kGolden / name;
    // A shot without a golden is a failure, but the loop goes on so that one run reports all the
    // shots that need attention.
    if (!fs::exists(golden_path)) {
      ADD_FAILURE() << "no golden for " << actual_path << "; " << kUpdateHint;
      continue;
    }
    const std::vector<uint32_t> actual = ReadFrame(actual_path);
    const std::vector<uint32_t> golden = ReadFrame(golden_path);
    // These stop the test instead of going on, since an empty frame must not reach
    // DifferencePicture: an empty actual would give zero differences and look like a match.
    ASSERT_FALSE(actual.empty()) << actual_path << " is no readable 800 x 600 PNG";
    ASSERT_FALSE(golden.empty()) << golden_path << " is no readable 800 x 600 PNG";
    size_t differing = 0;
    const std::vector<uint32_t> diff = DifferencePicture(actual, golden, &differing);
    if (differing == 0) continue;
    // A shot "sky-1.png" gets "sky-1.diff.png" beside it, and the ".diff." part is what Pngs
    // filters by.
    const fs::path diff_path = out / (actual_path.stem().string() + ".diff.png");
    std::string error;
    EXPECT_TRUE(WriteFramePng(diff_path.string(), diff.data(), kWidth, kHeight, &error)) << error;
    ADD_FAILURE() << differing << " pixels differ from " << golden_path << "\n  actual:     " << actual_path
                  << "\n  difference: " << diff_path << " (red marks the pixels)\n  " << kUpdateHint;
  }
}

// The last argument makes the route's name part of the test's name. GoogleTest allows only
// letters, digits and underscores there, so a route called "side-quest" would not work without
// changing it.
INSTANTIATE_TEST_SUITE_P(Demo, DemoRoute, ::testing::Values("sky", "stay", "gallery", "system"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// Every route file is played above.
TEST(DemoRoutes, EveryRouteFileIsPlayed) {
  // Has to be kept the same as the values above by hand. A route file missing from this set fails
  // the test, so a new route cannot be added and then never played unnoticed.
  const std::set<std::string> played = {"sky.txt", "stay.txt", "gallery.txt", "system.txt"};
  for (const auto& entry : fs::directory_iterator(kRoutes))
    EXPECT_TRUE(played.count(entry.path().filename().string())) << entry.path() << " is not in the test's list";
}

}  // namespace
}  // namespace vm::testing
