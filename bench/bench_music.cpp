// Mixer throughput per sample kind, and render rate of the shared XM files
// beside libxmp's at its closest setting (21000 Hz, mono, 8-bit, nearest).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

#include "music/block_scheme.h"
#include "music/mixer.h"
#include "music/player.h"
#include "music/xm.h"
#include "platform/dsp_rate.h"

#ifdef BRIMVALE_HAVE_LIBXMP
#include <xmp.h>
#endif

namespace {

using namespace brimvale;

// Low notes step below one value a sample; high ones, as a tune's top
// octaves play them, four to eight.
void mix_kind(benchmark::State& state, std::uint8_t type, MixKernel kernel, bool high) {
    release_module();
    xm_module.channel_count = 8;
    mixing_rate = 21000;
    build_mix_tables();
    static std::int16_t accumulators[16000];
    static std::uint8_t out[16000];
    mix_buffer = accumulators;
    block_length = 420;
    set_mix_kernel(kernel);
    std::vector<std::uint8_t> data(20000 + kSampleGuardBytes);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 37);
    ChannelState prototypes[8];
    for (int c = 0; c < 8; ++c) {
        ChannelState& ch = prototypes[c];
        ch = ChannelState{};
        ch.instrument = 1;
        ch.mix_volume = std::uint8_t(200 + c);
        ch.sample_data = data.data();
        ch.sample_length = 20000;
        ch.loop_start = 2000;
        ch.loop_length = 18000;
        ch.sample_type = type;
        ch.frequency = high ? 90000 + 9000 * c : 4000 + 1500 * c;  // a spread of notes
        set_step(ch);
    }
    std::uint64_t channel_samples = 0;
    for (auto _ : state) {
        for (int c = 0; c < 8; ++c) {
            if (channels[c].instrument == 0) channels[c] = prototypes[c];  // a sample without loop ended
        }
        mix_block(out);
        channel_samples += 8 * (block_length + 1);
        benchmark::DoNotOptimize(out);
    }
    state.counters["channel_samples_per_s"] =
        benchmark::Counter(double(channel_samples), benchmark::Counter::kIsRate);
    set_mix_kernel(best_mix_kernel());
}

void register_mixer() {
    const struct {
        const char* name;
        std::uint8_t type;
    } kinds[] = {{"8bit_noloop", 0x00}, {"8bit_forward", 0x01}, {"8bit_pingpong", 0x02},
                 {"16bit_noloop", 0x10}, {"16bit_forward", 0x11}, {"16bit_pingpong", 0x12}};
    const struct {
        const char* name;
        MixKernel kernel;
    } kernels[] = {{"plain", MixKernel::plain}, {"portable", MixKernel::portable}, {"avx2", MixKernel::avx2},
                   {"avx512", MixKernel::avx512}};
    for (const bool high : {false, true})
        for (const auto& kernel : kernels)
            for (const auto& kind : kinds)
                benchmark::RegisterBenchmark(
                    (std::string("mix_block/") + kernel.name + "/" + kind.name + (high ? "/high" : "")).c_str(),
                    [type = kind.type, k = kernel.kernel, high](benchmark::State& s) { mix_kind(s, type, k, high); });
}

std::vector<std::uint8_t> read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

constexpr double kRenderSeconds = 60;

// Seconds of audio per CPU second: our block scheme at 21000 Hz.
void render_ours(benchmark::State& state, std::vector<std::uint8_t> bytes) {
    load_module_from_memory(bytes.data(), bytes.size());
    const double card_rate = card_playback_rate(21000);
    auto scheme = std::make_unique<BlockScheme>();
    double audio = 0;
    for (auto _ : state) {
        // The song restarts from its file values each pass. Loading is not
        // rendering, and libxmp's pass does not load either.
        state.PauseTiming();
        load_module_from_memory(bytes.data(), bytes.size());
        state.ResumeTiming();
        scheme->start(21000);
        std::uint64_t produced = 0;
        std::uint32_t length;
        while (produced < kRenderSeconds * card_rate) {
            benchmark::DoNotOptimize(scheme->end_of_transfer(&length));
            produced += length;
        }
        audio += double(produced) / card_rate;
    }
    state.counters["audio_s_per_cpu_s"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
}

#ifdef BRIMVALE_HAVE_LIBXMP
void render_libxmp(benchmark::State& state, std::vector<std::uint8_t> bytes) {
    xmp_context context = xmp_create_context();
    if (xmp_load_module_from_memory(context, bytes.data(), long(bytes.size())) != 0) {
        state.SkipWithError("libxmp cannot load it");
        return;
    }
    std::vector<std::uint8_t> buffer(4096);
    double audio = 0;
    for (auto _ : state) {
        xmp_start_player(context, 21000, XMP_FORMAT_8BIT | XMP_FORMAT_MONO | XMP_FORMAT_UNSIGNED);
        xmp_set_player(context, XMP_PLAYER_INTERP, XMP_INTERP_NEAREST);
        xmp_set_player(context, XMP_PLAYER_DSP, 0);
        std::uint64_t produced = 0;
        while (produced < kRenderSeconds * 21000) {
            xmp_play_buffer(context, buffer.data(), int(buffer.size()), 0);
            produced += buffer.size();
        }
        xmp_end_player(context);
        audio += double(produced) / 21000;
    }
    state.counters["audio_s_per_cpu_s"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
    xmp_release_module(context);
    xmp_free_context(context);
}
#endif

void register_renders() {
    const std::filesystem::path dir = std::filesystem::path(BRIMVALE_FIXTURES_DIR) / "xm";
    std::error_code error;
    if (!std::filesystem::is_directory(dir, error)) return;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".xm") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
        const std::vector<std::uint8_t> bytes = read_all(path);
        const std::string name = path.stem().string();
        benchmark::RegisterBenchmark(("render/brimvale/" + name).c_str(),
                                     [bytes](benchmark::State& s) { render_ours(s, bytes); });
#ifdef BRIMVALE_HAVE_LIBXMP
        benchmark::RegisterBenchmark(("render/libxmp/" + name).c_str(),
                                     [bytes](benchmark::State& s) { render_libxmp(s, bytes); });
#endif
    }
}

// Prints each fixture's two rates and their ratio after the run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // With repetitions, the medians stand for the fixture.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            std::string name = run.benchmark_name();
            if (run.run_type == Run::RT_Aggregate) name = name.substr(0, name.size() - 7);
            const auto counter = run.counters.find("audio_s_per_cpu_s");
            if (counter == run.counters.end()) continue;
            if (name.rfind("render/brimvale/", 0) == 0) ours_[name.substr(16)] = counter->second.value;
            if (name.rfind("render/libxmp/", 0) == 0) theirs_[name.substr(14)] = counter->second.value;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [name, rate] : ours_) {
            const auto other = theirs_.find(name);
            if (other == theirs_.end()) continue;
            std::printf("render %-24s brimvale %9.0f  libxmp %9.0f  audio s per CPU s  ratio %.2f\n",
                        name.c_str(), rate, other->second, rate / other->second);
        }
    }

private:
    std::map<std::string, double> ours_, theirs_;
};

}  // namespace

int main(int argc, char** argv) {
    register_mixer();
    register_renders();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
