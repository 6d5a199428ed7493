// The sound file readers: which real and damaged files play, with what
// format and length, the CreateSound name lookup and files in archives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "res/archive.h"
#include "res/archive_writer.h"
#include "sound/sound_file.h"
#include "sound_test_util.h"

namespace vm {
namespace {

const std::string kSoundDir = std::string(VM_TESTDATA_DIR) + "/sound/";

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::unique_ptr<SoundDecoder> Decode(const std::vector<uint8_t>& bytes, std::string* why) {
  return OpenSoundDecoder(MemorySoundSource(bytes.data(), bytes.size()), why);
}

// Reads the decoder to its end; the bytes it gave.
uint64_t DrainBytes(SoundDecoder& d) {
  std::vector<uint8_t> buf(4096);
  uint64_t total = 0;
  for (;;) {
    const size_t n = d.Read(buf.data(), buf.size());
    if (n == 0) break;
    total += n;
  }
  return total;
}

struct FileCase {
  const char* file;
  bool plays;
  int channels, rate, bits;
  int duration_ms;  // -1: not checked
  const char* why;  // part of the refusal
};

TEST(SoundFiles, RealAndDamagedFiles) {
  if (!std::filesystem::is_directory(kSoundDir)) GTEST_SKIP() << "no test data at " << kSoundDir;
  const FileCase cases[] = {
      {"pcm_s16_mono_22050_speech.wav", true, 1, 22050, 16, -1, ""},
      {"pcm_u8_stereo_11025_sine.wav", true, 2, 11025, 8, 2000, ""},
      {"pcm_u8_mono_22050_speech.wav", true, 1, 22050, 8, -1, ""},
      {"pcm_s16_stereo_44100_sweep.wav", true, 2, 44100, 16, 3000, ""},
      // The scan walks four bytes at a time: a "data" behind an odd-sized chunk
      // sits off that grid and is not found, as the engine always read it.
      {"pcm_s16_mono_22050_extra_chunks.wav", false, 0, 0, 0, 0, "no \"data\""},
      {"raylib_coin_u8_mono_22050.wav", true, 1, 22050, 8, 819, ""},  // 18069 bytes: odd data length
      {"pcm_s16_mono_22050_fmt18.wav", false, 0, 0, 0, 0, "18-byte"},
      {"pcm_s16_mono_22050_extensible.wav", false, 0, 0, 0, 0, "40-byte"},
      {"float32_stereo_44100_sine.wav", false, 0, 0, 0, 0, "18-byte"},
      {"adpcm_ima_mono_22050.wav", false, 0, 0, 0, 0, "fmt"},
      {"pcm_s24_stereo_44100_sine.wav", false, 0, 0, 0, 0, "fmt"},
      {"raylib_sound_tag1_32bit_actually_float.wav", false, 0, 0, 0, 0, "32-bit"},
      {"vorbis_stereo_44100_sweep.ogg", true, 2, 44100, 16, 3000, ""},
      {"vorbis_mono_22050_speech.ogg", true, 1, 22050, 16, -1, ""},
      {"raylib_target_vorbis_stereo_22050.ogg", true, 2, 22050, 16, -1, ""},
      // Only the first link: the second one changes the format.
      {"vorbis_chained_mono22050_then_stereo44100.ogg", true, 1, 22050, 16, -1, ""},
      {"corrupt/wav_truncated_data.wav", true, 2, 44100, 16, 1000, ""},
      {"corrupt/wav_huge_data_size.wav", true, -1, -1, -1, -1, ""},
      {"corrupt/wav_header_only.wav", false, 0, 0, 0, 0, "no samples"},
      {"corrupt/wav_missing_fmt.wav", false, 0, 0, 0, 0, "fmt"},
      {"corrupt/wav_zero_channels.wav", false, 0, 0, 0, 0, "0 channels"},
      {"corrupt/wav_empty.wav", false, 0, 0, 0, 0, "neither"},
      {"corrupt/wav_riff_not_wave.wav", false, 0, 0, 0, 0, "neither"},
      {"corrupt/vorbis_headers_only_truncated.ogg", false, 0, 0, 0, 0, ""},
      {"corrupt/vorbis_truncated_half.ogg", true, 2, 44100, 16, -1, ""},
      {"corrupt/vorbis_crc_error.ogg", true, 2, 44100, 16, -1, ""},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.file);
    std::string why;
    auto d = Decode(ReadAll(kSoundDir + c.file), &why);
    if (!c.plays) {
      EXPECT_FALSE(d);
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
      continue;
    }
    ASSERT_TRUE(d) << why;
    if (c.channels > 0) {
      EXPECT_EQ(d->format().channels, c.channels);
      EXPECT_EQ(d->format().rate, c.rate);
      EXPECT_EQ(d->format().bits, c.bits);
    }
    const uint64_t bps = static_cast<uint64_t>(d->format().bytes_per_second);
    if (c.duration_ms >= 0) {
      EXPECT_NEAR(static_cast<double>(d->data_length() * 1000 / bps), c.duration_ms, 2.0);
    }
    EXPECT_EQ(d->data_length() % static_cast<uint64_t>(d->format().block_align), 0u);
    // Everything decodes without running past the length it told.
    const uint64_t got = DrainBytes(*d);
    EXPECT_LE(got, d->data_length() + 64 * 1024);
    if (std::string(c.file).find(".wav") != std::string::npos) {
      EXPECT_EQ(got, d->data_length());
    }
    // And again after a seek back to the start.
    ASSERT_TRUE(d->Seek(0));
    EXPECT_EQ(DrainBytes(*d), got);
  }
}

TEST(SoundFiles, WaveScanAndFmtRule) {
  const auto tone = sound_test::Tone(100, 440);
  std::string why;
  auto plain = Decode(sound_test::Wave(tone, 1, 44100, 16), &why);
  ASSERT_TRUE(plain) << why;
  EXPECT_EQ(plain->data_length(), tone.size());
  std::vector<uint8_t> got(tone.size());
  EXPECT_EQ(plain->Read(got.data(), got.size()), tone.size());
  EXPECT_EQ(got, tone);
  // An 18-byte "fmt " (cbSize 0) is refused, and so is the extensible tag.
  EXPECT_FALSE(Decode(sound_test::Wave(tone, 1, 44100, 16, 18), &why));
  EXPECT_NE(why.find("18-byte"), std::string::npos) << why;
  EXPECT_FALSE(Decode(sound_test::Wave(tone, 1, 44100, 16, 16, 0xFFFE), &why));
  EXPECT_NE(why.find("extensible"), std::string::npos) << why;
  // Absurd formats.
  EXPECT_FALSE(Decode(sound_test::Wave(tone, 1, 10'000'000, 16), &why));
  EXPECT_FALSE(Decode(sound_test::Wave(tone, 6, 44100, 16), &why));
  // A data length past the file plays what is there.
  auto w = sound_test::Wave(tone, 1, 44100, 16);
  w.resize(w.size() - 1001);
  auto cut = Decode(w, &why);
  ASSERT_TRUE(cut) << why;
  EXPECT_EQ(cut->data_length(), (tone.size() - 1001) & ~1ull);
}

class SoundLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("vmsound-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_, previous_;
};

TEST_F(SoundLookup, WavBeforeOggWithoutExtension) {
  sound_test::WriteBytes((dir_ / "se/click.wav").string(), sound_test::Wave(sound_test::Tone(50, 440), 1, 22050, 16));
  sound_test::WriteBytes((dir_ / "se/click.ogg").string(), {'O', 'g', 'g', 'S'});
  sound_test::WriteBytes((dir_ / "se/only.ogg").string(), {'n', 'o', 'p', 'e'});
  std::string path, why;
  auto d = OpenSoundFile("se/click", &path, &why);
  ASSERT_TRUE(d) << why;
  EXPECT_EQ(path, "./se/click.wav");
  EXPECT_EQ(d->format().rate, 22050);
  // The exact name first; a file that opens but does not decode ends the
  // lookup with its reason.
  EXPECT_FALSE(OpenSoundFile("se/only", &path, &why));
  EXPECT_EQ(path, "./se/only.ogg");
  EXPECT_NE(why.find("neither"), std::string::npos) << why;
  EXPECT_FALSE(OpenSoundFile("se/none", &path, &why));
  EXPECT_NE(why.find("not there"), std::string::npos) << why;
}

TEST_F(SoundLookup, SoundInAnArchiveStreams) {
  const auto tone = sound_test::Tone(300, 440, 22050);
  ArchiveSource entry;
  entry.name = "theme.wav";
  entry.data = sound_test::Wave(tone, 1, 22050, 16);
  ArchiveWriteOptions options;
  options.compress = false;
  std::vector<ArchiveSource> entries{entry};
  const bool have_ogg = std::filesystem::exists(kSoundDir + "vorbis_stereo_44100_sweep.ogg");
  if (have_ogg) {
    ArchiveSource ogg;
    ogg.name = "sweep.ogg";
    ogg.data = ReadAll(kSoundDir + "vorbis_stereo_44100_sweep.ogg");
    entries.push_back(ogg);
  }
  options.encrypt = true;
  std::string error;
  ASSERT_TRUE(WriteArchive((dir_ / "bgm.vma").string(), options, entries, &error)) << error;
  // The first folder of a path picks the archive.
  ArchiveIndex index;
  ASSERT_TRUE(index.Mount(dir_.string()));
  FileObject file;
  ASSERT_TRUE(FileObjectInit("./bgm/theme.wav", &file, index));
  ASSERT_NE(file.entry, nullptr);
  ASSERT_TRUE(file.Open());
  std::string why;
  auto d = OpenSoundDecoder(FileSoundSource(std::move(file)), &why);
  ASSERT_TRUE(d) << why;
  std::vector<uint8_t> got(tone.size());
  EXPECT_EQ(d->Read(got.data(), got.size()), tone.size());
  EXPECT_EQ(got, tone);
  if (!have_ogg) return;
  // Ogg Vorbis seeks and reads through the entry's own stream (scrambled).
  FileObject ogg;
  ASSERT_TRUE(FileObjectInit("./bgm/sweep.ogg", &ogg, index));
  ASSERT_TRUE(ogg.Open());
  auto v = OpenSoundDecoder(FileSoundSource(std::move(ogg)), &why);
  ASSERT_TRUE(v) << why;
  EXPECT_EQ(v->format().channels, 2);
  EXPECT_NEAR(static_cast<double>(v->data_length()) / (44100.0 * 4), 3.0, 0.01);
  EXPECT_GT(DrainBytes(*v), v->data_length() - 4096);
}

}  // namespace
}  // namespace vm
