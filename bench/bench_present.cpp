// The window's picture when the processor draws it: one frame through the
// DAC and scaled to 960x720, and the text screen drawn.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "host/scaler.h"
#include "host/text_screen.h"
#include "host/window.h"

namespace {

void BM_FrameScaledSharp(benchmark::State& state) {
    auto frame = std::make_unique<machine::Frame>();
    std::mt19937 random(1);
    for (auto& p : frame->pixels) p = std::uint8_t(random());
    for (auto& d : frame->dac) d = std::uint8_t(random() & 63);
    std::vector<std::uint32_t> argb(320 * 200), out(960 * 720);
    host::Scaler scaler;
    scaler.configure(320, 200, 960, 720, 3, 3, true);
    for (auto _ : state) {
        host::convert_frame(*frame, argb.data(), 320 * 4);
        scaler.scale(argb.data(), 320 * 4, out.data(), 960 * 4);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_FrameScaledSharp);

void BM_TextScreen(benchmark::State& state) {
    std::vector<std::uint8_t> cells(host::kTextBytes);
    for (std::size_t i = 0; i < cells.size(); i += 2) {
        cells[i] = std::uint8_t('A' + i % 26);
        cells[i + 1] = 0x07;
    }
    std::vector<std::uint32_t> out(std::size_t(host::kTextWidth) * host::kTextHeight);
    host::TextScreen screen;
    screen.cells = cells.data();
    for (auto _ : state) {
        host::render_text_screen(screen, out.data(), host::kTextWidth * 4);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_TextScreen);

}  // namespace

BENCHMARK_MAIN();
