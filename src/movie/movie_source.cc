// The container and decoders through FFmpeg (libavformat, libavcodec,
// libswscale, libswresample) over the engine's own input, so that files
// and memory take the same road.
#include "movie/movie_source.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace vm {
namespace {

// Pulls a movie's bytes through a MovieInput, decodes them and gives out 32-bit pictures, plus
// 16-bit stereo sound when a sink is set. Open probes the container, picks the streams and builds
// the video decoder; the audio decoder and resampler are built when the first sink is set.
// NextFrame then alternates between asking the decoder for a frame and feeding it one more packet,
// passing audio packets met on the way to the sink. Everything works on one State without a lock,
// so calls on a source must not overlap. The end or a fatal error latches `ended`, which Seek
// alone clears.
constexpr int kIoBufferSize = 32 * 1024;
constexpr int kDefaultFrameMs = 33;
// Damaged packets in a row that the decoder may refuse before the stream
// counts as ended at the damage (single bad packets are concealed).
constexpr int kMaxBadPacketsInARow = 8;
// Probing a damaged file must not read it whole.
constexpr int64_t kProbeBytes = 4 * 1024 * 1024;

// Owns the handle it is given and closes it on destruction, so f must not be null; OpenMovieFile
// checks that before making one.
class FileInput final : public MovieInput {
 public:
  explicit FileInput(std::FILE* f) : f_(f) {}
  ~FileInput() override { std::fclose(f_); }
  int Read(uint8_t* buffer, int size) override {
    const size_t n = std::fread(buffer, 1, static_cast<size_t>(size), f_);
    // A short count alone is no error: bytes that arrived before a failure are still handed over,
    // and -1 is returned only when nothing was read and the error flag is set.
    if (n == 0 && std::ferror(f_)) return -1;
    return static_cast<int>(n);
  }
  int64_t Seek(int64_t offset, int whence) override {
    if (fseeko(f_, static_cast<off_t>(offset), whence) != 0) return -1;
    return static_cast<int64_t>(ftello(f_));
  }
  int64_t Size() override {
    // The size is measured by going to the end and back, so the read position FFmpeg relies on is
    // the same afterwards.
    const off_t here = ftello(f_);
    if (fseeko(f_, 0, SEEK_END) != 0) return -1;
    const off_t size = ftello(f_);
    fseeko(f_, here, SEEK_SET);
    return static_cast<int64_t>(size);
  }

 private:
  std::FILE* f_;
};

// Keeps 0 <= at_ <= size_ through every call, which is what makes the pointer arithmetic in Read
// valid. The bytes are borrowed, not copied.
class MemoryInput final : public MovieInput {
 public:
  MemoryInput(const uint8_t* data, size_t size) : data_(data), size_(static_cast<int64_t>(size)) {}
  int Read(uint8_t* buffer, int size) override {
    // Clamped to what is left: with 10 bytes and at_ at 8, a request for 4 gives 2, and the next
    // one gives 0, the end.
    const int64_t n = std::min<int64_t>(size, size_ - at_);
    if (n <= 0) return 0;
    std::memcpy(buffer, data_ + at_, static_cast<size_t>(n));
    at_ += n;
    return static_cast<int>(n);
  }
  int64_t Seek(int64_t offset, int whence) override {
    // Whatever is neither SEEK_SET nor SEEK_CUR counts from the end. For 100 bytes, SEEK_END with
    // -10 lands on 90 and with 0 on 100, where Read reports the end; with 1 it is refused and at_
    // stays where it was.
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? at_ : size_;
    const int64_t to = base + offset;
    if (to < 0 || to > size_) return -1;
    at_ = to;
    return at_;
  }
  int64_t Size() override { return size_; }

 private:
  const uint8_t* data_;
  int64_t size_;
  int64_t at_ = 0;
};

// FFmpeg's read callback. MovieInput says 0 at the end and -1 on error, while FFmpeg wants an
// explicit AVERROR_EOF and a negative error code, so both are translated here.
int ReadPacket(void* opaque, uint8_t* buffer, int size) {
  const int n = static_cast<MovieInput*>(opaque)->Read(buffer, size);
  if (n < 0) return AVERROR(EIO);
  return n == 0 ? AVERROR_EOF : n;
}

int64_t SeekInput(void* opaque, int64_t offset, int whence) {
  auto* input = static_cast<MovieInput*>(opaque);
  // AVSEEK_SIZE is a question about the length and must not move the position. AVSEEK_FORCE is
  // only a hint bit; it is stripped so that the input sees a plain SEEK_ value.
  if (whence & AVSEEK_SIZE) return input->Size();
  return input->Seek(offset, whence & ~AVSEEK_FORCE);
}

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

bool SideAllowed(int side) { return side >= 1 && side <= kMaxMovieSide; }

// FFmpeg's closing functions take the address of a pointer in order to null it. Here that is the
// deleter's own parameter; the unique_ptr has given up its copy by then.
struct FormatCloser {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct IoFreer {
  void operator()(AVIOContext* io) const {
    if (!io) return;
    // The buffer is freed through the context, not through the pointer Open allocated, because
    // FFmpeg may have replaced it meanwhile. avio_context_free does not free it, so this has to
    // come first.
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
struct ScaleFreer {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct ResampleFreer {
  void operator()(SwrContext* s) const { swr_free(&s); }
};

}  // namespace

std::unique_ptr<MovieInput> OpenMovieFile(const std::string& disk_path) {
  std::FILE* f = std::fopen(disk_path.c_str(), "rb");
  if (!f) return nullptr;
  return std::make_unique<FileInput>(f);
}

std::unique_ptr<MovieInput> MovieMemoryInput(const uint8_t* data, size_t size) {
  return std::make_unique<MemoryInput>(data, size);
}

// Members are destroyed in reverse order of declaration: input stands first and therefore outlives
// the I/O context and the demuxer that call into it. Moving a declaration changes the teardown.
struct MovieSource::State {
  std::unique_ptr<MovieInput> input;
  // Closed in this order: the format context before the I/O it reads.
  std::unique_ptr<AVIOContext, IoFreer> io;
  std::unique_ptr<AVFormatContext, FormatCloser> format;
  std::unique_ptr<AVCodecContext, CodecCloser> video;
  std::unique_ptr<AVCodecContext, CodecCloser> audio;
  std::unique_ptr<AVFrame, FrameFreer> frame;
  std::unique_ptr<AVPacket, PacketFreer> packet;
  std::unique_ptr<SwsContext, ScaleFreer> scale;
  std::unique_ptr<SwrContext, ResampleFreer> resample;
  int video_index = -1;
  int audio_index = -1;
  MovieLayout layout = MovieLayout::kOpaque;
  // The size of the whole coded frame, mask half included; out_width and out_height are the size
  // of the finished picture the caller receives.
  int video_width = 0, video_height = 0;
  int out_width = 0, out_height = 0;
  int64_t duration_ms = 0;
  int frame_ms = kDefaultFrameMs;
  AVRational time_base{1, 1000};
  // In time_base units; subtracted from each timestamp so that the movie's times count from 0 even
  // when the stream's do not.
  int64_t start_pts = 0;
  // What the scaler was made for; a change of the frames' size or format
  // mid-stream makes a new one.
  int scale_src_w = 0, scale_src_h = 0, scale_src_format = -1, scale_dst_w = 0, scale_dst_h = 0;
  bool source_has_alpha = false;
  std::vector<uint32_t> mask_scratch;  // alpha mode: the whole frame converted
  // Not owned: it must live until it is replaced, cleared or the source is destroyed.
  MovieAudioSink* sink = nullptr;
  std::vector<int16_t> audio_scratch;
  bool draining = false;  // the demuxer is done; the decoder gives out what it holds
  bool ended = false;
  int64_t skip_before_ms = -1;  // after a seek: frames that end before this are dropped
  // Time of the last frame decoded, dropped ones included; the base for guessing the time of a
  // frame without a timestamp. -1 means none yet.
  int64_t last_time_ms = -1;
  int bad_packets = 0;
  std::string damage;  // why the demuxer stopped before the end of the file

  // An odd height rounds down in alpha mode: 481 rows give a picture of 240.
  int picture_height() const { return layout == MovieLayout::kAlphaMask ? video_height / 2 : video_height; }
};

MovieSource::MovieSource(std::unique_ptr<State> state) : s_(std::move(state)) {}
// Defined here and not in the header, because destroying the unique_ptr needs the complete State.
MovieSource::~MovieSource() = default;

std::unique_ptr<MovieSource> MovieSource::Open(std::unique_ptr<MovieInput> input, MovieLayout layout,
                                               const std::string& name, std::string* why) {
  std::string scratch;
  if (!why) why = &scratch;
  // FFmpeg's own complaints about damaged input would go to stderr; the
  // engine says what matters in one line with --verbose.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  if (!input) {
    *why = "cannot be opened";
    return nullptr;
  }
  auto s = std::make_unique<State>();
  s->layout = layout;
  s->input = std::move(input);
  // It must come from av_malloc, since FFmpeg may reallocate or free it. Until the I/O context
  // exists it belongs to this function, hence the av_free below; afterwards IoFreer releases it.
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
  if (!buffer) {
    *why = "out of memory";
    return nullptr;
  }
  s->io.reset(avio_alloc_context(buffer, kIoBufferSize, 0, s->input.get(), ReadPacket, nullptr, SeekInput));
  if (!s->io) {
    av_free(buffer);
    *why = "out of memory";
    return nullptr;
  }
  AVFormatContext* format = avformat_alloc_context();
  if (!format) {
    *why = "out of memory";
    return nullptr;
  }
  format->pb = s->io.get();
  // Tells FFmpeg that pb is the caller's, so closing the format context leaves the I/O context for
  // IoFreer.
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  format->probesize = kProbeBytes;
  // On failure avformat_open_input frees the context itself.
  int r = avformat_open_input(&format, name.c_str(), nullptr, nullptr);
  if (r < 0) {
    *why = "is no movie this engine can read (" + AvError(r) + ")";
    return nullptr;
  }
  // Ownership is taken only after the open succeeded; taking it earlier would free the context
  // twice on failure.
  s->format.reset(format);
  r = avformat_find_stream_info(format, nullptr);
  if (r < 0) {
    *why = "has no readable streams (" + AvError(r) + ")";
    return nullptr;
  }
  const AVCodec* codec = nullptr;
  s->video_index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (s->video_index < 0 || !codec) {
    *why = s->video_index == AVERROR_DECODER_NOT_FOUND ? "has a video stream no decoder reads" : "has no video stream";
    return nullptr;
  }
  AVStream* stream = format->streams[s->video_index];
  const AVCodecParameters* par = stream->codecpar;
  // Checked before the decoder is opened and before a caller sizes buffers from these numbers.
  if (!SideAllowed(par->width) || !SideAllowed(par->height)) {
    *why = "has a video of " + std::to_string(par->width) + " x " + std::to_string(par->height) +
           " (at most " + std::to_string(kMaxMovieSide) + " a side)";
    return nullptr;
  }
  if (layout == MovieLayout::kAlphaMask && par->height < 2) {
    *why = "is too low for an alpha mask";
    return nullptr;
  }
  s->video.reset(avcodec_alloc_context3(codec));
  if (!s->video || avcodec_parameters_to_context(s->video.get(), par) < 0) {
    *why = "out of memory";
    return nullptr;
  }
  // One thread per movie: decoding runs on the movie's own thread, and a
  // frame then depends on nothing but the input.
  s->video->thread_count = 1;
  r = avcodec_open2(s->video.get(), codec, nullptr);
  if (r < 0) {
    *why = "has a video the decoder refuses (" + AvError(r) + ")";
    return nullptr;
  }
  s->video_width = par->width;
  s->video_height = par->height;
  s->out_width = s->video_width;
  s->out_height = s->picture_height();
  s->time_base = stream->time_base;
  // A zero or negative time base would break the later rescaling, so milliseconds stand in for it.
  if (s->time_base.num <= 0 || s->time_base.den <= 0) s->time_base = AVRational{1, 1000};
  s->start_pts = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
  AVRational rate = stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0 ? stream->avg_frame_rate
                                                                                     : stream->r_frame_rate;
  if (rate.num > 0 && rate.den > 0) {
    // Rounded to the nearest millisecond: 25/1 gives 40, 30000/1001 gives 33. A result outside 1
    // to 1000, such as 2000 for one frame in two seconds, leaves the default in place.
    const int64_t ms = av_rescale(1000, rate.den, rate.num);
    if (ms >= 1 && ms <= 1000) s->frame_ms = static_cast<int>(ms);
  }
  if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
    // The container counts in AV_TIME_BASE units, so 2500000 becomes 2500 ms. The video stream's
    // own duration is used only when the container has none; with neither it stays 0.
    s->duration_ms = av_rescale(format->duration, 1000, AV_TIME_BASE);
  } else if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
    s->duration_ms = av_rescale_q(stream->duration, s->time_base, AVRational{1, 1000});
  }
  s->frame.reset(av_frame_alloc());
  s->packet.reset(av_packet_alloc());
  if (!s->frame || !s->packet) {
    *why = "out of memory";
    return nullptr;
  }
  // Prefers an audio track related to the chosen video stream. No decoder is asked for here, so a
  // track found may still turn out undecodable in SetAudioSink.
  s->audio_index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, s->video_index, nullptr, 0);
  // Streams nobody reads are not even demuxed into packets.
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (static_cast<int>(i) != s->video_index && static_cast<int>(i) != s->audio_index)
      format->streams[i]->discard = AVDISCARD_ALL;
  }
  // Sound is off until SetAudioSink turns this stream's packets back on.
  if (s->audio_index >= 0) format->streams[s->audio_index]->discard = AVDISCARD_ALL;
  return std::unique_ptr<MovieSource>(new MovieSource(std::move(s)));
}

int MovieSource::picture_width() const { return s_->video_width; }
int MovieSource::picture_height() const { return s_->picture_height(); }
int MovieSource::video_width() const { return s_->video_width; }
int MovieSource::video_height() const { return s_->video_height; }
int64_t MovieSource::duration_ms() const { return s_->duration_ms; }
int MovieSource::frame_ms() const { return s_->frame_ms; }
bool MovieSource::has_audio() const { return s_->audio_index >= 0; }
int MovieSource::output_width() const { return s_->out_width; }
int MovieSource::output_height() const { return s_->out_height; }

// Takes effect with the next NextFrame, which notices the new size and remakes the scaler, so the
// caller's buffer has to match by then. In alpha mode the height is the picture's, without the
// mask half. A refused size leaves the old one.
bool MovieSource::SetOutputSize(int width, int height) {
  if (!SideAllowed(width) || !SideAllowed(height)) return false;
  s_->out_width = width;
  s_->out_height = height;
  return true;
}

bool MovieSource::SetAudioSink(MovieAudioSink* sink) {
  State& s = *s_;
  if (!sink) {
    // The decoder and resampler are kept, so that a later sink can be attached without building
    // them again.
    s.sink = nullptr;
    if (s.audio_index >= 0) s.format->streams[s.audio_index]->discard = AVDISCARD_ALL;
    return true;
  }
  if (s.audio_index < 0) return false;
  // Both objects are built in locals and moved into the state only once everything worked. A
  // failure thus leaves the state as it was, and a later call tries again.
  if (!s.audio) {
    AVStream* stream = s.format->streams[s.audio_index];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return false;
    std::unique_ptr<AVCodecContext, CodecCloser> audio(avcodec_alloc_context3(codec));
    if (!audio || avcodec_parameters_to_context(audio.get(), stream->codecpar) < 0) return false;
    audio->thread_count = 1;
    if (avcodec_open2(audio.get(), codec, nullptr) < 0) return false;
    if (audio->sample_rate <= 0 || audio->ch_layout.nb_channels <= 0) return false;
    // Whatever the track's rate, layout and sample format, the resampler gives interleaved 16-bit
    // stereo at kMovieAudioRate, which is why NextFrame passes it a single output plane.
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    SwrContext* swr = nullptr;
    if (swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16, kMovieAudioRate, &audio->ch_layout,
                            audio->sample_fmt, audio->sample_rate, 0, nullptr) < 0) {
      return false;
    }
    std::unique_ptr<SwrContext, ResampleFreer> resample(swr);
    if (swr_init(swr) < 0) return false;
    s.audio = std::move(audio);
    s.resample = std::move(resample);
  }
  s.sink = sink;
  s.format->streams[s.audio_index]->discard = AVDISCARD_DEFAULT;
  return true;
}

namespace {

// Whether a frame of this time is shown before `before` ends: it is dropped.
bool EndsBefore(int64_t time_ms, int frame_ms, int64_t before) { return before >= 0 && time_ms + frame_ms <= before; }

// The alpha-mask layout: the bottom half's green becomes the top half's
// alpha. Rows of width pixels, stride in pixels.
void FoldAlphaMask(const uint32_t* frame, int width, int height, uint32_t* out, int stride) {
  const int half = height / 2;
  for (int y = 0; y < half; ++y) {
    const uint32_t* colour = frame + static_cast<size_t>(y) * width;
    const uint32_t* mask = frame + static_cast<size_t>(y + half) * width;
    uint32_t* row = out + static_cast<size_t>(y) * stride;
    // Green sits in bits 8 to 15, and shifting by 16 puts it into the alpha byte: colour
    // 0xFF204060 with mask 0xFF008000 gives 0x80204060. The colour's own alpha is discarded.
    for (int x = 0; x < width; ++x) row[x] = (colour[x] & 0x00FFFFFFu) | ((mask[x] & 0x0000FF00u) << 16);
  }
}

}  // namespace

MovieSource::Result MovieSource::NextFrame(uint32_t* pixels, int stride, int64_t* time_ms, std::string* why) {
  State& s = *s_;
  std::string scratch;
  if (!why) why = &scratch;
  // An error is reported once: the call that meets it returns kError, and calls after it return
  // kEnd until a Seek.
  if (s.ended) return Result::kEnd;
  AVFrame* frame = s.frame.get();
  for (;;) {
    int r = avcodec_receive_frame(s.video.get(), frame);
    if (r == 0) {
      int64_t ts = frame->best_effort_timestamp;
      int64_t ms;
      if (ts == AV_NOPTS_VALUE) {
        // A frame without a timestamp is placed one frame time after the previous one: 120 after
        // 80 at 40 ms a frame, and 0 when it is the first.
        ms = s.last_time_ms < 0 ? 0 : s.last_time_ms + s.frame_ms;
      } else {
        // With a time base of 1/90000 and a start of 9000, timestamp 12600 is 3600 units in, or 40
        // ms.
        ms = av_rescale_q(ts - s.start_pts, s.time_base, AVRational{1, 1000});
      }
      if (ms < 0) ms = 0;
      s.last_time_ms = ms;
      // After a seek to 100 ms with 40 ms frames, the frame at 40 ends at 80 and is dropped, while
      // the one at 80 lasts until 120 and is the one returned. Frames without a size are passed
      // over too.
      if (EndsBefore(ms, s.frame_ms, s.skip_before_ms) || frame->width <= 0 || frame->height <= 0) {
        av_frame_unref(frame);
        continue;
      }
      // The first frame let through ends the skipping, so later ones are no longer compared with
      // the seek target.
      s.skip_before_ms = -1;
      if (!pixels) {
        av_frame_unref(frame);
        *time_ms = ms;
        return Result::kFrame;
      }
      const bool mask = s.layout == MovieLayout::kAlphaMask;
      // In the alpha layout the frame is scaled whole and folded after.
      const int dst_w = s.out_width, dst_h = mask ? s.out_height * 2 : s.out_height;
      // The scaler is kept from frame to frame and remade only when the source's size or format or
      // the target size differs from what it was built for.
      if (!s.scale || s.scale_src_w != frame->width || s.scale_src_h != frame->height ||
          s.scale_src_format != frame->format || s.scale_dst_w != dst_w || s.scale_dst_h != dst_h) {
        const bool same_size = frame->width == dst_w && frame->height == dst_h;
        // BGRA names the byte order in memory, which a little-endian 32-bit read sees as
        // 0xAARRGGBB. When the size stays the same only the format changes, so the cheap point
        // filter suffices.
        s.scale.reset(sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), dst_w,
                                     dst_h, AV_PIX_FMT_BGRA, same_size ? SWS_POINT : SWS_BILINEAR, nullptr, nullptr,
                                     nullptr));
        if (!s.scale) {
          av_frame_unref(frame);
          *why = "has frames of a form that cannot be converted";
          s.ended = true;
          return Result::kError;
        }
        s.scale_src_w = frame->width;
        s.scale_src_h = frame->height;
        s.scale_src_format = frame->format;
        s.scale_dst_w = dst_w;
        s.scale_dst_h = dst_h;
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
        s.source_has_alpha = desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
        // Sized with the spare room the converter may write into. The scaler is remade whenever
        // the target size changes, so the buffer always fits the current one.
        if (mask) s.mask_scratch.assign(MovieFrameBufferPixels(dst_w, dst_h), 0);
      }
      uint32_t* target = mask ? s.mask_scratch.data() : pixels;
      const int target_stride = mask ? dst_w : stride;
      uint8_t* planes[4] = {reinterpret_cast<uint8_t*>(target), nullptr, nullptr, nullptr};
      // sws_scale counts rows in bytes, the callers in pixels of 4 bytes.
      int strides[4] = {target_stride * 4, 0, 0, 0};
      sws_scale(s.scale.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
      av_frame_unref(frame);
      if (mask) {
        FoldAlphaMask(s.mask_scratch.data(), dst_w, dst_h, pixels, stride);
      } else if (s.source_has_alpha) {
        // The movie's own alpha is not the picture's: normal mode is opaque.
        for (int y = 0; y < dst_h; ++y) {
          uint32_t* row = pixels + static_cast<size_t>(y) * stride;
          for (int x = 0; x < dst_w; ++x) row[x] |= 0xFF000000u;
        }
      }
      *time_ms = ms;
      return Result::kFrame;
    }
    if (r == AVERROR_EOF) {
      s.ended = true;
      // Damage the demuxer met earlier is reported only now, after the frames the decoder still
      // held have been given out.
      if (s.damage.empty()) return Result::kEnd;
      *why = s.damage;
      return Result::kError;
    }
    // EAGAIN merely means that the decoder wants another packet; any other code is final.
    if (r != AVERROR(EAGAIN)) {
      *why = "stops with a decoder error (" + AvError(r) + ")";
      s.ended = true;
      return Result::kError;
    }
    if (s.draining) {
      // A decoder that neither gives frames nor ends: nothing more comes.
      s.ended = true;
      if (s.damage.empty()) return Result::kEnd;
      *why = s.damage;
      return Result::kError;
    }
    r = av_read_frame(s.format.get(), s.packet.get());
    if (r < 0) {
      // The end of the file, or damage the demuxer cannot get past: the
      // decoder gives out the frames it holds.
      if (r != AVERROR_EOF) s.damage = "is damaged (" + AvError(r) + ")";
      // A null packet switches the decoder to giving out its remaining frames. With draining set,
      // the loop does not read from the demuxer again.
      avcodec_send_packet(s.video.get(), nullptr);
      s.draining = true;
      continue;
    }
    AVPacket* packet = s.packet.get();
    if (packet->stream_index == s.video_index) {
      r = avcodec_send_packet(s.video.get(), packet);
      av_packet_unref(packet);
      if (r < 0 && r != AVERROR(EAGAIN)) {
        // Seven refused packets in a row are skipped and the eighth ends the movie; one accepted
        // packet starts the count anew.
        if (++s.bad_packets >= kMaxBadPacketsInARow) {
          *why = "is damaged (" + AvError(r) + ")";
          s.ended = true;
          return Result::kError;
        }
      } else {
        s.bad_packets = 0;
      }
    } else if (packet->stream_index == s.audio_index && s.sink && s.audio) {
      // An audio packet the decoder refuses is simply skipped, so damaged sound does not stop the
      // picture.
      if (avcodec_send_packet(s.audio.get(), packet) >= 0) {
        // The video frame object can be reused here: the video decoder has just asked for input,
        // and each path above releases the frame before the loop goes round.
        while (avcodec_receive_frame(s.audio.get(), frame) == 0) {
          // An upper bound that includes samples the resampler still holds. The buffer is sized
          // for it, but only the n frames really converted go to the sink.
          const int out = swr_get_out_samples(s.resample.get(), frame->nb_samples);
          if (out > 0) {
            s.audio_scratch.resize(static_cast<size_t>(out) * kMovieAudioChannels);
            uint8_t* outs[1] = {reinterpret_cast<uint8_t*>(s.audio_scratch.data())};
            const int n = swr_convert(s.resample.get(), outs, out, const_cast<const uint8_t**>(frame->extended_data),
                                      frame->nb_samples);
            if (n > 0) s.sink->Write(s.audio_scratch.data(), n);
          }
          av_frame_unref(frame);
        }
      }
      av_packet_unref(packet);
    } else {
      av_packet_unref(packet);
    }
  }
}

bool MovieSource::Seek(int64_t ms) {
  State& s = *s_;
  if (ms < 0) ms = 0;
  // The reverse of the conversion in NextFrame: 500 ms at 1/90000 with a start of 9000 becomes
  // 54000.
  const int64_t ts = s.start_pts + av_rescale_q(ms, AVRational{1, 1000}, s.time_base);
  // BACKWARD lands at or before the target, on a point where decoding can begin; NextFrame then
  // drops the frames in between.
  int r = av_seek_frame(s.format.get(), s.video_index, ts, AVSEEK_FLAG_BACKWARD);
  // Going back to the start, as a looping movie does, can still work by byte position when the
  // container cannot seek by time.
  if (r < 0 && ms == 0) r = av_seek_frame(s.format.get(), -1, 0, AVSEEK_FLAG_BYTE);
  if (r < 0) return false;
  // The decoders must forget the frames of the old place, and flushing also takes them out of
  // draining, without which they would accept no packets.
  avcodec_flush_buffers(s.video.get());
  if (s.audio) avcodec_flush_buffers(s.audio.get());
  // Initialising again discards samples buffered from before the seek, which would otherwise be
  // heard at the new position.
  if (s.resample) swr_init(s.resample.get());
  s.draining = false;
  s.ended = false;
  s.bad_packets = 0;
  s.damage.clear();
  s.last_time_ms = -1;
  s.skip_before_ms = ms > 0 ? ms : -1;
  return true;
}

}  // namespace vm
