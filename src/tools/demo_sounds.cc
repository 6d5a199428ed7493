// The demo game's sounds, synthesised: a short looping tune for the title
// (encoded as Ogg Vorbis with libvorbisenc) and two button effects (PCM
// WAVE). The same run always writes the same bytes.
#include "tools/demo_sounds.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

namespace vm::tool {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = 44100;

double NoteHz(int semitones_from_a4) { return 440.0 * std::pow(2.0, semitones_from_a4 / 12.0); }

// A plucked tone: sine with a touch of its octave, fast attack, slow decay.
void AddNote(std::vector<float>& left, std::vector<float>& right, double start_s, double length_s, double hz,
             double gain, double pan) {
  const size_t from = static_cast<size_t>(start_s * kRate);
  const size_t n = static_cast<size_t>(length_s * kRate);
  for (size_t i = 0; i < n && from + i < left.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double attack = std::min(1.0, t / 0.008);
    const double release = std::min(1.0, (length_s - t) / 0.03);
    const double env = attack * release * std::exp(-3.0 * t / length_s);
    const double v = gain * env * (std::sin(2 * kPi * hz * t) + 0.25 * std::sin(4 * kPi * hz * t));
    left[from + i] += static_cast<float>(v * (1 - pan) * 0.5);
    right[from + i] += static_cast<float>(v * (1 + pan) * 0.5);
  }
}

// 16 beats at 150 per minute: a pentatonic melody over a two-note bass. The
// last beat leads back into the first, so that the loop is seamless.
void Tune(std::vector<float>* left, std::vector<float>* right) {
  const double beat = 0.4;
  const int beats = 16;
  left->assign(static_cast<size_t>(beats * beat * kRate), 0.0f);
  right->assign(left->size(), 0.0f);
  // Semitones from A4; 99 is a rest.
  static const int kMelody[beats] = {3, 7, 10, 12, 10, 7, 5, 99, 3, 5, 7, 10, 7, 5, 3, 99};
  static const int kBass[beats / 2] = {-21, -21, -16, -16, -21, -21, -14, -16};
  for (int i = 0; i < beats; ++i) {
    if (kMelody[i] != 99) AddNote(*left, *right, i * beat, beat * 0.95, NoteHz(kMelody[i]), 0.45, 0.3);
    if (i % 2 == 0) AddNote(*left, *right, i * beat, beat * 1.9, NoteHz(kBass[i / 2]), 0.40, -0.3);
  }
}

bool WriteOggVorbis(const std::string& path, const std::vector<float>& left, const std::vector<float>& right,
                    std::string* error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    *error = path + ": cannot be written";
    return false;
  }
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, 2, kRate, 0.3f) != 0) {
    vorbis_info_clear(&vi);
    *error = "the Vorbis encoder refused 44100 Hz stereo";
    return false;
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_comment_add_tag(&vc, "TITLE", "hoshi no michishirube (title)");
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 0x56534D31);  // a fixed serial: the same bytes every run
  auto write_page = [&](const ogg_page& page) {
    out.write(reinterpret_cast<const char*>(page.header), page.header_len);
    out.write(reinterpret_cast<const char*>(page.body), page.body_len);
  };
  ogg_packet header, comment, code;
  vorbis_analysis_headerout(&vd, &vc, &header, &comment, &code);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comment);
  ogg_stream_packetin(&os, &code);
  ogg_page page;
  while (ogg_stream_flush(&os, &page) != 0) write_page(page);

  const size_t total = left.size();
  size_t done = 0;
  bool eos = false;
  while (!eos) {
    const size_t n = std::min<size_t>(1024, total - done);
    if (n == 0) {
      vorbis_analysis_wrote(&vd, 0);
    } else {
      float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
      for (size_t i = 0; i < n; ++i) {
        buffer[0][i] = left[done + i];
        buffer[1][i] = right[done + i];
      }
      vorbis_analysis_wrote(&vd, static_cast<int>(n));
      done += n;
    }
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&vd, &packet)) {
        ogg_stream_packetin(&os, &packet);
        while (!eos && ogg_stream_pageout(&os, &page) != 0) {
          write_page(page);
          if (ogg_page_eos(&page)) eos = true;
        }
      }
    }
  }
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  if (!out.good()) {
    *error = path + ": write failed";
    return false;
  }
  return true;
}

void PutLE(std::vector<uint8_t>& b, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// 16-bit mono PCM in the plain 16-byte "fmt " form the engine reads.
bool WriteWave(const std::string& path, int rate, const std::vector<float>& samples, std::string* error) {
  std::vector<uint8_t> b;
  const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  PutLE(b, 36 + data, 4);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  PutLE(b, 16, 4);
  PutLE(b, 1, 2);
  PutLE(b, 1, 2);
  PutLE(b, static_cast<uint32_t>(rate), 4);
  PutLE(b, static_cast<uint32_t>(rate * 2), 4);
  PutLE(b, 2, 2);
  PutLE(b, 16, 2);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  PutLE(b, data, 4);
  for (float s : samples) PutLE(b, static_cast<uint16_t>(static_cast<int16_t>(std::lrint(std::clamp(s, -1.0f, 1.0f) * 32767))), 2);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  if (!out.good()) {
    *error = path + ": cannot be written";
    return false;
  }
  return true;
}

// A short blip for hovering and a brighter two-step tick for clicking.
std::vector<float> Effect(int rate, double length_s, double hz1, double hz2, double gain) {
  std::vector<float> s(static_cast<size_t>(length_s * rate));
  double phase = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const double hz = t < length_s / 2 ? hz1 : hz2;
    phase += 2 * kPi * hz / rate;
    const double env = std::min(1.0, t / 0.003) * std::exp(-5.0 * t / length_s);
    s[i] = static_cast<float>(gain * env * std::sin(phase));
  }
  return s;
}

}  // namespace

bool WriteDemoSounds(const std::filesystem::path& folder, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    *error = folder.string() + ": " + ec.message();
    return false;
  }
  std::vector<float> left, right;
  Tune(&left, &right);
  return WriteOggVorbis((folder / "title.ogg").string(), left, right, error) &&
         WriteWave((folder / "over.wav").string(), 22050, Effect(22050, 0.06, 1320, 1320, 0.35), error) &&
         WriteWave((folder / "click.wav").string(), 44100, Effect(44100, 0.12, 880, 1760, 0.45), error);
}

}  // namespace vm::tool
