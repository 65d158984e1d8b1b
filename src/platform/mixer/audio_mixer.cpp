/*
 * Mixes PCM buffers and callback streams into 16-bit stereo in software. Each buffer or stream
 * owns a voice and registers a raw pointer to it in a shared core under the core mutex, and
 * unregisters in its destructor; holding a shared_ptr to the core keeps it alive after the mixer
 * goes. render resamples every playing voice by linear interpolation from a 32.32 fixed-point
 * position, applies its gains, adds the running streams, then rounds and clamps. advance moves
 * positions and consumes streams the same way without producing output. Most buffer and stream
 * operations first run the before_access hook outside the lock.
 */
#include "platform/mixer/audio_mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

struct mixer_voice {
  audio_buffer_format format;
  std::vector<uint8_t> data;
  uint32_t frames = 0;
  // The high 32 bits are the frame index and the low 32 the fraction, so 1.5 frames is
  // 0x1'8000'0000.
  uint64_t position = 0;  // frames, 32.32 fixed point
  bool playing = false;
  bool looping = false;
  // Setters keep volume in −10000..0 and pan in −10000..10000 hundredths of a dB, and a frequency
  // of 0 means the format's rate.
  int32_t volume = 0, pan = 0;
  uint32_t frequency = 0;
  float gain_left = 1.0f, gain_right = 1.0f;

  // A positive pan cuts only the left side and a negative one only the right. Volume −600 with pan
  // 600 gives g ≈ 0.501, left ≈ 0.251 and right ≈ 0.501.
  void update_gains() {
    float g = audio_gain_from_hundredths_db(volume);
    // Pan attenuates one side only, as the original device did.
    gain_left = g * (pan > 0 ? audio_gain_from_hundredths_db(-pan) : 1.0f);
    gain_right = g * (pan < 0 ? audio_gain_from_hundredths_db(pan) : 1.0f);
  }

  // Sample of channel c at frame f, on the 16-bit scale.
  float sample(uint32_t f, int c) const {
    // block_align is the byte size of one frame across all channels.
    const uint8_t* p = data.data() + static_cast<size_t>(f) * format.block_align;
    switch (format.bits) {
      // Unsigned 8-bit samples are centred at 128 and scaled by 256: 0 maps to −32768 and 255 to
      // 32512.
      case 8: return static_cast<float>((static_cast<int>(p[c]) - 128) * 256);
      case 16: return static_cast<float>(static_cast<int16_t>(p[c * 2] | (p[c * 2 + 1] << 8)));
      case 24: {
        const uint8_t* s = p + c * 3;
        // Placing the three little-endian bytes in the top of an int32 takes the sign from s[2],
        // and dividing by 65536 returns to the 16-bit scale.
        int32_t v = static_cast<int32_t>((static_cast<uint32_t>(s[0]) << 8) | (static_cast<uint32_t>(s[1]) << 16) |
                                         (static_cast<uint32_t>(s[2]) << 24));
        return static_cast<float>(v) / 65536.0f;
      }
      // create_buffer admits only 32 bits here, read as little-endian signed integers and scaled
      // down by 65536.
      default: {
        const uint8_t* s = p + c * 4;
        int32_t v = static_cast<int32_t>(static_cast<uint32_t>(s[0]) | (static_cast<uint32_t>(s[1]) << 8) |
                                         (static_cast<uint32_t>(s[2]) << 16) | (static_cast<uint32_t>(s[3]) << 24));
        return static_cast<float>(v) / 65536.0f;
      }
    }
  }
};

// Unsigned 8-bit data is silent at its midpoint; the signed formats are silent at zero.
uint8_t silence_byte(const audio_buffer_format& f) { return f.bits == 8 ? 0x80 : 0x00; }

struct mixer_stream_voice {
  audio_stream_source source;
  // A new stream is paused, so its source is not called until set_paused(false).
  bool paused = true;
  float gain = 1.0f;
  uint64_t played = 0;  // frames the source gave
};

}  // namespace

// Linear amplitude is 10^(x/2000): −2000 gives 0.1, −10000 or less is silence, and 0 or more is
// unity.
float audio_gain_from_hundredths_db(int32_t hundredths_db) {
  if (hundredths_db <= -10000) return 0.0f;
  if (hundredths_db >= 0) return 1.0f;
  return static_cast<float>(std::pow(10.0, hundredths_db / 2000.0));
}

struct audio_mixer::core {
  mutable std::mutex mutex;
  int rate = 44100;
  std::vector<mixer_voice*> voices;
  std::vector<mixer_stream_voice*> streams;
  std::function<void()> before_access;
  // Kept between calls so each render reuses the storage instead of allocating.
  std::vector<float> accumulator;
  std::vector<int16_t> stream_scratch;

  // Pulls `frames` from every running stream; `acc` (stereo) gets them mixed
  // in when given, else they are only consumed.
  void pull_streams(float* acc, size_t frames) {
    for (mixer_stream_voice* s : streams) {
      if (s->paused || !s->source) continue;
      // Zeroing before each source means a short read leaves zeros, and clamping got to frames
      // stops a source that overstates its count from overrunning acc.
      stream_scratch.assign(frames * 2, 0);
      size_t got = std::min(frames, s->source(stream_scratch.data(), frames));
      s->played += got;
      if (!acc) continue;
      for (size_t i = 0; i < got * 2; ++i) acc[i] += static_cast<float>(stream_scratch[i]) * s->gain;
    }
  }

  // The hook is copied under the lock and run outside it, so it may call mixer methods that take
  // the mutex; callers must not hold the mutex here.
  void touch() {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> g(mutex);
      hook = before_access;
    }
    if (hook) hook();
  }
};

namespace {

class mixer_buffer final : public AudioBuffer {
 public:
  mixer_buffer(std::shared_ptr<audio_mixer::core> core, const audio_buffer_format& format, uint32_t frames)
      : core_(std::move(core)) {
    voice_.format = format;
    voice_.frames = frames;
    // Bytes are rounded down to whole frames: 1001 bytes of 16-bit stereo give 250 frames, so
    // size() is 1000.
    voice_.data.assign(static_cast<size_t>(frames) * format.block_align, silence_byte(format));
    std::lock_guard<std::mutex> g(core_->mutex);
    core_->voices.push_back(&voice_);
  }
  // Unregistering under the lock guarantees render never reads this voice after it is destroyed.
  ~mixer_buffer() override {
    std::lock_guard<std::mutex> g(core_->mutex);
    auto& v = core_->voices;
    v.erase(std::remove(v.begin(), v.end(), &voice_), v.end());
  }

  uint32_t size() const override { return static_cast<uint32_t>(voice_.data.size()); }

  bool get_cursors(uint32_t* play, uint32_t* write) override {
    core_->touch();
    std::lock_guard<std::mutex> g(core_->mutex);
    // Both cursors report the byte start of the current frame; there is no gap between them.
    uint32_t cursor = static_cast<uint32_t>(voice_.position >> 32) * voice_.format.block_align;
    if (play) *play = cursor;
    if (write) *write = cursor;
    return true;
  }

  bool write(uint32_t offset, const void* data, uint32_t length) override {
    return copy(offset, length, [&](size_t at, size_t from, size_t n) {
      std::memcpy(voice_.data.data() + at, static_cast<const uint8_t*>(data) + from, n);
    });
  }

  bool read(uint32_t offset, void* out, uint32_t length) override {
    return copy(offset, length, [&](size_t at, size_t from, size_t n) {
      std::memcpy(static_cast<uint8_t*>(out) + from, voice_.data.data() + at, n);
    });
  }

  // Position is not reset, so playback resumes where it stopped; a one-shot that ended replays
  // only its last frame.
  bool play(bool looping) override {
    core_->touch();
    std::lock_guard<std::mutex> g(core_->mutex);
    voice_.looping = looping;
    voice_.playing = true;
    return true;
  }

  bool stop() override {
    core_->touch();
    std::lock_guard<std::mutex> g(core_->mutex);
    voice_.playing = false;
    return true;
  }

  bool playing() const override {
    std::lock_guard<std::mutex> g(core_->mutex);
    return voice_.playing;
  }

  // Out-of-range values fail before the hook runs.
  bool set_volume(int32_t hundredths_db) override {
    if (hundredths_db < -10000 || hundredths_db > 0) return false;
    core_->touch();
    std::lock_guard<std::mutex> g(core_->mutex);
    voice_.volume = hundredths_db;
    voice_.update_gains();
    return true;
  }

  bool set_pan(int32_t hundredths_db) override {
    if (hundredths_db < -10000 || hundredths_db > 10000) return false;
    core_->touch();
    std::lock_guard<std::mutex> g(core_->mutex);
    voice_.pan = hundredths_db;
    voice_.update_gains();
    return true;
  }

  // Rate 0 restores the buffer's own format rate.
  bool set_frequency(uint32_t rate) override {
    if (rate != 0 && (rate < 100 || rate > max_device_sample_rate)) return false;
    core_->touch();
    std::lock_guard<std::mutex> g(core_->mutex);
    voice_.frequency = rate;
    return true;
  }

  int32_t volume() const override {
    std::lock_guard<std::mutex> g(core_->mutex);
    return voice_.volume;
  }
  int32_t pan() const override {
    std::lock_guard<std::mutex> g(core_->mutex);
    return voice_.pan;
  }
  uint32_t frequency() const override {
    std::lock_guard<std::mutex> g(core_->mutex);
    return voice_.frequency;
  }

 private:
  // The offset must lie inside the buffer and the length cannot exceed its size. A copy past the
  // end wraps to the start: with size 1000, offset 900 and length 300, it copies 100 bytes at 900,
  // then 200 at 0.
  template <class F>
  bool copy(uint32_t offset, uint32_t length, F&& part) {
    core_->touch();
    std::lock_guard<std::mutex> g(core_->mutex);
    size_t total = voice_.data.size();
    if (offset >= total || length > total) return false;
    size_t first = std::min<size_t>(length, total - offset);
    part(offset, 0, first);
    if (first < length) part(0, first, length - first);
    return true;
  }

  std::shared_ptr<audio_mixer::core> core_;
  mixer_voice voice_;
};

class mixer_stream final : public AudioStream {
 public:
  mixer_stream(std::shared_ptr<audio_mixer::core> core, audio_stream_source source) : core_(std::move(core)) {
    voice_.source = std::move(source);
    std::lock_guard<std::mutex> g(core_->mutex);
    core_->streams.push_back(&voice_);
  }
  ~mixer_stream() override {
    // After this the mixer never calls the source again.
    std::lock_guard<std::mutex> g(core_->mutex);
    auto& v = core_->streams;
    v.erase(std::remove(v.begin(), v.end(), &voice_), v.end());
  }
  uint64_t frames_played() override {
    core_->touch();
    std::lock_guard<std::mutex> g(core_->mutex);
    return voice_.played;
  }
  bool set_volume(int32_t hundredths_db) override {
    if (hundredths_db < -10000 || hundredths_db > 0) return false;
    core_->touch();
    std::lock_guard<std::mutex> g(core_->mutex);
    voice_.gain = audio_gain_from_hundredths_db(hundredths_db);
    return true;
  }
  void set_paused(bool paused) override {
    core_->touch();
    std::lock_guard<std::mutex> g(core_->mutex);
    voice_.paused = paused;
  }

 private:
  std::shared_ptr<audio_mixer::core> core_;
  mixer_stream_voice voice_;
};

}  // namespace

// A null source is rejected before the hook runs.
std::unique_ptr<AudioStream> audio_mixer::create_stream(audio_stream_source source) {
  if (!source) return nullptr;
  core_->touch();
  return std::make_unique<mixer_stream>(core_, std::move(source));
}

audio_mixer::audio_mixer(int output_rate) : core_(std::make_shared<core>()) { core_->rate = output_rate; }
audio_mixer::~audio_mixer() = default;

int audio_mixer::output_rate() const {
  std::lock_guard<std::mutex> g(core_->mutex);
  return core_->rate;
}

void audio_mixer::set_output_rate(int rate) {
  std::lock_guard<std::mutex> g(core_->mutex);
  // Non-positive rates are ignored.
  if (rate > 0) core_->rate = rate;
}

void audio_mixer::set_before_access(std::function<void()> hook) {
  std::lock_guard<std::mutex> g(core_->mutex);
  core_->before_access = std::move(hook);
}

// Accepts 1–2 channels, 8/16/24/32 bits, and a block_align that exactly equals channels*bits/8.
// The 2^26-frame cap keeps frames<<32 at or below 2^58.
std::unique_ptr<AudioBuffer> audio_mixer::create_buffer(const audio_buffer_format& format, uint32_t bytes) {
  if (format.channels < 1 || format.channels > 2) return nullptr;
  if (format.bits != 8 && format.bits != 16 && format.bits != 24 && format.bits != 32) return nullptr;
  if (format.block_align != format.channels * format.bits / 8) return nullptr;
  if (format.rate < 100 || format.rate > max_device_sample_rate) return nullptr;
  uint32_t frames = bytes / format.block_align;
  if (frames == 0 || frames > (1u << 26)) return nullptr;
  core_->touch();
  return std::make_unique<mixer_buffer>(core_, format, frames);
}

size_t audio_mixer::voice_count() const {
  std::lock_guard<std::mutex> g(core_->mutex);
  return core_->voices.size();
}

void audio_mixer::render(int16_t* out, size_t frames) {
  std::lock_guard<std::mutex> g(core_->mutex);
  std::vector<float>& acc = core_->accumulator;
  acc.assign(frames * 2, 0.0f);
  const uint64_t out_rate = static_cast<uint64_t>(core_->rate);
  for (mixer_voice* v : core_->voices) {
    if (!v->playing || v->frames == 0) continue;
    uint64_t rate = v->frequency ? v->frequency : v->format.rate;
    // Source frames per output frame, in 32.32: a 22050 Hz voice into 44100 Hz steps by
    // 0x8000'0000, half a frame.
    uint64_t step = (rate << 32) / out_rate;
    const uint64_t end = static_cast<uint64_t>(v->frames) << 32;
    const bool stereo = v->format.channels == 2;
    for (size_t i = 0; i < frames; ++i) {
      uint32_t f = static_cast<uint32_t>(v->position >> 32);
      float frac = static_cast<float>(static_cast<uint32_t>(v->position)) * (1.0f / 4294967296.0f);
      // The frame after the last is the first one again while looping, so a
      // loop point never steps; a one-shot buffer holds its last frame.
      uint32_t next = f + 1 < v->frames ? f + 1 : (v->looping ? 0 : f);
      float l0 = v->sample(f, 0), l1 = v->sample(next, 0);
      // At whole-frame positions the stored sample passes through unchanged.
      float l = frac == 0.0f ? l0 : l0 + (l1 - l0) * frac;
      // Mono feeds the same value to both sides before the per-side gains.
      float r = l;
      if (stereo) {
        float r0 = v->sample(f, 1), r1 = v->sample(next, 1);
        r = frac == 0.0f ? r0 : r0 + (r1 - r0) * frac;
      }
      acc[i * 2] += l * v->gain_left;
      acc[i * 2 + 1] += r * v->gain_right;
      v->position += step;
      if (v->position >= end) {
        if (v->looping) {
          v->position -= end;
          // The modulo covers a step larger than the whole buffer.
          if (v->position >= end) v->position %= end;
        } else {
          // A one-shot parks on its last frame and stops, so the rest of this output holds no
          // contribution from it.
          v->position = end - (1ull << 32);
          v->playing = false;
          break;
        }
      }
    }
  }
  // Streams are added after the voices and use only their own gain.
  core_->pull_streams(acc.data(), frames);
  for (size_t i = 0; i < frames * 2; ++i) {
    // Rounding to the nearest value and then clamping keeps loud mixes in the int16 range instead
    // of wrapping.
    float s = std::nearbyint(acc[i]);
    out[i] = static_cast<int16_t>(std::clamp(s, -32768.0f, 32767.0f));
  }
}

void audio_mixer::advance(size_t frames) {
  std::lock_guard<std::mutex> g(core_->mutex);
  // Streams are consumed all the same, so their clocks keep time.
  core_->pull_streams(nullptr, frames);
  const uint64_t out_rate = static_cast<uint64_t>(core_->rate);
  for (mixer_voice* v : core_->voices) {
    if (!v->playing || v->frames == 0) continue;
    uint64_t rate = v->frequency ? v->frequency : v->format.rate;
    uint64_t step = (rate << 32) / out_rate;
    const uint64_t end = static_cast<uint64_t>(v->frames) << 32;
    // A 128-bit sum keeps step*frames from overflowing: equal rates give step 2^32, which
    // overflows 64 bits after 2^32 frames.
    unsigned __int128 position = static_cast<unsigned __int128>(v->position) +
                                 static_cast<unsigned __int128>(step) * frames;
    if (position < end) {
      v->position = static_cast<uint64_t>(position);
    } else if (v->looping) {
      v->position = static_cast<uint64_t>(position % end);
    } else {
      // This matches render's end of a one-shot: parked on the last frame and stopped.
      v->position = end - (1ull << 32);
      v->playing = false;
    }
  }
}
