#include "parts/part_one.h"

#include <array>

#include "platform/demo_state.h"
#include "parts/parts.h"
#include "platform/display.h"
#include "platform/interrupts.h"

namespace brimvale {

PartOneState part_one_state = {{0, 0, 30, 340}, {0, 0, 0, 0}, 0, nullptr, 0, 1, 0};

namespace {
constexpr std::int32_t kPhaseLimit = 1440;
constexpr std::int32_t kDividerLimit[4] = {1, 4, 2, 9};  // A every 2nd tick, B 5th, C 3rd, D 10th

// DAC entries 128-255 while the overlay image shows: (0, 0, 63) each.
constexpr std::array<std::uint8_t, 3 * 128> kOverlayBlue = [] {
    std::array<std::uint8_t, 3 * 128> entries{};
    for (int i = 0; i < 128; ++i) entries[3 * i + 2] = 63;
    return entries;
}();
}  // namespace

int random_draw() {
    std::uint32_t& state = part_one_state.random_state;
    state = state * 1103515245u + 12345u;
    return int((state >> 16) & 0x7FFF);
}

void build_part_one_palette() {
    std::uint8_t* p = demo.work_palette;
    for (int i = 0; i < 256; ++i) {
        std::uint8_t r = 0, g = 0, b = 0;
        if (i >= 1 && i <= 63) {
            b = std::uint8_t(i - 1);
        } else if (i >= 64 && i <= 127) {
            g = std::uint8_t(i - 64);
            b = std::uint8_t(127 - i);
        } else if (i >= 128 && i <= 191) {
            b = std::uint8_t(i - 128);
        } else if (i >= 192) {
            g = std::uint8_t(i - 192);
            b = std::uint8_t(255 - i);
        }
        p[3 * i] = r;
        p[3 * i + 1] = g;
        p[3 * i + 2] = b;
    }
}

void part_one_setup() {
    PartOneState& s = part_one_state;
    for (int k = 0; k < 4; ++k) s.tick_divider[k] = 0;
    s.plasma_phase[0] = 0;
    s.plasma_phase[1] = 0;
    s.plasma_phase[2] = 30;
    s.plasma_phase[3] = 340;
    build_part_one_palette();
    s.image_index = 0;
    s.current_image = demo.blend_images[0];
    upload_palette(demo.work_palette);
    set_timer_divisor(kPartOneDivisor);
    install_handler(kTimerVector, part_one_tick);
    s.fade_state = 0;
    demo.part_end = 0;
}

// Column by column: A and B once per frame, C and D afresh for every
// column, so a tick mid-frame shows from the next column on.
void draw_plasma() {
    const std::int16_t* t = demo.sine_table;
    std::uint8_t* out = demo.back_buffer;
    std::int32_t a = part_one_state.plasma_phase[0];
    std::int32_t b = part_one_state.plasma_phase[1];
    for (int x = 0; x < 320; ++x) {
        std::int32_t c = part_one_state.plasma_phase[2];
        std::int32_t d = part_one_state.plasma_phase[3];
        const std::int32_t ab = std::int32_t(t[a >> 3]) * t[b >> 3];
        for (int y = 0; y < 200; ++y) {
            std::int32_t v = (ab * t[c >> 3] * t[d >> 3]) >> 22;
            if (v > 2) v -= random_draw() >> 14;
            out[y * 320 + x] = std::uint8_t(v);
            if (++c > kPhaseLimit) c = 1;
            if (++d > kPhaseLimit) d = 1;
        }
        a += 2;
        b += 2;
        if (a > kPhaseLimit) a = 1;
        if (b > kPhaseLimit) b = 1;
    }
}

// Images 0-3 are averaged with the plasma; image 4 lies over it with 0
// transparent. No retrace wait: frames run as fast as the machine allows.
void mix_frame() {
    // The image is looked up afresh for every row: a switch mid-pass shows
    // from the next row on.
    for (int row = 0; row < kFrameBytes; row += 320) {
        const std::uint8_t* plasma = demo.back_buffer + row;
        const std::uint8_t* image = part_one_state.current_image + row;
        std::uint8_t* out = demo.display_memory + row;
        if (part_one_state.image_index != 4) {
            for (int i = 0; i < 320; ++i) out[i] = std::uint8_t((plasma[i] + image[i]) >> 1);
        } else {
            for (int i = 0; i < 320; ++i) out[i] = image[i] ? image[i] : plasma[i];
        }
    }
}

// The current image sinks by 2 per frame towards 0, in place.
void dissolve_image() {
    for (int row = 0; row < kFrameBytes; row += 320) {
        std::uint8_t* image = part_one_state.current_image + row;
        for (int i = 0; i < 320; ++i) image[i] = image[i] <= 1 ? 0 : std::uint8_t(image[i] - 2);
    }
}

void part_one_tick() {
    PartOneState& s = part_one_state;
    for (int k = 0; k < 4; ++k) {
        s.tick_divider[k] = s.tick_divider[k] + 1;
        if (s.tick_divider[k] > kDividerLimit[k]) {
            s.plasma_phase[k] = s.plasma_phase[k] + 1;
            if (s.plasma_phase[k] > kPhaseLimit) s.plasma_phase[k] = 0;
            s.tick_divider[k] = 0;
        }
    }
    demo.tick_count = demo.tick_count + 1;
    if (demo.tick_count > kDissolveDelayTicks && s.fade_state != 2) s.fade_state = 1;
    if (demo.sync_flags & kSyncNextImage) {
        s.image_index = s.image_index + 1;
        if (s.image_index == 4) {
            // The upper half of the DAC turns pure blue for the overlay image.
            write_dac(128, 128, kOverlayBlue.data());
        }
        if (s.image_index > 4) {
            s.image_index = 4;
            s.fade_state = 2;  // bit 0 stays set: this repeats on every later tick
        } else {
            demo.tick_count = 0;
            s.fade_state = 0;
            // The end event may have come with this switch, before the frame
            // loop looked: it stays for the loop to see. Handlers never
            // nest, so nothing changes the byte between this read and write.
            demo.sync_flags = std::uint8_t(demo.sync_flags & kSyncEndPartOne);
            demo.sync_scene = 0;
            demo.sync_picture = 0;
        }
        s.current_image = demo.blend_images[s.image_index];
    }
    end_of_interrupt();
}

void part_one() {
    part_one_setup();
    do {
        draw_plasma();
        mix_frame();
        if (demo.sync_flags & kSyncEndPartOne) {
            demo.part_end = kPartEnd;
            part_one_state.fade_state = 0;
        }
        if (part_one_state.fade_state == 1 && part_one_state.image_index != 4) dissolve_image();
        part_one_state.frames = part_one_state.frames + 1;
    } while (demo.part_end != kPartEnd);
    set_timer_divisor(kPartOneEndDivisor);
}

}  // namespace brimvale
