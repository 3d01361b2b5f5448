#include "parts/part_three.h"

#include <cstring>

#include "parts/effect_passes.h"
#include "parts/parts.h"
#include "platform/display.h"
#include "platform/interrupts.h"

namespace brimvale {

PartThreeState part_three_state = {};

namespace {
void run_flash_event() {
    PartThreeState& s = part_three_state;
    if (!(demo.sync_flags & kSyncFlash)) return;
    if (!s.scene_modes.flash_on) {
        s.flash_ticks = 0;
        // White goes up before the flash counts, so that the handler's end of
        // the flash never lands inside this upload.
        upload_palette(s.white_palette);
        s.scene_modes.flash_on = 1;
    }
    demo.sync_flags = demo.sync_flags & ~kSyncFlash;  // a flash during a flash is lost
}

void run_picture_event() {
    PartThreeState& s = part_three_state;
    const std::uint8_t v = demo.sync_picture;
    if (v == 0) return;
    if (v <= kPictureCount) {
        s.shown_picture = v;
        // Every effect stops before the new picture goes up, so that no flash
        // ends (and uploads) inside its palette upload.
        lower_scene_modes();
        s.wave_amplitude = 0;
        show_picture(v);
    } else {
        s.shown_picture = 1;  // 17 and above, 0x42 among them: the screen stays
    }
    demo.sync_picture = 0;
}

void run_scene_command() {
    PartThreeState& s = part_three_state;
    SceneModes& m = s.scene_modes;
    switch (demo.sync_scene) {
    case kSceneWaveLeft: m.wave_left_on = 1; break;
    case kSceneWaveRight: m.wave_right_on = 1; break;
    case kSceneZoom:
        m.zoom_on = 1;
        s.zoom_factor = kZoomStart;
        break;
    case kSceneSpinUp:
        m.spin_up_on = 1;
        s.spin_angle = 0;
        break;
    case kSceneSpinDown:
        m.spin_down_on = 1;
        s.spin_angle = 0;
        break;
    case kSceneSlowSpinUp:
        m.slow_spin_up_on = 1;
        s.spin_angle = 0;
        s.zoom_factor = 0;
        break;
    case kSceneSlowSpinDown:
        m.slow_spin_down_on = 1;
        s.spin_angle = 0;
        s.zoom_factor = 0;
        break;
    default: break;  // 0 and 8-255: consumed without effect
    }
    demo.sync_scene = 0;
}

// One wave pass in the given direction; the amplitude is shared by both
// directions, and the wave whose pass takes it past 30 ends and resets it.
void run_wave(WaveDirection direction, volatile std::uint8_t& on, volatile std::uint8_t& due) {
    PartThreeState& s = part_three_state;
    wave_pass(direction, s.wave_amplitude);
    s.wave_amplitude = s.wave_amplitude + 1;
    if (s.wave_amplitude > kWaveAmplitudeLimit) {
        on = 0;
        s.wave_amplitude = 0;
    }
    due = 0;
}

}  // namespace

void lower_scene_modes() {
    SceneModes& m = part_three_state.scene_modes;
    // The on flags first: a tick between the stores then raises no due flag
    // that the rest of this would miss.
    m.flash_on = 0;
    m.wave_left_on = 0;
    m.wave_right_on = 0;
    m.zoom_on = 0;
    m.spin_up_on = 0;
    m.spin_down_on = 0;
    m.slow_spin_up_on = 0;
    m.slow_spin_down_on = 0;
    m.wave_left_due = 0;
    m.wave_right_due = 0;
    m.zoom_due = 0;
    m.spin_due = 0;
}

void part_three_setup() {
    PartThreeState& s = part_three_state;
    install_handler(kTimerVector, part_three_tick);
    std::memset(s.white_palette, 63, kPaletteBytes);
    s.shown_picture = 1;
    show_picture(1);
    lower_scene_modes();
    s.spin_angle = 0;
    s.wave_amplitude = 0;
    s.zoom_factor = 0;
    build_rotation_tables();
    set_timer_divisor(kPartThreeDivisor);
}

void part_three_pass() {
    PartThreeState& s = part_three_state;
    SceneModes& m = s.scene_modes;
    run_flash_event();
    run_picture_event();
    if (demo.sync_scene != 0) run_scene_command();
    if (m.wave_left_due) run_wave(WaveDirection::leftward, m.wave_left_on, m.wave_left_due);
    if (m.wave_right_due) run_wave(WaveDirection::rightward, m.wave_right_on, m.wave_right_due);
    if (m.zoom_due) {
        zoom_pass(s.zoom_factor, s.shown_picture);  // above 256 (with a slow spin) drawn at 256
        m.zoom_due = 0;
    }
    if (m.spin_due) {
        spin_pass(s.spin_angle, s.shown_picture);
        m.spin_due = 0;
    }
}

void part_three_tick() {
    PartThreeState& s = part_three_state;
    SceneModes& m = s.scene_modes;
    if (m.flash_on) {
        s.flash_ticks = s.flash_ticks + 1;
        if (s.flash_ticks > kShowFlashTicks) {
            m.flash_on = 0;
            const std::int32_t n = s.shown_picture;
            // A picture number outside the bank puts nothing back.
            if (n >= 1 && n <= kPictureCount && demo.picture_palettes[n])
                upload_palette(demo.picture_palettes[n]);
        }
    }
    std::int32_t a = s.spin_angle;
    std::int32_t z = s.zoom_factor;
    if (m.wave_left_on) m.wave_left_due = 1;
    if (m.wave_right_on) m.wave_right_due = 1;
    if (m.zoom_on) {
        z -= kZoomStep;
        if (z < 0) {
            m.zoom_on = 0;
            z = kZoomStart;
        }
        m.zoom_due = 1;
    }
    if (m.spin_up_on) {
        a += kSpinStep;
        if (a >= 360) a = 0;
        m.spin_due = 1;
    }
    if (m.spin_down_on) {
        a -= kSpinStep;
        if (a < 0) a = 360;
        m.spin_due = 1;
    }
    // The slow spins turn by 8 and count their length in zoom_factor; like
    // the other effects they ask for a pass on every tick, and both end once
    // the count passes 1024.
    if (m.slow_spin_up_on) {
        a += kSlowSpinStep;
        if (a > 360) a = 0;
        z += kSlowSpinCountStep;
        if (z > kSlowSpinCountLimit) {
            z = 0;
            m.slow_spin_up_on = 0;
        }
        m.spin_due = 1;
    }
    if (m.slow_spin_down_on) {
        a -= kSlowSpinStep;
        if (a < 0) a = 360;
        z += kSlowSpinCountStep;
        if (z > kSlowSpinCountLimit) {
            z = 0;
            m.slow_spin_down_on = 0;
        }
        m.spin_due = 1;
    }
    s.spin_angle = a;
    s.zoom_factor = z;
    end_of_interrupt();
}

void part_three() {
    part_three_setup();
    do {
        part_three_pass();
    } while (demo.part_end != kPartEnd);
}

}  // namespace brimvale
