#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "../machine/machine_fixture.h"
#include "machine/pit.h"
#include "machine/vga.h"
#include "parts/part_two.h"
#include "parts/parts.h"
#include "platform/demo_state.h"
#include "platform/pc.h"

using namespace brimvale;

namespace {

// Part two's state as its start-up leaves it, with two pictures in the
// bank. The intro handler is installed, but no demo thread runs it: the
// tests call the handlers themselves.
class PartTwoTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        reset_demo_state();
        demo.display_memory = pc::physical_memory(0xA0000);
        for (int n = 1; n <= 2; ++n) {
            images[n].assign(kFrameBytes, std::uint8_t(100 + n));
            palettes[n].assign(kPaletteBytes, std::uint8_t(10 * n));
            demo.picture_images[n] = images[n].data();
            demo.picture_palettes[n] = palettes[n].data();
        }
        part_two_state = {};
        tunnel_state.twist_angle = 0.0f;
        part_two_start();
    }
    static PartTwoState& s() { return part_two_state; }
    // The state after the opening: the tunnel ramps shown, drawing on.
    void skip_intro() {
        set_tunnel_ramps(demo.work_palette);
        s().show_flags = flag_draw;
    }
    static const std::uint8_t* entry(const std::uint8_t* palette, int i) { return palette + 3 * i; }
    static void expect_entry(const std::uint8_t* palette, int i, int r, int g, int b, const char* what) {
        EXPECT_EQ(palette[3 * i], r) << what << " entry " << i;
        EXPECT_EQ(palette[3 * i + 1], g) << what << " entry " << i;
        EXPECT_EQ(palette[3 * i + 2], b) << what << " entry " << i;
    }
    std::vector<std::uint8_t> images[3], palettes[3];
};

}  // namespace

TEST_F(PartTwoTest, StartUpLeavesAStraightTubeTheIntroHandlerAndThirtyTicksPerSecond) {
    EXPECT_EQ(demo.back_buffer, static_frame);
    EXPECT_EQ(tunnel_state.face_count, 96);
    EXPECT_EQ(s().show_flags, 0x00C0u);
    EXPECT_EQ(s().timer_rate, 30);
    EXPECT_EQ(machine::pit.divisor.load(), 39772u);
    EXPECT_EQ(pc::dos_get_vector(8), pc::handler_address(part_two_intro_tick));
}

TEST_F(PartTwoTest, IntroFadesToWhiteThenIntoTheTunnelAndHandsOverAfterTick93) {
    std::uint8_t* work = demo.work_palette;
    std::memcpy(work + 3 * 5, "\x00\x0A\x3D", 3);      // (0, 10, 61)
    std::memcpy(work + 3 * 200, "\x3E\x3F\x00", 3);    // (62, 63, 0)
    std::memcpy(work + 3 * 255, "\x01\x01\x01", 3);
    std::memset(machine::vga.dac, 0, sizeof machine::vga.dac);

    for (int t = 1; t <= 29; ++t) part_two_intro_tick();
    EXPECT_EQ(s().show_flags, 0x00C0u) << "nothing drawn before tick 30";
    part_two_intro_tick();
    expect_entry(work, 5, 60, 62, 63, "after 30 ticks");
    expect_entry(work, 200, 62, 63, 60, "62 and 63 never grow");
    expect_entry(work, 255, 1, 1, 1, "entry 255 is never raised");
    expect_entry(work, 0, 63, 63, 63, "the background turns white at tick 30");
    EXPECT_EQ(s().show_flags, 0x0141u);
    expect_entry(s().saved_palette, 1, 31, 31, 31, "the target");
    expect_entry(s().saved_palette, 65, 31, 0, 0, "the target");
    expect_entry(s().saved_palette, 127, 0, 0, 0, "the target");

    // A component below its target goes down through 0 to 255 and on.
    work[3 * 1] = 5;
    for (int t = 31; t <= 93; ++t) part_two_intro_tick();
    EXPECT_EQ(work[3 * 1], std::uint8_t(5 - 63));
    EXPECT_EQ(work[3 * 1 + 1], 31) << "a component above its target stops on it";
    EXPECT_EQ(work[3 * 0 + 1], 0) << "the white background is back to black after 63 ticks";
    EXPECT_EQ(s().background_red, std::uint8_t(0 - 63));
    EXPECT_EQ(s().show_flags & flag_fade_tunnel, flag_fade_tunnel);

    part_two_intro_tick();  // tick 94
    EXPECT_EQ(s().show_flags, flag_switch_tick);
    expect_entry(work, 1, 31, 31, 31, "exact ramps");
    expect_entry(machine::vga.dac, 1, 31, 31, 31, "uploaded from the handler");
    expect_entry(machine::vga.dac, 65, 31, 0, 0, "uploaded from the handler");
    EXPECT_EQ(s().move_ticks, 94);

    part_two_frame();
    EXPECT_EQ(pc::dos_get_vector(8), pc::handler_address(part_two_tick));
    EXPECT_EQ(s().show_flags, flag_draw);
}

TEST_F(PartTwoTest, FramesAreDrawnOnlyFromTick30) {
    std::memset(demo.display_memory, 0x33, kFrameBytes);
    for (int t = 1; t <= 29; ++t) {
        part_two_intro_tick();
        part_two_frame();
    }
    EXPECT_EQ(s().frames, 0u);
    EXPECT_EQ(demo.display_memory[100 * 320 + 5], 0x33) << "the previous part's picture stays";
    part_two_intro_tick();
    part_two_frame();
    EXPECT_EQ(s().frames, 1u);
    EXPECT_EQ(demo.display_memory[100 * 320 + 160], 0) << "the far opening shows the background";
    EXPECT_NE(demo.display_memory[199 * 320 + 160], 0x33) << "the floor of the nearest segment";
    EXPECT_EQ(demo.work_palette[0], s().background_red) << "entry 0's red follows s().background_red";
}

TEST_F(PartTwoTest, RampFlashesShowBrightAndComeBackOnTheirFourthCountedTick) {
    struct Case {
        void (*start)();
        std::uint32_t start_flag, run_flag, upload_flag;
        int first, last;        // entries put aside
        int bright_entry, bright_red, bright_green;
        volatile std::int32_t* ticks;
    };
    const Case cases[] = {
        {start_grey_flash, flag_grey_start, flag_grey_run, flag_upload_low, 1, 63, 2, 62, 62, &s().grey_flash_ticks},
        {start_red_flash, flag_red_start, flag_red_run, flag_upload_mid, 64, 127, 64, 47, 0, &s().red_flash_ticks},
    };
    for (const Case& c : cases) {
        skip_intro();
        std::vector<std::uint8_t> ramps(demo.work_palette, demo.work_palette + kPaletteBytes);
        c.start();
        EXPECT_EQ(s().show_flags, flag_draw | c.start_flag | c.upload_flag);
        EXPECT_EQ(entry(demo.work_palette, c.bright_entry)[0], c.bright_red);
        EXPECT_EQ(entry(demo.work_palette, c.bright_entry)[1], c.bright_green);
        EXPECT_EQ(entry(demo.work_palette, c.last)[0], 32) << "the ramp's dark end";
        EXPECT_EQ(std::memcmp(s().saved_palette + 3 * c.first, ramps.data() + 3 * c.first, 3 * (c.last - c.first + 1)), 0);
        s().show_flags = flag_draw | c.start_flag;  // as if uploaded

        part_two_tick();
        EXPECT_EQ(s().show_flags, flag_draw | c.run_flag) << "the start is seen";
        EXPECT_EQ(*c.ticks, 0);
        for (int t = 1; t <= 3; ++t) part_two_tick();
        EXPECT_EQ(entry(demo.work_palette, c.bright_entry)[0], c.bright_red) << "still bright after 3 counted ticks";
        s().background_red = 9;
        part_two_tick();
        EXPECT_EQ(std::memcmp(demo.work_palette, ramps.data(), kPaletteBytes), 0) << "restored on the 4th";
        EXPECT_EQ(s().show_flags, flag_draw | c.run_flag | c.upload_flag);
        EXPECT_EQ(s().background_red, 0);
        part_two_tick();
        EXPECT_EQ(*c.ticks, 5) << "counting goes on; only 4 acts";
    }
}

TEST_F(PartTwoTest, PictureHoldCancelsAPendingGreyFlashAndLastsOneTick) {
    skip_intro();
    std::memset(machine::vga.dac, 0, sizeof machine::vga.dac);
    s().background_red = 40;
    hold_picture(2);
    EXPECT_EQ(s().show_flags, flag_hold_picture);
    EXPECT_EQ(s().background_red, 0);
    EXPECT_EQ(demo.display_memory[12345], 102) << "the picture is on screen at once";
    EXPECT_EQ(machine::vga.dac[0], 20) << "with its palette";

    start_grey_flash();
    part_two_frame();  // no tick yet: nothing drawn, the picture stays
    EXPECT_EQ(s().frames, 0u);
    EXPECT_EQ(demo.display_memory[12345], 102);
    EXPECT_EQ(s().show_flags, flag_hold_picture) << "refreshing the hold clears the flash request";

    start_grey_flash();
    part_two_tick();
    EXPECT_EQ(s().show_flags, flag_hold_picture) << "the tick clears it as well";
    EXPECT_EQ(s().hold_ticks, 1);
    EXPECT_EQ(entry(demo.work_palette, 2)[0], 62) << "the bright entries wait for the release";

    part_two_frame();
    EXPECT_EQ(s().frames, 1u) << "the first frame after the tick is drawn";
    EXPECT_EQ(s().show_flags, flag_draw);
    expect_entry(demo.work_palette, 2, 31, 31, 31, "the release sets the ramps");
    expect_entry(machine::vga.dac, 2, 31, 31, 31, "and uploads them");
    EXPECT_EQ(demo.display_memory[100 * 320 + 160], 0) << "the tunnel replaces the picture";
}

TEST_F(PartTwoTest, WhiteFlashLastsTwoTicksAndASecondOneKeepsTheScreenWhite) {
    skip_intro();
    s().hold_ticks = 1;  // left from a hold: the flash sets it back to 0
    start_white_flash();
    expect_entry(machine::vga.dac, 1, 63, 63, 63, "white at once");
    EXPECT_EQ(s().background_red, 63);
    part_two_tick();
    expect_entry(demo.work_palette, 1, 63, 63, 63, "after one tick");
    part_two_tick();
    EXPECT_EQ(s().show_flags & flag_white_run, 0u);
    expect_entry(demo.work_palette, 1, 31, 31, 31, "restored after two");
    expect_entry(machine::vga.dac, 1, 31, 31, 31, "uploaded from the handler");
    EXPECT_EQ(s().background_red, 0);

    start_white_flash();
    part_two_tick();
    start_white_flash();  // saves the white palette as its restore copy
    part_two_tick();
    part_two_tick();
    EXPECT_EQ(s().show_flags & flag_white_run, 0u);
    expect_entry(demo.work_palette, 1, 63, 63, 63, "the screen stays white");
}

TEST_F(PartTwoTest, GreyThenWhiteFlashInOneFrameLeaveTheGreyRampBright) {
    skip_intro();
    demo.sync_flags = kSyncGreyFlash | kSyncWhiteFlash;
    part_two_frame();
    EXPECT_EQ(demo.sync_flags, 0);
    expect_entry(demo.work_palette, 2, 63, 63, 63, "white over the grey flash");
    for (int t = 0; t < 2; ++t) part_two_tick();
    expect_entry(demo.work_palette, 2, 62, 62, 62, "the white flash restores the bright grey");
    for (int t = 0; t < 3; ++t) part_two_tick();
    EXPECT_EQ(s().grey_flash_ticks, 4);
    expect_entry(demo.work_palette, 2, 62, 62, 62, "so does the grey flash's own restore");
}

TEST_F(PartTwoTest, SyncReactionsOfOneFrame) {
    skip_intro();
    demo.sync_flags = 0xFF & ~(kSyncGreyFlash | kSyncRedFlash | kSyncWhiteFlash);
    part_two_frame();
    EXPECT_EQ(demo.sync_flags, 0x80) << "bit 7 is never cleared";
    EXPECT_EQ(s().timer_rate, 31);
    EXPECT_EQ(tunnel_state.path_shape, 1);
    EXPECT_EQ(tunnel_state.path_x_step, 1);
    EXPECT_EQ(tunnel_state.path_y_step, 1);
    EXPECT_EQ(tunnel_state.path_x_index, 1) << "the path advances after the reactions";
    EXPECT_FLOAT_EQ(tunnel_state.twist_angle, 0.01f);

    for (int n = 0; n < 2; ++n) {
        demo.sync_flags = kSyncFaster;
        part_two_frame();
    }
    EXPECT_EQ(s().timer_rate, 33);
    EXPECT_EQ(machine::pit.divisor.load(), 36156u);

    demo.sync_picture = 1;
    part_two_frame();
    EXPECT_EQ(demo.sync_picture, 0);
    EXPECT_EQ(s().show_flags, flag_hold_picture);
    EXPECT_EQ(s().current_picture, 1);

    // A number without a picture is dropped; nothing is read
    // from outside the bank.
    skip_intro();
    for (std::uint8_t p : {std::uint8_t(3), std::uint8_t(0x41), std::uint8_t(0xFF)}) {
        demo.sync_picture = p;
        part_two_frame();
        EXPECT_EQ(demo.sync_picture, 0) << int(p);
        EXPECT_EQ(s().show_flags, flag_draw) << int(p);
        EXPECT_EQ(s().current_picture, 1) << int(p);
    }
}

TEST_F(PartTwoTest, PictureValue0x42EndsInWhiteAndTheFrameIsCompleted) {
    skip_intro();
    tunnel_state.path_x_step = 2;
    demo.sync_picture = kSyncPartEndPicture;
    part_two_frame();
    EXPECT_EQ(demo.part_end, 2);
    EXPECT_EQ(demo.sync_picture, kSyncPartEndPicture) << "the value stays";
    for (int i = 0; i < kPaletteBytes; ++i) ASSERT_EQ(machine::vga.dac[i], 63) << i;
    EXPECT_EQ(tunnel_state.path_x_index, 2);
    EXPECT_FLOAT_EQ(tunnel_state.twist_angle, 0.01f);
}

TEST_F(PartTwoTest, EveryCountedTickIsOneMovementStep) {
    skip_intro();
    s().move_ticks = 5;
    part_two_frame();
    EXPECT_EQ(s().move_ticks, 0);
    EXPECT_EQ(tunnel_state.faces[0].z0, 5);
    s().move_ticks = 7;  // steps 6-12: one recycle at step 10
    part_two_frame();
    EXPECT_EQ(tunnel_state.faces[0].z0, 8);
    EXPECT_EQ(tunnel_state.faces[0].ramp, 1);
    EXPECT_EQ(tunnel_state.faces[8].ramp, 0) << "only one segment was replaced";
}

TEST_F(PartTwoTest, ProjectionDividesTruncatingAndColoursByNearDepth) {
    tunnel_state.faces[0] = TunnelFace{20, 12, 1, -20, -10, 3, -7, 5, 2, 1};
    tunnel_state.faces[1] = TunnelFace{20, 12, 41, -20, 12, 41, -20, 12, 51, 0};
    project_faces();
    const ScreenTriangle& a = s().screen_triangles[0];
    EXPECT_EQ(a.x0, 5280);
    EXPECT_EQ(a.y0, 3172);
    EXPECT_EQ(a.x1, 160 - 1706) << "-5120 / 3 truncates toward zero";
    EXPECT_EQ(a.y1, 100 - 853);
    EXPECT_EQ(a.x2, 160 - 896);
    EXPECT_EQ(a.colour, 1) << "grey ramp: 1 / 2 + 1";
    EXPECT_EQ(s().screen_triangles[1].colour, 84) << "red ramp: 41 / 2 + 64";
}

TEST_F(PartTwoTest, PartRunsThroughItsOpeningAndEndsAfterTheFrameThatFindsPartEnd) {
    machine::power_off();
    power(4.0);
    reset_demo_state();
    demo.display_memory = pc::physical_memory(0xA0000);
    std::thread stopper([] {
        while (s().frames < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        demo.part_end = kPartEnd;  // as Esc does
    });
    on_demo_thread([] { part_two(); });
    stopper.join();
    EXPECT_GE(demo.tick_count, 30) << "no frame before tick 30";
    EXPECT_GE(s().frames, 5u);
    EXPECT_NE(demo.display_memory[199 * 320 + 160], 0) << "the last frame stays on screen";
}
