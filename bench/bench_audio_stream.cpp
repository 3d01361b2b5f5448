// The device sink fed as the card feeds it: 2 ms chunks paced by the
// clock at the card's rate. Reports the worst latency from the card to
// the device and the underruns seen. Run with a real audio driver (for
// example SDL_AUDIODRIVER=pulseaudio under a desktop session); the dummy
// driver gives the figures of SDL's own pacing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "host/audio.h"
#include "platform/dsp_rate.h"

namespace {

void BM_DeviceStream(benchmark::State& state) {
    const double rate = brimvale::dsp_playback_rate(std::uint8_t(state.range(0)));
    const double seconds = 3.0;
    for (auto _ : state) {
        host::AudioOptions options;
        std::string message;
        auto sink = host::open_audio(options, &message);
        if (!message.empty()) {
            state.SkipWithError(message.c_str());
            return;
        }
        const std::size_t chunk = std::size_t(rate * 0.002);
        std::vector<std::uint8_t> bytes(chunk);
        const auto start = std::chrono::steady_clock::now();
        std::uint64_t sent = 0;
        double phase = 0;
        while (sent < std::uint64_t(rate * seconds)) {
            for (auto& b : bytes) {
                b = std::uint8_t(128 + 100 * std::sin(phase));
                phase += 2 * M_PI * 440 / rate;
            }
            sink->play(bytes.data(), bytes.size(), rate);
            sent += bytes.size();
            std::this_thread::sleep_until(start + std::chrono::nanoseconds(std::int64_t(double(sent) * 1e9 / rate)));
        }
        const host::AudioStats stats = host::audio_stats();
        state.counters["device_rate"] = stats.device_rate;
        state.counters["device_buffer"] = stats.device_buffer;
        state.counters["underruns"] = double(stats.underruns);
        state.counters["dropped"] = double(stats.dropped);
        state.counters["max_latency_ms"] = stats.max_latency_ms;
        state.counters["resampler_delay_ms"] = stats.resampler_delay_ms;
    }
}
BENCHMARK(BM_DeviceStream)->Arg(131)->Arg(194)->Arg(209)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
