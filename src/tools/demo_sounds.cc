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

// Tunes loop: a note that rings past the end of the loop goes on at its
// start, so that the seam cannot be heard.
void AddSample(std::vector<float>& left, std::vector<float>& right, size_t at, double v, double pan) {
  at %= left.size();
  left[at] += static_cast<float>(v * (1 - pan) * 0.5);
  right[at] += static_cast<float>(v * (1 + pan) * 0.5);
}

// A plucked tone: sine with a touch of its octave, fast attack, slow decay.
void AddNote(std::vector<float>& left, std::vector<float>& right, double start_s, double length_s, double hz,
             double gain, double pan) {
  const size_t from = static_cast<size_t>(start_s * kRate);
  const size_t n = static_cast<size_t>(length_s * kRate);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double attack = std::min(1.0, t / 0.008);
    const double release = std::min(1.0, (length_s - t) / 0.03);
    const double env = attack * release * std::exp(-3.0 * t / length_s);
    const double v = gain * env * (std::sin(2 * kPi * hz * t) + 0.25 * std::sin(4 * kPi * hz * t));
    AddSample(left, right, from + i, v, pan);
  }
}

// A soft pad: slow swell and fade, a few detuned partials.
void AddPad(std::vector<float>& left, std::vector<float>& right, double start_s, double length_s, double hz,
            double gain, double pan) {
  const size_t from = static_cast<size_t>(start_s * kRate);
  const size_t n = static_cast<size_t>(length_s * kRate);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double env = std::sin(kPi * t / length_s);
    const double v = gain * env * env *
                     (std::sin(2 * kPi * hz * t) + 0.5 * std::sin(2 * kPi * hz * 1.003 * t + 1) +
                      0.2 * std::sin(4 * kPi * hz * t));
    AddSample(left, right, from + i, v, pan);
  }
}

// The quiet scene theme: 32 beats at 80 per minute, a pad under a music-box
// arpeggio, soft enough to read over.
void Calm(std::vector<float>* left, std::vector<float>* right) {
  const double beat = 0.75;
  const int beats = 32;
  left->assign(static_cast<size_t>(beats * beat * kRate), 0.0f);
  right->assign(left->size(), 0.0f);
  // Chords of four bars (semitones from A4): F, C, D minor, B flat.
  static const int kChords[4][3] = {{-16, -12, -9}, {-21, -17, -14}, {-19, -16, -12}, {-23, -19, -16}};
  static const int kArp[8] = {0, 1, 2, 1, 0, 2, 1, 2};
  for (int bar = 0; bar < 4; ++bar) {
    for (int k = 0; k < 3; ++k)
      AddPad(*left, *right, bar * 8 * beat, 8 * beat * 1.15, NoteHz(kChords[bar][k]), 0.10, (k - 1) * 0.4);
    for (int i = 0; i < 8; ++i)
      AddNote(*left, *right, (bar * 8 + i) * beat, beat * 2.5, NoteHz(kChords[bar][kArp[i]] + 24), 0.16,
              i % 2 ? 0.35 : -0.35);
  }
}

// The tense cue: 8 seconds of low drone, a slow heartbeat and a trembling
// high second.
void Tense(std::vector<float>* left, std::vector<float>* right) {
  const double length = 8.0;
  left->assign(static_cast<size_t>(length * kRate), 0.0f);
  right->assign(left->size(), 0.0f);
  const size_t n = left->size();
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    // Whole cycles over the loop for every partial keep the seam silent.
    const double drone = 0.16 * std::sin(2 * kPi * 55 * t) + 0.10 * std::sin(2 * kPi * 58.25 * t) +
                         0.05 * std::sin(2 * kPi * 110 * t);
    const double tremble = 0.035 * (0.6 + 0.4 * std::sin(2 * kPi * 6 * t)) *
                           (std::sin(2 * kPi * 880 * t) + std::sin(2 * kPi * 932.25 * t)) *
                           (0.5 - 0.5 * std::cos(2 * kPi * t / length));
    (*left)[i] += static_cast<float>(drone + tremble * 0.7);
    (*right)[i] += static_cast<float>(drone * 0.9 + tremble);
  }
  for (int b = 0; b < 8; ++b) {
    for (double offset : {0.0, 0.28}) {
      const size_t from = static_cast<size_t>((b + offset) * kRate);
      for (size_t i = 0; i < static_cast<size_t>(0.25 * kRate); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double v = (offset == 0 ? 0.45 : 0.3) * std::exp(-t / 0.05) * std::sin(2 * kPi * (48 + 40 * std::exp(-t / 0.03)) * t);
        AddSample(*left, *right, from + i, v, 0);
      }
    }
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

}  // namespace

bool WriteOggVorbis(const std::string& path, int channels, int rate, const std::vector<float>& left,
                    const std::vector<float>& right, const char* title, std::string* error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    *error = path + ": cannot be written";
    return false;
  }
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, channels, rate, 0.3f) != 0) {
    vorbis_info_clear(&vi);
    *error = "the Vorbis encoder refused " + std::to_string(rate) + " Hz in " + std::to_string(channels) + " channels";
    return false;
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_comment_add_tag(&vc, "TITLE", title);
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
        if (channels > 1) buffer[1][i] = right[done + i];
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

namespace {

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

// A page turning: a short swish of soft noise (a fixed generator, so the
// same bytes every run).
std::vector<float> PageTurn(int rate) {
  std::vector<float> s(static_cast<size_t>(0.16 * rate));
  uint32_t seed = 0x2545F491u;
  double low = 0, band = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    const double noise = (seed >> 8) / double(1 << 24) * 2 - 1;
    const double t = static_cast<double>(i) / rate;
    // A state-variable filter whose centre sweeps down: the paper's swish.
    const double f = 2 * std::sin(kPi * (3000 - 12000 * t) / rate);
    low += f * band;
    band += f * (noise - low - band * 0.7);
    const double env = std::min(1.0, t / 0.02) * std::exp(-t / 0.045);
    s[i] = static_cast<float>(0.5 * env * band);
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
  std::vector<float> left, right, calm_left, calm_right, tense_left, tense_right;
  Tune(&left, &right);
  Calm(&calm_left, &calm_right);
  Tense(&tense_left, &tense_right);
  return WriteOggVorbis((folder / "title.ogg").string(), 2, kRate, left, right, "hoshi no michishirube (title)", error) &&
         WriteOggVorbis((folder / "calm.ogg").string(), 2, kRate, calm_left, calm_right, "hoshi no michishirube (calm)",
                        error) &&
         WriteOggVorbis((folder / "tense.ogg").string(), 2, kRate, tense_left, tense_right,
                        "hoshi no michishirube (tense)", error) &&
         WriteWave((folder / "page.wav").string(), 22050, PageTurn(22050), error) &&
         WriteWave((folder / "over.wav").string(), 22050, Effect(22050, 0.06, 1320, 1320, 0.35), error) &&
         WriteWave((folder / "click.wav").string(), 44100, Effect(44100, 0.12, 880, 1760, 0.45), error);
}

}  // namespace vm::tool
