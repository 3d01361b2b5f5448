/*
 * Previews how images look over the plasma. Rendering goes through the demo's own draw_plasma and
 * shared globals: the back buffer pointer is put back afterwards, but the phases and random state
 * set in part_one_state are not.
 */
#include "tools/data/review.h"

#include "app/run_sequence.h"
#include "parts/part_one.h"
#include "platform/demo_state.h"
#include "tools/data/pictures/pictures.h"

namespace brimvale::data {

std::array<std::uint8_t, 768> blend_palette(int k) {
    std::array<std::uint8_t, 768> p = plasma_palette();
    if (k == 4) {
        for (int i = 128; i < 256; ++i) {
            p[i * 3] = 0;
            p[i * 3 + 1] = 0;
            p[i * 3 + 2] = 63;
        }
    }
    return p;
}

std::vector<std::uint8_t> sample_plasma() {
    // The demo's own plasma, with part one's phases some seconds after its
    // start and its noise from the first draw.
    build_sine_table();
    std::vector<std::uint8_t> out(kPixels);
    std::uint8_t* const saved_back_buffer = demo.back_buffer;
    demo.back_buffer = out.data();
    const std::int32_t phases[4] = {420, 170, 330, 470};
    for (int k = 0; k < 4; ++k) part_one_state.plasma_phase[k] = phases[k];
    part_one_state.random_state = 1;
    draw_plasma();
    // out owns the pixels, so the global must stop pointing at them before the vector goes to the
    // caller.
    demo.back_buffer = saved_back_buffer;
    return out;
}

std::vector<std::uint8_t> blend_over_sample_plasma(const std::uint8_t* image, int k) {
    std::vector<std::uint8_t> plasma = sample_plasma();
    std::vector<std::uint8_t> out(kPixels);
    for (int i = 0; i < kPixels; ++i) {
        // When k is not 4, the sum is an int, so 200 and 100 give 300 >> 1 = 150 without wrapping.
        if (k == 4)
            out[i] = image[i] != 0 ? image[i] : plasma[i];
        else
            out[i] = static_cast<std::uint8_t>((plasma[i] + image[i]) >> 1);
    }
    return out;
}

}  // namespace brimvale::data
