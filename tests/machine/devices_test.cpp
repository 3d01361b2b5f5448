#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "machine/bios.h"
#include "machine/io.h"
#include "machine/keyboard.h"
#include "machine/pic.h"
#include "machine/pit.h"
#include "machine/vga.h"
#include "machine_fixture.h"
#include "platform/pc.h"

using namespace machine;

TEST(Pic, LowestLineWinsAndInServiceHoldsOffLowerLines) {
    Pic p;
    p.imr = 0x00;
    p.raise(5);
    p.raise(1);
    EXPECT_EQ(p.acknowledge(), 1);
    EXPECT_EQ(p.acknowledge(), -1) << "line 5 waits while line 1 is in service";
    p.raise(0);
    EXPECT_EQ(p.acknowledge(), 0) << "a higher-priority line still comes";
    p.end_of_interrupt();  // ends line 0, the highest in service
    EXPECT_EQ(p.isr.load(), 0x02);
    p.end_of_interrupt();
    EXPECT_EQ(p.acknowledge(), 5);
}

TEST(Pic, MaskedLineStaysRequestedUntilUnmasked) {
    Pic p;
    p.imr = 0xFF;
    p.raise(3);
    EXPECT_EQ(p.deliverable(), -1);
    EXPECT_EQ(p.irr.load(), 0x08);
    p.imr = 0xF7;
    EXPECT_EQ(p.acknowledge(), 3);
    EXPECT_EQ(p.irr.load(), 0);
}

TEST(Pic, BiosLeavesTimerAndKeyboardOpenAndSoundLinesMasked) {
    Pic p;
    EXPECT_EQ(p.imr.load() & 0x03, 0);
    EXPECT_NE(p.imr.load() & (1 << 5), 0);
    EXPECT_NE(p.imr.load() & (1 << 7), 0);
}

TEST_F(MachineTest, PitDivisorIsWrittenLowThenHigh) {
    port_write(0x43, 0x36);
    port_write(0x40, 0x16);
    EXPECT_EQ(pit.divisor.load(), 65536u) << "nothing loaded after the low byte alone";
    port_write(0x40, 0xD2);
    EXPECT_EQ(pit.divisor.load(), 0xD216u);
    port_write(0x43, 0x36);
    port_write(0x40, 0);
    port_write(0x40, 0);
    EXPECT_EQ(pit.divisor.load(), 65536u) << "divisor 0 counts 65536";
}

TEST(Vga, RetraceBitFollowsTheRefreshTimeline) {
    Vga v;
    EXPECT_EQ(v.input_status(0) & 0x08, 0);
    EXPECT_EQ(v.input_status(kRetraceBeginNs) & 0x08, 0x08);
    EXPECT_EQ(v.input_status(kRetraceEndNs - 1) & 0x08, 0x08);
    EXPECT_EQ(v.input_status(kRetraceEndNs) & 0x08, 0);
    EXPECT_EQ(v.input_status(kFrameNs + kRetraceBeginNs + 10) & 0x08, 0x08);
    EXPECT_NEAR(1e9 / double(kFrameNs), 70.086, 0.001);
    EXPECT_NEAR(double(kRetraceEndNs - kRetraceBeginNs), 63557.0, 100.0) << "two scan lines";
}

TEST(Vga, RetraceMissedBetweenTwoReadsReadsAsUnderWayOnce) {
    Vga v;
    EXPECT_EQ(v.input_status(1000) & 0x08, 0);
    // The reader was away across the whole retrace of frame 0.
    EXPECT_EQ(v.input_status(kRetraceEndNs + 1000) & 0x08, 0x08);
    EXPECT_EQ(v.input_status(kRetraceEndNs + 2000) & 0x08, 0);
}

TEST_F(MachineTest, FirstReadAfterARetraceAnswersAtOnce) {
    // At a raised speed a sleep towards the next retrace overshoots into
    // it; a reader waiting for the retrace to end must not be put to sleep.
    // A read that slept comes back no earlier than 200 us before the next
    // retrace. Load can hold up any read as well, so a round in which the
    // read came back later proves nothing; only an early answer counts,
    // and one is enough.
    power(10.0);
    int answered_early = 0;
    for (int k = 0; k < 20 && answered_early == 0; ++k) {
        while (!(port_read(0x3DA) & 0x08)) {
        }
        const std::uint64_t seen = retraces_begun(vga.last_status_read);  // the retrace that read reported
        machine::clock().sleep_until(retrace_time(seen - 1) + (kRetraceEndNs - kRetraceBeginNs) + 200000);
        const std::uint8_t status = port_read(0x3DA);
        const std::int64_t after = machine::clock().now();
        if (retraces_begun(after) == seen) {
            EXPECT_EQ(status & 0x08, 0) << "read " << k << ": the retrace is over";
        }
        if (after < retrace_time(seen) - 200000) ++answered_early;
    }
    EXPECT_GE(answered_early, 1) << "the read did not wait for the next retrace";
}

TEST_F(MachineTest, DacAdvancesEveryThirdByteAndKeepsSixBits) {
    port_write(0x3C8, 10);
    for (std::uint8_t b : {1, 2, 3, 4, 5, 0xC6}) port_write(0x3C9, b);
    EXPECT_EQ(vga.dac[30], 1);
    EXPECT_EQ(vga.dac[32], 3);
    EXPECT_EQ(vga.dac[33], 4);
    EXPECT_EQ(vga.dac[35], 0x06) << "a byte above 63 shows as its low six bits";
    port_write(0x3C8, 255);
    for (int i = 0; i < 4; ++i) port_write(0x3C9, 9);
    EXPECT_EQ(vga.dac[0], 9) << "the entry wraps from 255 to 0";
}

TEST_F(MachineTest, ModeSetClearsTheScreenAndLoadsTheDefaultPalette) {
    std::memset(memory() + kGraphicsMemory, 7, 64000);
    vga.dac[15 * 3] = 0;
    brimvale::pc::bios_set_video_mode(0x13);
    EXPECT_EQ(vga.mode.load(), 0x13);
    EXPECT_EQ(memory()[kGraphicsMemory + 12345], 0);
    EXPECT_EQ(vga.dac[15 * 3], 63) << "entry 15 is white";
    EXPECT_EQ(vga.dac[1 * 3 + 2], 42) << "entry 1 is blue";
    EXPECT_EQ(memory()[kBdaVideoMode], 0x13);
    brimvale::pc::bios_set_video_mode(0x03);
    EXPECT_EQ(vga.mode.load(), 0x03);
}

TEST_F(MachineTest, KeyboardGivesEachCodeOnceInOrderAndRaisesIrq1) {
    pic.imr = 0xFF;  // keep the BIOS handler out of it
    key_event(0x1E);
    key_event(0x9E);
    EXPECT_EQ(pic.irr.load() & 0x02, 0x02);
    EXPECT_EQ(port_read(0x64) & 1, 1);
    EXPECT_EQ(port_read(0x60), 0x1E);
    EXPECT_EQ(port_read(0x60), 0x9E);
    EXPECT_EQ(port_read(0x64) & 1, 0);
    EXPECT_EQ(port_read(0x60), 0x9E) << "with nothing new the port keeps its byte";
}

TEST_F(MachineTest, BiosBufferHoldsFifteenKeys) {
    for (int i = 0; i < 15; ++i) EXPECT_EQ(brimvale::pc::bios_store_keystroke(0x1E, 'a'), 0) << i;
    EXPECT_EQ(brimvale::pc::bios_store_keystroke(0x30, 'b'), 1);
    std::uint16_t keys[32];
    ASSERT_EQ(take_bios_keystrokes(keys, 32), 15u);
    EXPECT_EQ(keys[0], 0x1E61);
    EXPECT_EQ(brimvale::pc::bios_store_keystroke(0x30, 'b'), 0) << "room again once taken";
}

TEST_F(MachineTest, BiosHandlersCountTicksAndQueueKeys) {
    power_virtual();
    std::uint32_t ticks = bios_tick_count();
    on_demo_thread([] {
        const Clock& c = machine::clock();
        const std::uint32_t first = bios_tick_count();
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (bios_tick_count() - first < 3 && std::chrono::steady_clock::now() < give_up)
            c.sleep_until(c.now() + 10'000'000);
        key_event(0x2A);                        // shift
        key_event(0x30);                        // B
        key_event(0xB0);
        key_event(0xAA);
        key_event(0x17);                        // i
        c.sleep_until(c.now() + 50'000'000);
    });
    EXPECT_GE(bios_tick_count() - ticks, 3u);
    std::uint16_t keys[8];
    ASSERT_EQ(take_bios_keystrokes(keys, 8), 2u);
    EXPECT_EQ(keys[0], 0x3000 | 'B');
    EXPECT_EQ(keys[1], 0x1700 | 'i');
}

TEST_F(MachineTest, DosMemoryBlocksDoNotOverlapAndComeBack) {
    std::uint16_t s1, s2, s3, sel1, sel2, sel3;
    ASSERT_TRUE(brimvale::pc::dpmi_allocate_dos_memory(2001, &s1, &sel1));
    ASSERT_TRUE(brimvale::pc::dpmi_allocate_dos_memory(4001, &s2, &sel2));
    EXPECT_GE(s2, s1 + 2001);
    EXPECT_LE(std::uint32_t(s2) + 4001, 0xA000u);
    EXPECT_TRUE(brimvale::pc::dpmi_free_dos_memory(sel1));
    EXPECT_FALSE(brimvale::pc::dpmi_free_dos_memory(sel1)) << "freed once only";
    ASSERT_TRUE(brimvale::pc::dpmi_allocate_dos_memory(2000, &s3, &sel3));
    EXPECT_EQ(s3, s1) << "first fit reuses the gap";
    std::uint16_t s4, sel4;
    EXPECT_FALSE(brimvale::pc::dpmi_allocate_dos_memory(0xF000, &s4, &sel4)) << "beyond 640 KB";
}
