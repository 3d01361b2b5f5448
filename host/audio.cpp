#include "host/audio.h"

#include <SDL.h>
#include <fcntl.h>
#include <soxr.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/capture/output_file.h"
#include "host/quiet.h"
#include "host/capture/wav_capture.h"

namespace host {

namespace {

// Device parameters: a small callback buffer keeps the latency down.
constexpr int kWantedRate = 48000;
constexpr int kDeviceBuffer = 256;
// The callback starts taking from the ring once it holds this much (ms of
// device time). It covers the resampler's bursts (up to about 10 ms), the
// device's timing jitter, and the few milliseconds by which the next
// transfer can start late when the demo holds interrupts off.
constexpr double kPrefillMs = 30.0;
// The ring's low mark is held near kKeepMs: when the lowest fill after a
// callback over a window of callbacks stays above kSlackMs (a device that
// started late, clock drift between the machine and the device), the
// excess is dropped. kKeepMs is the margin against a late transfer.
constexpr double kSlackMs = 20.0;
constexpr double kKeepMs = 15.0;
constexpr int kWindowCallbacks = 48;  // about a quarter of a second
// A ring above this (a stalled device, a raised --speed) goes straight
// back to the prefill.
constexpr double kCeilingMs = 50.0;
// A dry ring counts as an underrun only while the card is playing: it has
// delivered bytes within this long.
constexpr std::int64_t kPlayingWindowNs = 5'000'000;

struct SharedStats {
    std::atomic<int> device_rate{0};
    std::atomic<int> device_buffer{0};
    std::atomic<std::uint64_t> callbacks{0};
    std::atomic<std::uint64_t> underruns{0};
    std::atomic<std::uint64_t> dropped{0};
    std::atomic<double> max_latency_ms{0};
    std::atomic<double> resampler_delay_ms{0};
    void clear() {
        device_rate = 0;
        device_buffer = 0;
        callbacks = 0;
        underruns = 0;
        dropped = 0;
        max_latency_ms = 0;
        resampler_delay_ms = 0;
    }
} stats;

class NullSink final : public machine::AudioSink {
public:
    void play(const std::uint8_t*, std::size_t, double) override {}
    bool wants_bytes() const override { return false; }
};

// Single producer (the machine's event thread), single consumer (SDL's audio
// thread); capacity is a power of two.
class SampleRing {
public:
    explicit SampleRing(std::size_t capacity) : data_(capacity), mask_(capacity - 1) {}
    std::size_t size() const { return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_acquire); }
    std::size_t capacity() const { return data_.size(); }
    // Producer: stores what fits, returns how many.
    std::size_t push(const float* in, std::size_t n) {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        const std::size_t tail = tail_.load(std::memory_order_acquire);
        n = std::min(n, data_.size() - (head - tail));
        for (std::size_t i = 0; i < n; ++i) data_[(head + i) & mask_] = in[i];
        head_.store(head + n, std::memory_order_release);
        return n;
    }
    // Consumer.
    std::size_t pop(float* out, std::size_t n) {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        const std::size_t head = head_.load(std::memory_order_acquire);
        n = std::min(n, head - tail);
        for (std::size_t i = 0; i < n; ++i) out[i] = data_[(tail + i) & mask_];
        tail_.store(tail + n, std::memory_order_release);
        return n;
    }
    void skip(std::size_t n) {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        const std::size_t head = head_.load(std::memory_order_acquire);
        tail_.store(tail + std::min(n, head - tail), std::memory_order_release);
    }

private:
    std::vector<float> data_;
    std::size_t mask_;
    std::atomic<std::size_t> head_{0};
    std::atomic<std::size_t> tail_{0};
};

class DeviceSink final : public machine::AudioSink {
public:
    DeviceSink() : ring_(16384) {}

    ~DeviceSink() override {
        Quiet quiet;
        if (device_) SDL_CloseAudioDevice(device_);
        if (sdl_audio_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        if (resampler_) soxr_delete(resampler_);
    }

    bool open(std::string* error) {
        Quiet quiet;  // the drivers' own notes; our one line follows
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            *error = SDL_GetError();
            return false;
        }
        sdl_audio_ = true;
        SDL_AudioSpec want{};
        want.freq = kWantedRate;
        want.format = AUDIO_F32SYS;
        want.channels = 1;
        want.samples = kDeviceBuffer;
        want.callback = &DeviceSink::callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
        if (device_ == 0) {
            *error = SDL_GetError();
            return false;
        }
        device_rate_ = have.freq;
        device_buffer_ = have.samples;
        prefill_ = samples(kPrefillMs);
        slack_ = samples(kSlackMs);
        keep_ = samples(kKeepMs);
        ceiling_ = samples(kCeilingMs);
        stats.device_rate = device_rate_;
        stats.device_buffer = device_buffer_;
        SDL_PauseAudioDevice(device_, 0);
        return true;
    }

    // Card thread.
    void play(const std::uint8_t* bytes, std::size_t count, double rate_hz) override {
        if (rate_hz != input_rate_ || !resampler_) {
            if (!make_resampler(rate_hz)) return;
        }
        while (count > 0) {
            const std::size_t n = std::min(count, kChunk);
            for (std::size_t i = 0; i < n; ++i) input_[i] = (float(bytes[i]) - 128.0f) / 128.0f;
            std::size_t used = 0;
            std::size_t made = 0;
            soxr_process(resampler_, input_, n, &used, output_, kOutput, &made);
            const double delay_ms = soxr_delay(resampler_) * 1000.0 / device_rate_;
            resampler_delay_ms_.store(delay_ms, std::memory_order_relaxed);
            if (delay_ms > stats.resampler_delay_ms.load()) stats.resampler_delay_ms = delay_ms;
            const std::size_t stored = ring_.push(output_, made);
            if (stored < made) stats.dropped += made - stored;
            bytes += n;
            count -= n;
        }
        last_play_ns_.store(machine::Clock::host_now(), std::memory_order_release);
    }

private:
    static constexpr std::size_t kChunk = 256;
    static constexpr std::size_t kOutput = 256 * 8;  // room for the largest ratio (8000 -> 48000+)

    bool make_resampler(double rate_hz) {
        if (resampler_) soxr_delete(resampler_);
        resampler_ = nullptr;
        // libsoxr's filters work in blocks and hand their output over in
        // bursts, which the ring must cover: at the card's 16 and 21 kHz the
        // low-quality sinc with the smallest blocks keeps that near 10 ms;
        // from 8 kHz (six output samples per input) its bursts and delay
        // pass 40 ms, so there the quick cubic interpolator streams sample
        // by sample instead.
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(rate_hz >= 12000 ? SOXR_LQ : SOXR_QQ, 0);
        soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        runtime.log2_min_dft_size = 8;
        soxr_error_t error = nullptr;
        resampler_ = soxr_create(rate_hz, double(device_rate_), 1, &error, &io, &quality, &runtime);
        if (error) {
            resampler_ = nullptr;
            return false;
        }
        input_rate_ = rate_hz;
        return true;
    }

    static void callback(void* userdata, Uint8* stream, int len) {
        static_cast<DeviceSink*>(userdata)->fill(reinterpret_cast<float*>(stream), std::size_t(len) / sizeof(float));
    }

    std::size_t samples(double ms) const { return std::size_t(ms * device_rate_ / 1000); }

    // SDL's audio thread.
    void fill(float* out, std::size_t n) {
        stats.callbacks += 1;
        std::size_t have = ring_.size();
        if (prebuffering_) {
            if (have < prefill_) {
                std::fill(out, out + n, 0.0f);
                return;
            }
            prebuffering_ = false;
            window_count_ = 0;
            window_low_ = SIZE_MAX;
        }
        if (have > ceiling_) {
            ring_.skip(have - prefill_);
            stats.dropped += have - prefill_;
            have = prefill_;
        }
        const double latency_ms =
            double(have + std::size_t(device_buffer_)) * 1000.0 / device_rate_ + resampler_delay_ms_.load();
        if (latency_ms > stats.max_latency_ms.load()) stats.max_latency_ms = latency_ms;
        const std::size_t got = ring_.pop(out, n);
        if (got < n) {
            std::fill(out + got, out + n, 0.0f);
            if (machine::Clock::host_now() - last_play_ns_.load(std::memory_order_acquire) < kPlayingWindowNs) stats.underruns += 1;
            prebuffering_ = true;
            return;
        }
        window_low_ = std::min(window_low_, have - got);
        if (++window_count_ == kWindowCallbacks) {
            if (window_low_ > slack_) {
                ring_.skip(window_low_ - keep_);
                stats.dropped += window_low_ - keep_;
            }
            window_count_ = 0;
            window_low_ = SIZE_MAX;
        }
    }

    SampleRing ring_;
    bool sdl_audio_ = false;
    SDL_AudioDeviceID device_ = 0;
    int device_rate_ = kWantedRate;
    int device_buffer_ = kDeviceBuffer;
    std::size_t prefill_ = 0;
    std::size_t slack_ = 0;
    std::size_t keep_ = 0;
    std::size_t ceiling_ = 0;
    // Audio thread only.
    bool prebuffering_ = true;
    int window_count_ = 0;
    std::size_t window_low_ = SIZE_MAX;
    std::atomic<double> resampler_delay_ms_{0};
    std::atomic<std::int64_t> last_play_ns_{0};

    soxr_t resampler_ = nullptr;  // event thread only
    double input_rate_ = 0;
    float input_[kChunk];
    float output_[kOutput];
};


}  // namespace

std::unique_ptr<machine::AudioSink> open_audio(const AudioOptions& options, std::string* message) {
    stats.clear();
    std::unique_ptr<OutputFile> capture;
    if (!options.capture_path.empty()) {
        std::string error;
        capture = OutputFile::create(options.capture_path, OutputFile::Kind::stream_allowed, &error);
        if (!capture) {
            if (message) *message = error;
            return nullptr;
        }
    }

    std::unique_ptr<machine::AudioSink> sink;
    if (options.headless) {
        sink = std::make_unique<NullSink>();
    } else {
        auto device = std::make_unique<DeviceSink>();
        std::string error;
        if (device->open(&error)) {
            sink = std::move(device);
        } else {
            device.reset();
            stats.clear();
            if (message) *message = "no audio device: " + error + "; playing silently";
            sink = std::make_unique<NullSink>();
        }
    }
    if (capture) sink = capture_into(std::move(capture), std::move(sink));
    return sink;
}

AudioStats audio_stats() {
    AudioStats s;
    s.device_rate = stats.device_rate;
    s.device_buffer = stats.device_buffer;
    s.callbacks = stats.callbacks;
    s.underruns = stats.underruns;
    s.dropped = stats.dropped;
    s.max_latency_ms = stats.max_latency_ms;
    s.resampler_delay_ms = stats.resampler_delay_ms;
    return s;
}

}  // namespace host
