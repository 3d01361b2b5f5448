// The parts' frame passes beside a plain copy of one frame, the cheapest
// thing a pass that ends by copying its frame to the screen could do: part
// three's effect passes and one frame of part two's tunnel.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "parts/effect_passes.h"
#include "parts/part_two.h"
#include "parts/rasterizer.h"
#include "parts/tunnel.h"
#include "platform/demo_state.h"

namespace {

using namespace brimvale;

std::vector<std::uint8_t> screen(kFrameBytes), picture(kFrameBytes), palette(kPaletteBytes);

void set_up() {
    for (int i = 0; i < kFrameBytes; ++i) picture[i] = std::uint8_t(i * 7 + (i / 320) * 13 + ((i % 320) ^ (i / 320)));
    demo.display_memory = screen.data();
    demo.picture_images[1] = picture.data();
    demo.picture_palettes[1] = palette.data();
    build_rotation_tables();
}

void BM_FrameCopy(benchmark::State& state) {
    set_up();
    for (auto _ : state) {
        std::memcpy(demo.display_memory, picture.data(), kFrameBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(BM_FrameCopy);

void BM_WavePass(benchmark::State& state) {
    set_up();
    std::memcpy(demo.display_memory, picture.data(), kFrameBytes);
    for (auto _ : state) {
        wave_pass(WaveDirection::leftward, 30);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(BM_WavePass);

// Argument 1: the vector kernel where the processor has it; 0: the plain one.
void choose_kernel(const benchmark::State& state) {
    set_pass_kernel(state.range(0) ? best_pass_kernel() : PassKernel::portable);
}

void BM_ZoomPass(benchmark::State& state) {
    set_up();
    choose_kernel(state);
    for (auto _ : state) {
        zoom_pass(128, 1);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(BM_ZoomPass)->ArgName("vector")->Arg(1)->Arg(0);

void BM_SpinPass(benchmark::State& state) {
    set_up();
    choose_kernel(state);
    static volatile std::int32_t angle = 37;
    for (auto _ : state) {
        spin_pass(angle, 1);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(BM_SpinPass)->ArgName("vector")->Arg(1)->Arg(0);

// One tunnel frame as part two's loop makes it: the 96 faces projected,
// drawn back to front into back_buffer, and presented. The present is the
// copy and the clear of present_frame without its wait for the retrace,
// which would time the display rather than the frame.
void BM_TunnelFrame(benchmark::State& state) {
    set_up();
    demo.back_buffer = static_frame;
    tunnel_state.face_count = 0;
    tunnel_state.path_x_index = tunnel_state.path_y_index = tunnel_state.path_x_step = tunnel_state.path_y_step = 0;
    tunnel_state.path_shape = 0;
    tunnel_state.twist_on = 0;
    clear_path_table();
    init_cross_section();
    build_tunnel();
    for (int step = 0; step < 5; ++step) move_tunnel();  // the nearest ring at depth 5
    for (auto _ : state) {
        project_faces();
        for (int i = tunnel_state.face_count - 1; i >= 0; --i) draw_triangle(part_two_state.screen_triangles[i]);
        std::memcpy(demo.display_memory, demo.back_buffer, kFrameBytes);
        std::memset(demo.back_buffer, 0, kFrameBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(BM_TunnelFrame);

}  // namespace

BENCHMARK_MAIN();
