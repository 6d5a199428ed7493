// Sound benchmarks, one run:
//   16 Vorbis streams with volume and pan mixed for 10 s of audio, as a
//   fraction of real time (the mixer's own share and all of it), the
//   decode share against libvorbisfile's bare ov_read of the same files,
//   and the mixer callback's worst time for a 10 ms period;
//   the resampler: libsamplerate (the engine's sinc-fastest, and linear)
//   against SDL's own audio stream, 10 s of 22050 Hz stereo to 44100 Hz.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <stdlib.h>
#include <unistd.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/engine_state.h"
#include "core/lock_table.h"
#include "core/thread_table.h"
#include "sound/sound_mixer.h"
#include "sound/sound_stream.h"

namespace {

namespace fs = std::filesystem;
constexpr int kRate = 44100;
constexpr int kSeconds = 10;
// Sixteen streams over four files: each file is opened four times, by the mixer run and by the
// bare decoder alike, so both decode the same amount.
constexpr int kStreams = 16;
constexpr int kFiles = 4;

// Ten seconds of music-like stereo: chords of drifting partials and a little
// noise, so that the encoder has real work and the decoder too.
void EncodeFile(const std::string& path, int seed) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  vorbis_encode_init_vbr(&vi, 2, kRate, 0.4f);
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  // The second argument is the serial number of the logical Ogg stream, here 1 to 4 for seeds 0 to
  // 3.
  ogg_stream_init(&os, seed + 1);
  std::ofstream out(path, std::ios::binary);
  auto page_out = [&](const ogg_page& p) {
    out.write(reinterpret_cast<const char*>(p.header), p.header_len);
    out.write(reinterpret_cast<const char*>(p.body), p.body_len);
  };
  ogg_packet h, c, k;
  // Vorbis needs its three header packets ahead of any audio. Flushing them out, rather than
  // waiting for a full page, makes the audio start on a page of its own.
  vorbis_analysis_headerout(&vd, &vc, &h, &c, &k);
  ogg_stream_packetin(&os, &h);
  ogg_stream_packetin(&os, &c);
  ogg_stream_packetin(&os, &k);
  ogg_page page;
  while (ogg_stream_flush(&os, &page)) page_out(page);
  const int total = kRate * kSeconds;
  uint32_t noise = 12345u + static_cast<uint32_t>(seed);
  int done = 0;
  bool eos = false;
  while (!eos) {
    // The 441 000 frames go in as 430 blocks of 1024 and a last one of 680. After that n is 0.
    const int n = std::min(1024, total - done);
    if (n <= 0) {
      // Zero frames tell the encoder that the input has ended. It then marks its last packet,
      // which sets the end flag on the last page; the outer loop relies on that flag to stop.
      vorbis_analysis_wrote(&vd, 0);
    } else {
      float** buf = vorbis_analysis_buffer(&vd, n);
      for (int i = 0; i < n; ++i) {
        const double t = static_cast<double>(done + i) / kRate;
        double v = 0;
        // Five partials with weights 1/p sum to at most about 2.28. Scaled by 0.2 and joined by
        // noise of at most 0.025, a sample stays below 0.49 and cannot clip.
        for (int p = 1; p <= 5; ++p) v += std::sin(2 * M_PI * (110.0 * (seed + 2) * p + 3 * std::sin(t)) * t) / p;
        // A seeded generator instead of a random device gives the same noise, and so the same
        // decoding work, in every run. Bits 16 to 30 are mapped to the range -0.5 to just under
        // 0.5.
        noise = noise * 1103515245u + 12345u;
        const double r = ((noise >> 16) & 0x7FFF) / 32768.0 - 0.5;
        buf[0][i] = static_cast<float>(0.2 * v + 0.05 * r);
        buf[1][i] = static_cast<float>(0.2 * v * std::cos(t) + 0.05 * r);
      }
      vorbis_analysis_wrote(&vd, n);
      done += n;
    }
    // One submission can yield no block or several, so each stage is drained before more samples
    // go in: blocks to the bitrate manager, its packets to the Ogg stream, full pages to the file.
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      // The packet argument is null because the packets are fetched from the bitrate manager
      // below.
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet p;
      while (vorbis_bitrate_flushpacket(&vd, &p)) {
        ogg_stream_packetin(&os, &p);
        while (!eos && ogg_stream_pageout(&os, &page)) {
          page_out(page);
          eos = ogg_page_eos(&page) != 0;
        }
      }
    }
  }
  // The block and the analysis state go before the vorbis_info, which the analysis state refers
  // to.
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
}

// Prepares what both decoding benchmarks share: the encoded files and a running engine state. The
// working folder moves to the files because the streams are created by bare names such as "m0".
// The destructor moves back before deleting the folder.
struct Fixture {
  fs::path dir;
  fs::path previous;
  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "vmsound-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real folder name
    // afterwards.
    if (!mkdtemp(pattern.data())) std::abort();
    dir = pattern;
    for (int i = 0; i < kFiles; ++i) EncodeFile((dir / ("m" + std::to_string(i) + ".ogg")).string(), i);
    previous = fs::current_path();
    fs::current_path(dir);
    vm::ResetEngineStateAtStartup();
    vm::CreateLockTable();
    vm::SetEngineState(vm::kStateRunning);
  }
  ~Fixture() {
    fs::current_path(previous);
    fs::remove_all(dir);
  }
};

Fixture& Files() {
  // Built on the first call, which the benchmarks make before their timed loops, so encoding is
  // not measured. It is destroyed at program exit.
  static Fixture fixture;
  return fixture;
}

// CPU time of the whole process, so work done on other threads counts as well.
double ProcessSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// Figures of the mixing run, printed after the benchmarks.
struct MixFigures {
  // The first two are in seconds, worst_us in microseconds. mix_cpu is summed from steady_clock
  // spans around Mix, while process_cpu comes from ProcessSeconds.
  double process_cpu = 0, mix_cpu = 0, worst_us = 0;
} g_mix;
double g_bare_ov_read = 0;

void BM_Mix16VorbisStreams(benchmark::State& state) {
  Files();
  for (auto _ : state) {
    vm::SoundMixer& mixer = vm::SoundMixer::Get();
    // No audio device drives the mixer here: the loop below calls Mix itself, as fast as it can,
    // instead of waiting for real time.
    mixer.StartPulledByCaller();
    std::vector<std::shared_ptr<vm::SoundStream>> streams;
    for (int i = 0; i < kStreams; ++i) {
      std::string why;
      auto s = vm::SoundStream::Create(vm::SoundClass::kBgm, ("m" + std::to_string(i % kFiles)).c_str(), &why);
      if (!s) {
        state.SkipWithError(why.c_str());
        return;
      }
      vm::SoundChange volume, pan;
      // Volumes run from 300 to 900 and pans from -8000 to 7000 over the sixteen streams, so each
      // has its own gain and position.
      volume.target = 300 + 40 * i;
      pan.target = -8000 + 1000 * i;
      s->Change(vm::SoundProperty::kVolume, volume);
      s->Change(vm::SoundProperty::kPan, pan);
      streams.push_back(std::move(s));
    }
    for (auto& s : streams) s->Play();
    // 441 stereo frames are 10 ms at 44 100 Hz; 1000 such periods make up the ten seconds.
    std::vector<int16_t> chunk(441 * 2);
    double mix = 0, worst = 0;
    const double cpu0 = ProcessSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    for (int k = 0; k < kSeconds * 100; ++k) {
      const auto a = std::chrono::steady_clock::now();
      mixer.Mix(chunk.data(), 441);
      const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count();
      mix += us;
      worst = std::max(worst, us);
      // Kept outside the span timed for Mix but inside the CPU total, so that refilling counts as
      // decoding and not as the callback's work.
      mixer.AfterFill();  // the streams refill what was played
    }
    // Taken before the streams are closed, so teardown is left out of the figure.
    const double cpu = ProcessSeconds() - cpu0;
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count());
    for (auto& s : streams) s->Close();
    streams.clear();
    mixer.Stop();
    g_mix = {cpu, mix * 1e-6, worst};
    state.counters["mixer_share_of_real_time"] = mix * 1e-6 / kSeconds;
    state.counters["all_share_of_real_time"] = cpu / kSeconds;
    state.counters["worst_callback_us"] = worst;
  }
}
BENCHMARK(BM_Mix16VorbisStreams)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BareOvRead16(benchmark::State& state) {
  Files();
  for (auto _ : state) {
    std::vector<char> buffer(1 << 15);
    const double cpu0 = ProcessSeconds();
    for (int i = 0; i < kStreams; ++i) {
      OggVorbis_File vf;
      const std::string path = (Files().dir / ("m" + std::to_string(i % kFiles) + ".ogg")).string();
      if (ov_fopen(path.c_str(), &vf) != 0) {
        state.SkipWithError("ov_fopen");
        return;
      }
      int link = 0;
      // The arguments ask for little-endian, 16-bit, signed samples. Zero means the end of the
      // file and a negative value an error; both end the loop.
      while (ov_read(&vf, buffer.data(), static_cast<int>(buffer.size()), 0, 2, 1, &link) > 0) {
      }
      ov_clear(&vf);
    }
    g_bare_ov_read = ProcessSeconds() - cpu0;
    // The time reported for this benchmark is CPU time, opening and closing the files included, to
    // match the CPU figure it is compared with.
    state.SetIterationTime(g_bare_ov_read);
  }
}
BENCHMARK(BM_BareOvRead16)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// 10 s of 22050 Hz stereo floats, resampled to 44100 Hz in 1024-frame
// periods as the callback would.
std::vector<float> HalfRateInput() {
  std::vector<float> in(static_cast<size_t>(22050) * kSeconds * 2);
  for (size_t i = 0; i < in.size() / 2; ++i) {
    in[2 * i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 440.0 * i / 22050));
    in[2 * i + 1] = static_cast<float>(0.5 * std::sin(2 * M_PI * 660.0 * i / 22050));
  }
  return in;
}

void Libsamplerate(benchmark::State& state, int converter) {
  const std::vector<float> in = HalfRateInput();
  std::vector<float> out(2048 * 2);
  for (auto _ : state) {
    int error = 0;
    SRC_STATE* src = src_new(converter, 2, &error);
    size_t at = 0;
    while (at < in.size() / 2) {
      SRC_DATA d{};
      d.data_in = in.data() + 2 * at;
      // At ratio 2, 520 frames could give 1040, more than the 1024 the output takes. Input left
      // over is not lost: at advances only by the frames used, so the rest is offered again.
      d.input_frames = static_cast<long>(std::min<size_t>(520, in.size() / 2 - at));
      d.data_out = out.data();
      d.output_frames = 1024;
      d.src_ratio = 2.0;
      src_process(src, &d);
      at += static_cast<size_t>(d.input_frames_used);
      benchmark::DoNotOptimize(out.data());
      // Without this, a call that consumes nothing would repeat for ever.
      if (d.input_frames_used == 0) break;
    }
    src_delete(src);
  }
}
void BM_ResampleLibsamplerateSincFastest(benchmark::State& s) { Libsamplerate(s, SRC_SINC_FASTEST); }
void BM_ResampleLibsamplerateLinear(benchmark::State& s) { Libsamplerate(s, SRC_LINEAR); }
BENCHMARK(BM_ResampleLibsamplerateSincFastest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResampleLibsamplerateLinear)->Unit(benchmark::kMillisecond);

void BM_ResampleSdlAudioStream(benchmark::State& state) {
  const std::vector<float> in = HalfRateInput();
  std::vector<float> out(2048 * 2);
  for (auto _ : state) {
    SDL_AudioStream* stream = SDL_NewAudioStream(AUDIO_F32SYS, 2, 22050, AUDIO_F32SYS, 2, kRate);
    if (!stream) {
      state.SkipWithError(SDL_GetError());
      return;
    }
    // 512 frames at double the rate make about one 1024-frame period. What remains short of a full
    // period at the end is dropped with the stream.
    for (size_t at = 0; at < in.size() / 2; at += 512) {
      const size_t n = std::min<size_t>(512, in.size() / 2 - at);
      // SDL counts bytes: two channels of four-byte floats are 8 bytes a frame, so 512 frames are
      // 4096 bytes.
      SDL_AudioStreamPut(stream, in.data() + 2 * at, static_cast<int>(n * 8));
      while (SDL_AudioStreamAvailable(stream) >= 1024 * 8) SDL_AudioStreamGet(stream, out.data(), 1024 * 8);
      benchmark::DoNotOptimize(out.data());
    }
    SDL_FreeAudioStream(stream);
  }
}
BENCHMARK(BM_ResampleSdlAudioStream)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // The figures stay zero when a filter leaves the mixing run out, and then nothing is printed.
  // The bare decoder's figure is tested the same way below.
  if (g_mix.process_cpu > 0) {
    // Whatever the process spent outside Mix counts as decoding: 0.50 s in all with 0.12 s of
    // mixing leaves 0.38 s.
    const double decode = g_mix.process_cpu - g_mix.mix_cpu;
    std::printf("\n16 Vorbis streams, volume and pan, %d s of audio:\n", kSeconds);
    // Seconds of mixing over seconds of audio: 0.15 s for 10 s is 1.5 %, under the goal of 2 %.
    std::printf("  mixer callback            %6.2f %% of one core  (goal < 2 %%) %s\n", 100 * g_mix.mix_cpu / kSeconds,
                g_mix.mix_cpu / kSeconds < 0.02 ? "ok" : "ABOVE GOAL");
    std::printf("  everything (with decoding) %6.2f %% of one core\n", 100 * g_mix.process_cpu / kSeconds);
    if (g_bare_ov_read > 0) {
      std::printf("  decoding vs bare ov_read  %6.1f ms vs %6.1f ms  %.2fx  (goal <= 1.15x) %s\n", decode * 1e3,
                  g_bare_ov_read * 1e3, decode / g_bare_ov_read, decode / g_bare_ov_read <= 1.15 ? "ok" : "ABOVE GOAL");
    }
    std::printf("  worst callback for 10 ms  %6.0f us\n", g_mix.worst_us);
  }
  return 0;
}
