/*
 * Runs the tunnel part: each pass of part_two_frame projects and draws the faces, serves palette
 * requests, turns counted ticks into movement steps and then reacts to the music's sync bytes. Two
 * timer handlers keep time alongside it: the first fades the palette through the opening, and the
 * second, installed by the loop once the first asks for it, times flashes and picture holds. Both
 * sides share part_two_state and demo.work_palette and pass requests through show_flags.
 * part_two_start has to come first, since it builds the tunnel and installs the opening handler.
 */
#include "parts/part_two.h"

#include <bit>
#include <cstring>

#include "parts/parts.h"
#include "platform/demo_state.h"
#include "platform/display.h"
#include "platform/interrupts.h"

namespace brimvale {

PartTwoState part_two_state = {};

namespace {

static_assert(std::endian::native == std::endian::little, "show_flags bytes are addressed low byte first");

// The byte of show_flags that holds a flag, and the flag within it. Each
// flag lies in one byte, so a bit is changed by read-modify-write of that
// byte alone: a handler's store to the other byte is not undone.
volatile std::uint8_t& flag_byte(std::uint32_t flag) {
    return reinterpret_cast<volatile std::uint8_t*>(&part_two_state.show_flags)[flag > 0xFF ? 1 : 0];
}
// Takes a single flag: flag_hold_picture, 0x2000, becomes 0x20 in byte 1. A mask with bits in both
// bytes would lose its low ones.
std::uint8_t flag_bits(std::uint32_t flag) { return std::uint8_t(flag > 0xFF ? flag >> 8 : flag); }

bool flag_set(std::uint32_t flag) { return (part_two_state.show_flags & flag) != 0; }
void raise_flag(std::uint32_t flag) { flag_byte(flag) = flag_byte(flag) | flag_bits(flag); }
void lower_flag(std::uint32_t flag) { flag_byte(flag) = flag_byte(flag) & std::uint8_t(~flag_bits(flag)); }

// Entries first..first+count-1 from one palette to another.
void copy_entries(std::uint8_t* to, const std::uint8_t* from, int first, int count) {
    // An entry is three bytes, so first 64 and count 64 copy bytes 192-383.
    std::memcpy(to + 3 * first, from + 3 * first, std::size_t(3 * count));
}

// The range test comes first, so neither array is indexed outside 1..kPictureCount. Number 0,
// which current_picture holds at program start, counts as not loaded.
bool picture_loaded(std::int32_t n) {
    return n >= 1 && n <= kPictureCount && demo.picture_images[n] && demo.picture_palettes[n];
}

}  // namespace

void set_tunnel_ramps(std::uint8_t* palette) {
    palette[0] = palette[1] = palette[2] = 0;
    for (int i = 1; i <= 63; ++i) {
        // Neighbouring entries share a level: 1 and 2 give 31, 3 gives 30, 63 gives 0. The ramp
        // never passes 31, so the flash colours, 32 and up, stand out against it.
        const std::uint8_t v = std::uint8_t((64 - i) / 2);
        palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = v;
    }
    for (int j = 1; j <= 63; ++j) {
        std::uint8_t* e = palette + 3 * (64 + j);
        e[0] = std::uint8_t((64 - j) / 2);
        e[1] = e[2] = 0;
    }
}

void start_grey_flash() {
    PartTwoState& s = part_two_state;
    // Saved before the loop overwrites them; part_two_tick copies the same 63 entries back when
    // the flash has run its ticks.
    copy_entries(s.saved_palette, demo.work_palette, 1, 63);
    for (int i = 1; i <= 63; ++i) {
        std::uint8_t* e = demo.work_palette + 3 * i;
        e[0] = e[1] = e[2] = std::uint8_t(63 - i / 2);
    }
    raise_flag(flag_grey_start);
    raise_flag(flag_upload_low);
}

void start_red_flash() {
    PartTwoState& s = part_two_state;
    copy_entries(s.saved_palette, demo.work_palette, 64, 64);
    for (int i = 64; i <= 127; ++i) {
        std::uint8_t* e = demo.work_palette + 3 * i;
        // From 47 at entry 64 down to 32 at entry 127. Entry 64 is saved and restored too, because
        // set_tunnel_ramps would not rebuild it.
        e[0] = std::uint8_t(63 - i / 4);
        e[1] = e[2] = 0;
    }
    raise_flag(flag_red_start);
    raise_flag(flag_upload_mid);
}

void start_white_flash() {
    PartTwoState& s = part_two_state;
    std::memcpy(s.saved_palette, demo.work_palette, kPaletteBytes);
    std::memset(demo.work_palette, 63, kPaletteBytes);
    // part_two_frame writes background_red into entry 0 after every drawn frame; at 63 it keeps
    // that entry white in work_palette while the flash lasts.
    s.background_red = 63;
    upload_palette(demo.work_palette);
    raise_flag(flag_white_run);
    s.hold_ticks = 0;
}

void hold_picture(int p) {
    // A number with no picture behind it is ignored, so the
    // tunnel goes on and no palette is read from outside the bank.
    if (!picture_loaded(p)) return;
    PartTwoState& s = part_two_state;
    s.current_picture = p;
    // Storing the whole word also drops flag_draw and every pending flash or upload, so no tunnel
    // frame is drawn over the picture until a tick has been counted.
    s.show_flags = flag_hold_picture;
    s.background_red = 0;
    show_picture(p);
    s.hold_ticks = 0;
}

void end_in_white() {
    demo.part_end = kPartEnd;
    std::memset(demo.work_palette, 63, kPaletteBytes);
    upload_palette(demo.work_palette);
}

void release_picture() {
    PartTwoState& s = part_two_state;
    // hold_picture zeroes hold_ticks and part_two_tick raises it, so a picture stays for at least
    // one tick. The call comes after present_frame, when a tunnel frame has already replaced the
    // picture and the tunnel colours fit again.
    if (!flag_set(flag_hold_picture) || s.hold_ticks < 1) return;
    lower_flag(flag_hold_picture);
    raise_flag(flag_draw);
    set_tunnel_ramps(demo.work_palette);
    upload_palette(demo.work_palette);
}

void serve_palette_requests() {
    if (flag_set(flag_upload_all)) {
        upload_palette(demo.work_palette);
        lower_flag(flag_upload_all);
    }
    if (flag_set(flag_upload_low)) {
        upload_palette_low(demo.work_palette);
        lower_flag(flag_upload_low);
    }
    if (flag_set(flag_upload_mid)) {
        upload_palette_mid(demo.work_palette);
        lower_flag(flag_upload_mid);
    }
}

void refresh_held_picture() {
    PartTwoState& s = part_two_state;
    if (!flag_set(flag_hold_picture)) return;
    s.background_red = 0;
    // Put up again on every pass of a hold, so that a work_palette upload served earlier in the
    // pass does not stay on the picture.
    if (picture_loaded(s.current_picture)) upload_palette(demo.picture_palettes[s.current_picture]);
    s.show_flags = flag_hold_picture;
}

void part_two_intro_tick() {
    PartTwoState& s = part_two_state;
    std::uint8_t* p = demo.work_palette;
    // Adding 2 only below 62 keeps components within 63: 60 stops at 62, 61 at 63.
    if (flag_set(flag_fade_white)) {
        for (int i = 0; i < 3 * 255; ++i)  // entry 255 stays as it is
            if (p[i] < 62) p[i] = std::uint8_t(p[i] + 2);
        raise_flag(flag_upload_all);
    } else if (flag_set(flag_fade_tunnel)) {
        // Down by one as a byte until each component meets its target: one
        // below it goes on through 0 to 255 and down again.
        for (int i = 0; i < 3 * 128; ++i)
            if (p[i] != s.saved_palette[i]) p[i] = std::uint8_t(p[i] - 1);
        raise_flag(flag_upload_all);
        // The byte wraps: the first step after the reset to 0 gives 255.
        s.background_red = std::uint8_t(s.background_red - 1);
    }
    demo.tick_count = demo.tick_count + 1;
    // Tested after the fade step, so the new flags act from the next tick. saved_palette now
    // becomes the target that the second fade sinks to.
    if (demo.tick_count == kTunnelFromTick) {
        s.show_flags = flag_draw | flag_upload_all | flag_fade_tunnel;
        set_tunnel_ramps(s.saved_palette);
        s.background_red = 0;
        p[0] = p[1] = p[2] = 63;
    }
    // True on every later tick as well, so the request stands until the main loop has installed
    // part_two_tick.
    if (demo.tick_count > kIntroLastTick) {
        s.show_flags = flag_switch_tick;
        set_tunnel_ramps(p);
        upload_palette(p);
    }
    s.move_ticks = std::int16_t(s.move_ticks + 1);
    end_of_interrupt();
}

void part_two_tick() {
    PartTwoState& s = part_two_state;
    s.move_ticks = std::int16_t(s.move_ticks + 1);
    if (flag_set(flag_hold_picture)) {
        s.show_flags = flag_hold_picture;  // a hold cancels every pending flash
        s.hold_ticks = std::uint8_t(s.hold_ticks + 1);
    }
    // Start is tested before run, so a new flash during a running one restarts the count. The
    // starting tick counts as 0, and the colours return kRampFlashTicks ticks later.
    if (flag_set(flag_grey_start)) {
        raise_flag(flag_grey_run);
        lower_flag(flag_grey_start);
        s.grey_flash_ticks = 0;
    } else if (flag_set(flag_grey_run)) {
        s.grey_flash_ticks = s.grey_flash_ticks + 1;
        // Equality matters: flag_grey_run stays raised and the count climbs on, yet the saved
        // colours must go back only once per flash.
        if (s.grey_flash_ticks == kRampFlashTicks) {
            raise_flag(flag_upload_low);
            copy_entries(demo.work_palette, s.saved_palette, 1, 63);
            s.background_red = 0;
        }
    }
    if (flag_set(flag_red_start)) {
        raise_flag(flag_red_run);
        lower_flag(flag_red_start);
        s.red_flash_ticks = 0;
    } else if (flag_set(flag_red_run)) {
        s.red_flash_ticks = s.red_flash_ticks + 1;
        if (s.red_flash_ticks == kRampFlashTicks) {
            raise_flag(flag_upload_mid);
            copy_entries(demo.work_palette, s.saved_palette, 64, 64);
            s.background_red = 0;
        }
    }
    if (flag_set(flag_white_run)) {
        // The hold branch above wipes flag_white_run, so the shared hold_ticks never advances
        // twice in one tick.
        s.hold_ticks = std::uint8_t(s.hold_ticks + 1);
        if (s.hold_ticks == kWhiteFlashTicks) {
            lower_flag(flag_white_run);
            std::memcpy(demo.work_palette, s.saved_palette, kPaletteBytes);
            s.background_red = 0;
            upload_palette(demo.work_palette);
        }
    }
    end_of_interrupt();
}

void part_two_start() {
    PartTwoState& s = part_two_state;
    demo.back_buffer = static_frame;
    s.frames = 0;
    tunnel_state.face_count = 0;
    tunnel_state.path_x_index = tunnel_state.path_y_index = 0;
    tunnel_state.path_x_step = tunnel_state.path_y_step = 0;
    tunnel_state.path_shape = 0;
    tunnel_state.twist_speed = 0.01f;
    tunnel_state.twist_on = 0;
    demo.tick_count = 0;
    // Without flag_draw no tunnel frame appears until the opening handler reaches kTunnelFromTick.
    // Until then the fade lightens whatever colours work_palette already holds.
    s.show_flags = flag_fade_white | flag_upload_all;
    s.timer_rate = kPartTwoStartRate;
    clear_path_table();
    init_cross_section();
    build_tunnel();
    // Installed only after the flags, tick count and tunnel are ready, since the handler reads the
    // first two on its first tick.
    install_handler(kTimerVector, part_two_intro_tick);
    set_timer_rate(std::uint32_t(s.timer_rate));
}

void project_faces() {
    PartTwoState& s = part_two_state;
    for (int i = 0; i < tunnel_state.face_count; ++i) {
        const TunnelFace& f = tunnel_state.faces[i];
        ScreenTriangle& t = s.screen_triangles[i];
        // Every depth is at least 1 here: move_tunnel recycles a segment
        // in the step its near ring reaches 0.
        t.x0 = std::int16_t(160 + std::int32_t(f.x0) * 256 / f.z0);
        // Multiplying before dividing keeps the precision: y 50 at depth 100 gives 100 + 12800 /
        // 100 = 228, where dividing first would give 0 for the offset.
        t.y0 = std::int16_t(100 + std::int32_t(f.y0) * 256 / f.z0);
        t.x1 = std::int16_t(160 + std::int32_t(f.x1) * 256 / f.z1);
        t.y1 = std::int16_t(100 + std::int32_t(f.y1) * 256 / f.z1);
        t.x2 = std::int16_t(160 + std::int32_t(f.x2) * 256 / f.z2);
        t.y2 = std::int16_t(100 + std::int32_t(f.y2) * 256 / f.z2);
        // Farther faces take darker entries: depth 100 gives 51 on the grey ramp or 114 on the
        // red. The grey ramp holds up to depth 125 (entry 63), the red up to 127 (entry 127).
        t.colour = std::uint8_t(f.z0 / 2 + (f.ramp ? 1 : 64));
    }
}

// Only drawing depends on flag_draw. Projection, movement steps, twist and path run on every pass,
// also while a picture is held.
void part_two_frame() {
    PartTwoState& s = part_two_state;
    project_faces();
    if (flag_set(flag_hold_picture) && s.hold_ticks >= 1) raise_flag(flag_draw);
    if (flag_set(flag_draw)) {
        // Painter's order: the faces run from the nearest segment outwards.
        for (int i = tunnel_state.face_count - 1; i >= 0; --i) draw_triangle(s.screen_triangles[i]);
        present_frame();
        s.frames = s.frames + 1;
        release_picture();
        demo.work_palette[0] = s.background_red;
    }
    if (flag_set(flag_switch_tick)) {
        // Replacing the handler first matters: an opening tick after the store below would put
        // flag_switch_tick back over flag_draw, and the next pass would draw nothing.
        install_handler(kTimerVector, part_two_tick);
        s.show_flags = flag_draw;
    }
    serve_palette_requests();

    // Ticks that come in while the steps run are dropped, but for those
    // after the last step's reset.
    const int steps = s.move_ticks;
    for (int k = 0; k < steps; ++k) {
        s.move_ticks = 0;
        move_tunnel();
    }
    refresh_held_picture();

    // Each bit is acted on, then cleared by itself: one raised again in
    // between is lost.
    auto take = [](std::uint8_t bit) { return (demo.sync_flags & bit) != 0; };
    auto clear = [](std::uint8_t bit) { demo.sync_flags = std::uint8_t(demo.sync_flags & ~bit); };
    if (take(kSyncFaster)) {
        // One more tick per second speeds up the flight, as each tick is worth a movement step,
        // and shortens the flashes, which are counted in ticks.
        s.timer_rate = s.timer_rate + 1;
        set_timer_rate(std::uint32_t(s.timer_rate));
        clear(kSyncFaster);
    }
    if (take(kSyncGreyFlash)) {
        start_grey_flash();
        clear(kSyncGreyFlash);
    }
    if (take(kSyncRedFlash)) {
        start_red_flash();
        clear(kSyncRedFlash);
    }
    if (take(kSyncNextPath)) {
        next_path_shape();
        clear(kSyncNextPath);
    }
    if (take(kSyncPathXStep)) {
        tunnel_state.path_x_step = tunnel_state.path_x_step + 1;
        clear(kSyncPathXStep);
    }
    if (take(kSyncPathYStep)) {
        tunnel_state.path_y_step = tunnel_state.path_y_step + 1;
        clear(kSyncPathYStep);
    }
    if (take(kSyncWhiteFlash)) {
        start_white_flash();
        clear(kSyncWhiteFlash);
    }

    // Read once, so the tests and hold_picture all work on the same number even if the byte
    // changes meanwhile.
    const std::uint8_t picture = demo.sync_picture;
    if (picture == kSyncPartEndPicture) {
        end_in_white();  // the value stays for whoever looks next
    } else if (picture != 0) {
        // A number that hold_picture ignores is still cleared below, so it is not tried again on
        // the next pass.
        hold_picture(picture);
        demo.sync_picture = 0;
    }

    advance_twist();
    advance_path();
}

void part_two() {
    part_two_start();
    do {
        part_two_frame();
    } while (demo.part_end != kPartEnd);
}

}  // namespace brimvale
