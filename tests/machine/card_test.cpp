// The virtual sound card and DMA controller, as their datasheets promise.
#include <cstring>

#include "card_fixture.h"
#include "machine/dma.h"
#include "machine/dsp.h"
#include "machine/io.h"
#include "machine/pic.h"
#include "platform/dsp_rate.h"

using machine::port_read;
using machine::port_write;

namespace {

constexpr std::uint16_t kAddressPort[4] = {0x00, 0x02, 0x04, 0x06};
constexpr std::uint16_t kCountPort[4] = {0x01, 0x03, 0x05, 0x07};
// The page ports do not rise with the channel number, so they are looked up: channel 1 has 0x83,
// channel 2 has 0x81.
constexpr std::uint16_t kPagePort[4] = {0x87, 0x83, 0x81, 0x82};

// Programs one 8237 channel with a 24-bit address, sent as low byte, high byte and page: 0x31234
// goes out as 0x34, 0x12 and 0x03. `count` is the number of bytes less one, so 0 moves a single
// byte. The default mode, 0x48, is single transfer from memory to the device with no
// auto-initialise; the channel number goes in its low two bits.
void program_dma(int c, std::uint32_t address, std::uint16_t count, std::uint8_t mode = 0x48) {
    // Bit 2 sets the channel's mask, so no transfer can run on a half-written address or count.
    port_write(0x0A, std::uint8_t(4 + c));
    // Any write here clears the byte flip-flop. Without it the next address byte could be taken as
    // the high one.
    port_write(0x0C, 0);
    port_write(0x0B, std::uint8_t(mode + c));
    port_write(kAddressPort[c], std::uint8_t(address));
    port_write(kAddressPort[c], std::uint8_t(address >> 8));
    port_write(kCountPort[c], std::uint8_t(count));
    port_write(kCountPort[c], std::uint8_t(count >> 8));
    port_write(kPagePort[c], std::uint8_t(address >> 16));
    // Unmasking comes last, once address, count, mode and page all belong together.
    port_write(0x0A, std::uint8_t(c));
}

// Sends a command and its parameters, waiting before each byte until bit 7 of the write port is
// clear. `base` must be the port the card answers on: elsewhere the port reads 0xFF, bit 7 stays
// set and the wait has no end.
void dsp_command(std::uint16_t base, std::initializer_list<std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) {
        while (port_read(std::uint16_t(base + 0xC)) & 0x80) {
        }
        port_write(std::uint16_t(base + 0xC), b);
    }
}

// Pulses the reset line and looks for the 0xAA answer. The reads are bounded, so a port where no
// card answers gives false instead of a hang.
bool reset_dsp(std::uint16_t base) {
    port_write(std::uint16_t(base + 6), 1);
    port_write(std::uint16_t(base + 6), 0);
    for (int i = 0; i < 100; ++i)
        if (port_read(std::uint16_t(base + 0xA)) == 0xAA) return true;
    return false;
}

// Neighbouring bytes differ and the sequence repeats only after 256 bytes, so a skipped, doubled
// or shifted byte shows up in a comparison.
void fill_pattern(std::uint32_t address, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) machine::memory()[address + i] = std::uint8_t(i * 7 + 3);
}

std::vector<std::uint8_t> memory_at(std::uint32_t address, std::size_t n) {
    return {machine::memory() + address, machine::memory() + address + n};
}

TEST_F(CardTest, ResetHandshakeAnswersAA) {
    power();
    EXPECT_FALSE(port_read(0x22E) & 0x80) << "no data before a reset";
    port_write(0x226, 1);
    EXPECT_FALSE(port_read(0x22E) & 0x80) << "no answer while the reset line is high";
    port_write(0x226, 0);
    EXPECT_TRUE(port_read(0x22E) & 0x80);
    EXPECT_EQ(port_read(0x22A), 0xAA);
    EXPECT_FALSE(port_read(0x22E) & 0x80) << "the answer is read once";
}

TEST_F(CardTest, NothingAnswersAwayFromTheConfiguredPort) {
    power(0x240, 7, 3);
    EXPECT_FALSE(reset_dsp(0x220));
    for (std::uint16_t offset : {0x6, 0xA, 0xC, 0xE}) EXPECT_EQ(port_read(std::uint16_t(0x220 + offset)), 0xFF);
    EXPECT_TRUE(reset_dsp(0x240));
}

TEST_F(CardTest, WritePortReportsBusyAfterEachByte) {
    power();
    EXPECT_FALSE(port_read(0x22C) & 0x80);
    port_write(0x22C, 0xD1);
    EXPECT_TRUE(port_read(0x22C) & 0x80);
    // The read that reports busy also uses it up; this lets dsp_command's wait end although the
    // clock stands still in manual time.
    EXPECT_FALSE(port_read(0x22C) & 0x80);
}

TEST_F(CardTest, SingleCycleTransferPlaysCountPlusOneBytesThenRaisesItsLine) {
    power(0x220, 5, 1, 4.0);
    const std::uint32_t address = 0x31234;
    const std::size_t n = 420;
    fill_pattern(address, n + 64);
    ASSERT_TRUE(reset_dsp(0x220));
    dsp_command(0x220, {0xD1, 0x40, 209});
    program_dma(1, address, std::uint16_t(n - 1));
    const std::int64_t started = machine::clock().now();
    // The DSP, like the DMA controller, takes the length less one, low byte first: 420 bytes is
    // 419, sent as 0xA3 and 0x01.
    dsp_command(0x220, {0x14, std::uint8_t((n - 1) & 0xFF), std::uint8_t((n - 1) >> 8)});

    ASSERT_TRUE(eventually([] { return machine::dsp.transfers_done.load() == 1; }));
    const std::int64_t ended = machine::clock().now();
    EXPECT_EQ(sink.bytes(), memory_at(address, n));
    EXPECT_DOUBLE_EQ(sink.rate(), brimvale::dsp_playback_rate(209));
    // It takes the bytes' playing time, and hands them over a few
    // milliseconds at a time, not all at once.
    EXPECT_GE(ended - started, std::int64_t(n * 1e9 / sink.rate()));
    // The recorded end is exact, while `ended` may lie later because eventually() moves the clock
    // in whole milliseconds.
    EXPECT_EQ(machine::dsp.transfer_end_ns.load() - started, std::int64_t(n * 1e9 / sink.rate()));
    // Five milliseconds at about 21277 Hz is 106 bytes, so the 420 bytes need at least four
    // hand-overs.
    for (std::size_t chunk : sink.chunks()) EXPECT_LE(chunk, std::size_t(sink.rate() * 0.005));
    EXPECT_TRUE(machine::pic.irr.load() & (1u << 5));
    EXPECT_TRUE(machine::dsp.irq_pending.load());
    port_read(0x22E);
    EXPECT_FALSE(machine::dsp.irq_pending.load()) << "reading base+0xE acknowledges";

    // Single cycle: the channel masked itself at terminal count.
    EXPECT_TRUE(machine::dma.channels[1].masked.load());
    // Bit 1 of the status is channel 1's terminal count.
    EXPECT_EQ(port_read(0x08) & 0x02, 0x02);
    EXPECT_EQ(port_read(0x08) & 0x02, 0x00) << "reading the status clears it";
    port_write(0x0C, 0);
    const unsigned low = port_read(0x03);
    const unsigned high = port_read(0x03);
    // The count register steps once more after reaching zero, so a finished channel reads 0xFFFF.
    EXPECT_EQ(low | (high << 8), 0xFFFFu);

    // Idle afterwards: nothing more is played.
    machine::run_until(machine::clock().now() + 20'000'000);
    EXPECT_EQ(sink.size(), n);
    EXPECT_EQ(machine::dsp.transfers_done.load(), 1u);
}

TEST_F(CardTest, EachChannelUsesItsOwnAddressCountAndPagePorts) {
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        // A sink for each round, as the fixture's own would pile up the bytes of all four
        // channels.
        RecordingSink here;
        machine::Config config;
        config.time = machine::TimeMode::manual;
        config.sb_dma = std::uint8_t(c);
        machine::set_audio_sink(&here);
        machine::power_on(config);
        // Page and high address byte both change with the channel: 0 plays from 0x20100, 3 from
        // 0x50400.
        const std::uint32_t address = 0x10000u * std::uint32_t(c + 2) + 0x0100u * std::uint32_t(c + 1);
        fill_pattern(address, 64);
        ASSERT_TRUE(reset_dsp(0x220));
        dsp_command(0x220, {0xD1, 0x40, 131});
        program_dma(c, address, 31);
        dsp_command(0x220, {0x14, 31, 0});
        ASSERT_TRUE(eventually([] { return machine::dsp.transfers_done.load() == 1; }));
        EXPECT_EQ(here.bytes(), memory_at(address, 32));
        // The card plays into `here`, so the machine goes off before the round ends and destroys
        // it.
        machine::power_off();
    }
}

TEST_F(CardTest, SpeakerOffPlaysSilence) {
    power(0x220, 5, 1, 8.0);
    fill_pattern(0x20000, 100);
    ASSERT_TRUE(reset_dsp(0x220));
    // No 0xD1 is sent after the reset, so the speaker stays off. The transfer still runs its full
    // length, but plays 0x80, the midpoint of unsigned 8-bit sound.
    dsp_command(0x220, {0x40, 131});
    program_dma(1, 0x20000, 99);
    dsp_command(0x220, {0x14, 99, 0});
    ASSERT_TRUE(eventually([] { return machine::dsp.transfers_done.load() == 1; }));
    EXPECT_EQ(sink.bytes(), std::vector<std::uint8_t>(100, 0x80));
}

TEST_F(CardTest, TheAddressWrapsWithinItsPage) {
    power(0x220, 5, 1, 8.0);
    fill_pattern(0x10000, 0x10000);
    ASSERT_TRUE(reset_dsp(0x220));
    dsp_command(0x220, {0xD1, 0x40, 131});
    // 32 bytes starting 16 before the page's end: the address carries into no page register, so
    // the second half comes from 0x10000, not 0x20000.
    program_dma(1, 0x1FFF0, 0x1F);
    dsp_command(0x220, {0x14, 0x1F, 0});
    ASSERT_TRUE(eventually([] { return machine::dsp.transfers_done.load() == 1; }));
    std::vector<std::uint8_t> expected = memory_at(0x1FFF0, 16);
    std::vector<std::uint8_t> wrapped = memory_at(0x10000, 16);
    expected.insert(expected.end(), wrapped.begin(), wrapped.end());
    EXPECT_EQ(sink.bytes(), expected);
}

TEST_F(CardTest, PagesBeyondMemoryReadAsOpenBus) {
    power(0x220, 5, 1, 8.0);
    ASSERT_TRUE(reset_dsp(0x220));
    dsp_command(0x220, {0xD1, 0x40, 131});
    program_dma(1, 0xFFFF00, 0xFF);
    dsp_command(0x220, {0x14, 0xFF, 0});
    ASSERT_TRUE(eventually([] { return machine::dsp.transfers_done.load() == 1; }));
    EXPECT_EQ(sink.bytes(), std::vector<std::uint8_t>(256, 0xFF));
}

// A transfer started soon after the previous one ended goes on from that
// end, so the card keeps its own time whatever the handler's delay; one
// started after a long idle begins when it is started.
TEST(TransferStart, ContinuesWithinTheWindowAfterAnEndedTransfer) {
    // The window includes its last nanosecond: a request exactly kContinueWindowNs after the end
    // still continues from it, and one a nanosecond later starts at its own time.
    constexpr std::int64_t end = 5'000'000'000;
    const struct {
        bool idle;
        std::int64_t now, start;
    } cases[] = {
        {true, end, end},
        {true, end + 1, end},
        {true, end + machine::kContinueWindowNs, end},
        {true, end + machine::kContinueWindowNs + 1, end + machine::kContinueWindowNs + 1},
        {true, end + 3'000'000'000, end + 3'000'000'000},
        {true, end - 1, end - 1},    // asked for before the last end: now
        {false, end + 1, end + 1},   // nothing ended, or still playing
        {false, end - 10, end - 10},
    };
    for (const auto& c : cases)
        EXPECT_EQ(machine::transfer_start_time(c.idle, end, c.now), c.start) << c.idle << " " << c.now - end;
}

// The same on the card: a transfer goes on from the last end or starts
// when asked for, never anywhere else, and lasts its bytes' playing time.
TEST_F(CardTest, ATransferSoonAfterTheLastContinuesItsTimeline) {
    power(0x220, 5, 1);
    fill_pattern(0x20000, 400);
    ASSERT_TRUE(reset_dsp(0x220));
    dsp_command(0x220, {0xD1, 0x40, 131});
    // Time constant 131 gives 8000 Hz, so 100 bytes last 12.5 ms.
    constexpr std::int64_t kLength = std::int64_t(100 * 1e9 / 8000);
    // Plays 100 bytes and returns the time just before the start command. `n` is the running total
    // of finished transfers, so calls must pass 1, 2, 3 in turn. The channel is programmed again
    // each time because it masks itself at terminal count.
    auto play = [](std::uint64_t n) {
        program_dma(1, 0x20000, 99);
        const std::int64_t asked = machine::clock().now();
        dsp_command(0x220, {0x14, 99, 0});
        EXPECT_TRUE(eventually([n] { return machine::dsp.transfers_done.load() == n; }, 30.0));
        return asked;
    };
    play(1);
    const std::int64_t first_end = machine::dsp.transfer_end_ns.load();
    const std::int64_t asked = play(2);
    const std::int64_t start = machine::dsp.transfer_start_ns.load();
    // Both outcomes are allowed, since the request comes only after eventually() has noticed the
    // end, up to a step late.
    if (start != first_end) {
        EXPECT_GT(start, first_end + machine::kContinueWindowNs) << "only a late request starts afresh";
        EXPECT_GE(start, asked);
    }
    EXPECT_EQ(machine::dsp.transfer_end_ns.load(), start + kLength);

    const std::int64_t second_end = machine::dsp.transfer_end_ns.load();
    // Twice the window past the end leaves no choice: the third transfer must start afresh.
    machine::clock().sleep_until(second_end + 2 * machine::kContinueWindowNs);
    play(3);
    EXPECT_GE(machine::dsp.transfer_start_ns.load(), second_end + 2 * machine::kContinueWindowNs);
}

// The DSP wants more bytes than the DMA channel gives: it plays what came
// and waits, with no interrupt, as the chip would.
TEST_F(CardTest, AShortDmaCountStallsTheDsp) {
    power(0x220, 5, 1, 8.0);
    fill_pattern(0x20000, 200);
    ASSERT_TRUE(reset_dsp(0x220));
    dsp_command(0x220, {0xD1, 0x40, 131});
    // The channel gives 50 bytes while the DSP is told to expect 200.
    program_dma(1, 0x20000, 49);
    dsp_command(0x220, {0x14, 199, 0});
    ASSERT_TRUE(eventually([this] { return sink.size() == 50; }));
    // The missing 150 bytes would last 18.75 ms at 8000 Hz, so 30 ms is long enough for a wrongly
    // continued transfer to show.
    machine::run_until(machine::clock().now() + 30'000'000);
    EXPECT_EQ(sink.size(), 50u);
    EXPECT_EQ(machine::dsp.transfers_done.load(), 0u);
    EXPECT_FALSE(machine::pic.irr.load() & (1u << 5));
    // A reset ends the waiting transfer.
    ASSERT_TRUE(reset_dsp(0x220));
    EXPECT_TRUE(eventually([] { return !machine::dsp.playing.load(); }));
}

}  // namespace
