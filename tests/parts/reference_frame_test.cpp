// The processor model times part one's plasma loop with a copy of it in
// the machine (which may not call into the demo): the two must stay one
// loop, byte for byte and draw for draw.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "app/run_sequence.h"
#include "machine/cpu_model.h"
#include "parts/part_one.h"
#include "platform/demo_state.h"

using namespace brimvale;

TEST(ReferenceFrame, PlasmaIsPartOnesLoop) {
    build_sine_table();
    struct Case {
        std::int32_t phase[4];
        std::uint32_t random_state;
    };
    const Case cases[] = {
        {{0, 0, 30, 340}, 1},          // the reference frame's own start
        {{420, 170, 330, 470}, 1},     // some seconds into the part
        {{1439, 1440, 1, 1437}, 99},   // every phase about to wrap
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> part(kFrameBytes), reference(kFrameBytes);
        std::uint8_t* const saved = demo.back_buffer;
        demo.back_buffer = part.data();
        for (int k = 0; k < 4; ++k) part_one_state.plasma_phase[k] = c.phase[k];
        part_one_state.random_state = c.random_state;
        draw_plasma();
        demo.back_buffer = saved;

        volatile std::int32_t phase[4] = {c.phase[0], c.phase[1], c.phase[2], c.phase[3]};
        std::uint32_t random_state = c.random_state;
        machine::reference_plasma(demo.sine_table, phase, random_state, reference.data());
        EXPECT_EQ(part, reference) << "phase " << c.phase[0];
        EXPECT_EQ(part_one_state.random_state, random_state) << "the same number of draws";
    }
}
