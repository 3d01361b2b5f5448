// The Sound Blaster driver on the virtual PC: its port sequences, its
// interrupt, its failures, and the bytes that the card ends up playing.
#include <atomic>
#include <ctime>
#include <memory>
#include <ostream>

#include "tests/machine/card_fixture.h"
#include "machine/cpu.h"
#include "machine/dma.h"
#include "machine/dos_memory.h"
#include "machine/dsp.h"
#include "machine/io.h"
#include "machine/pic.h"
#include "music/mixer.h"
#include "music/block_scheme.h"
#include "music/sound_blaster.h"
#include "music/xm.h"
#include "platform/dsp_rate.h"
#include "platform/pc.h"
#include "tools/data/song/xm_builder.h"

namespace pc = brimvale::pc;
namespace song = brimvale::song;

namespace {

// ---- a module to play ----

// Four channels, one looped 8-bit sawtooth, a few notes at 125 BPM; the
// first row's first cell may carry an effect.
std::vector<std::uint8_t> test_module(std::uint8_t effect = 0, std::uint8_t parameter = 0) {
    song::Module m;
    m.name = "driver test";
    m.channel_count = 4;
    m.speed = 3;
    m.bpm = 125;
    song::Instrument instrument;
    instrument.name = "saw";
    instrument.sample.sixteen_bit = false;
    for (int i = 0; i < 64; ++i) instrument.sample.frames.push_back(std::int16_t(i * 4 - 128));
    instrument.sample.loop = song::Loop::forward;
    instrument.sample.loop_start = 0;
    instrument.sample.loop_length = 64;
    m.instruments.push_back(instrument);
    song::Pattern p(16, 4);
    p.at(0, 0) = {49, 1, 0, effect, parameter};
    p.at(2, 1) = {56, 1, 0x30, 0, 0};
    p.at(5, 2) = {61, 1, 0x20, 0, 0};
    p.at(9, 3) = {37, 1, 0, 0, 0};
    p.at(12, 0) = {song::kNoteOff, 0, 0, 0, 0};
    m.patterns.push_back(p);
    m.order = {0, 0, 0};
    return song::write_xm(m);
}

void load(const std::vector<std::uint8_t>& file) {
    brimvale::release_module();
    ASSERT_EQ(brimvale::load_module_from_memory(file.data(), file.size()), brimvale::kLoadOk);
}

// ---- watching the bus ----

struct Access {
    bool write;
    std::uint16_t port;
    std::uint8_t value;
    bool operator==(const Access&) const = default;
};
Access w(std::uint16_t port, std::uint8_t value) { return {true, port, value}; }

// Fixed storage: the recorder runs inside the driver's interrupt handler.
constexpr std::size_t kLogSize = 1 << 20;
Access access_log[kLogSize];
std::atomic<std::size_t> log_length{0};
std::uint16_t dsp_base = 0x220;

void note(Access a) {
    const std::size_t i = log_length.load(std::memory_order_relaxed);
    if (i < kLogSize) {
        access_log[i] = a;
        log_length.store(i + 1, std::memory_order_release);
    }
}

std::uint8_t read_dma(void*, std::uint16_t port) {
    const std::uint8_t v = machine::dma.read_port(port);
    note({false, port, v});
    return v;
}
void write_dma(void*, std::uint16_t port, std::uint8_t value) {
    note({true, port, value});
    machine::dma.write_port(port, value);
}
std::uint8_t read_dsp(void*, std::uint16_t port) {
    const std::uint8_t v = machine::dsp.read_port(std::uint16_t(port - dsp_base));
    note({false, port, v});
    return v;
}
void write_dsp(void*, std::uint16_t port, std::uint8_t value) {
    note({true, port, value});
    machine::dsp.write_port(std::uint16_t(port - dsp_base), value);
}
std::uint8_t read_nothing(void*, std::uint16_t port) {
    note({false, port, 0xFF});
    return 0xFF;
}
void write_nothing(void*, std::uint16_t port, std::uint8_t value) { note({true, port, value}); }

std::vector<Access> accesses(bool writes_only = true) {
    std::vector<Access> out;
    const std::size_t n = log_length.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < n; ++i)
        if (access_log[i].write || !writes_only) out.push_back(access_log[i]);
    return out;
}

// The card's own log of what it was told: the DSP lengths of 0x14.
std::vector<std::uint32_t> transfer_lengths() {
    std::vector<std::uint32_t> out;
    const std::vector<Access> all = accesses();
    for (std::size_t i = 0; i + 2 < all.size(); ++i)
        if (all[i].port == dsp_base + 0xC && all[i].value == 0x14 && all[i + 1].port == all[i].port)
            out.push_back(std::uint32_t(all[i + 1].value | (all[i + 2].value << 8)) + 1);
    return out;
}

void sleep_ms(int ms) {
    timespec ts{0, long(ms) * 1000000};
    nanosleep(&ts, nullptr);
}

class DriverTest : public CardTest {
protected:
    // Powers the machine with the card where the host puts it and watches
    // the DMA controller's ports and the DSP's ports at `watched_base`.
    void power_watched(std::uint16_t card_port, std::uint8_t card_irq, std::uint8_t card_dma,
                       double speed, std::uint16_t watched_base) {
        // Live: the driver runs on the demo thread, as in a run with a window.
        power(card_port, card_irq, card_dma, speed, machine::TimeMode::live);
        log_length = 0;
        dsp_base = watched_base;
        for (std::uint16_t p = 0; p <= 0x0F; ++p) machine::register_port(p, nullptr, read_dma, write_dma);
        for (std::uint16_t p : {0x87, 0x83, 0x81, 0x82}) machine::register_port(p, nullptr, read_dma, write_dma);
        for (std::uint16_t off : {0x6, 0xA, 0xC, 0xE}) {
            const std::uint16_t p = std::uint16_t(watched_base + off);
            if (watched_base == card_port)
                machine::register_port(p, nullptr, read_dsp, write_dsp);
            else
                machine::register_port(p, nullptr, read_nothing, write_nothing);
        }
    }
    void on_demo_thread(std::function<void()> body) {
        machine::start_demo(std::move(body));
        machine::join_demo();
    }
    // Demo thread: waits without allocating until the card has finished
    // `count` transfers.
    static void wait_transfers(std::uint64_t count) {
        for (int i = 0; i < 20000 && machine::dsp.transfers_done.load() < count; ++i) sleep_ms(1);
    }
};

struct StartCase {
    std::uint8_t irq;
    std::uint8_t dma;
    std::uint32_t rate;
    std::uint8_t time_constant;
    std::uint16_t count;  // block_length - 1 at 125 BPM
    std::uint16_t address_port, count_port, page_port;
    friend void PrintTo(const StartCase& c, std::ostream* os) {
        *os << "irq " << int(c.irq) << ", dma " << int(c.dma) << ", " << c.rate << " Hz";
    }
};

class DriverStart : public DriverTest, public testing::WithParamInterface<StartCase> {};

TEST_P(DriverStart, ProgramsDspDmaAndInterruptInOrder) {
    const StartCase& c = GetParam();
    load(test_module());
    power_watched(0x220, c.irq, c.dma, 1.0, 0x220);
    const std::uint8_t imr_before = machine::pic.imr.load();
    const pc::FarPointer vector_before = machine::get_vector(std::uint8_t(8 + c.irq));
    int result = -1;
    std::vector<Access> start_writes;
    on_demo_thread([&] {
        result = brimvale::sound_start(0x220, c.irq, c.dma, c.rate);
        start_writes = accesses();
        brimvale::sound_stop();
    });
    ASSERT_EQ(result, 0);

    const brimvale::OutputBuffer& b0 = brimvale::output_buffers[0];
    const std::uint8_t lo = std::uint8_t(c.count & 0xFF), hi = std::uint8_t(c.count >> 8);
    const std::vector<Access> expected = {
        w(0x226, 1), w(0x226, 0),                       // reset
        w(0x22C, 0xD1),                                 // speaker on
        w(0x22C, 0x40), w(0x22C, c.time_constant),      // time constant
        w(0x0A, std::uint8_t(4 + c.dma)),               // mask
        w(0x0C, 0),                                     // flip-flop
        w(0x0B, std::uint8_t(0x48 + c.dma)),            // mode
        w(c.address_port, std::uint8_t(b0.dma_offset)), w(c.address_port, std::uint8_t(b0.dma_offset >> 8)),
        w(c.count_port, lo), w(c.count_port, hi),
        w(c.page_port, b0.page),
        w(0x0A, c.dma),                                 // unmask
        w(0x22C, 0x14), w(0x22C, lo), w(0x22C, hi)};    // play count + 1 bytes
    EXPECT_EQ(start_writes, expected);
    EXPECT_EQ(brimvale::sound_driver.time_constant, c.time_constant);

    // The reset read its port eight times before letting go of it.
    const std::vector<Access> all = accesses(false);
    ASSERT_GE(all.size(), 10u);
    for (int i = 1; i <= 8; ++i) EXPECT_EQ(all[std::size_t(i)], (Access{false, 0x226, 0xFF}));

    // Every byte for the DSP went out after a read that found it not busy.
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].write && all[i].port == 0x22C) {
            ASSERT_GT(i, 0u);
            EXPECT_EQ(all[i - 1].port, 0x22C);
            EXPECT_FALSE(all[i - 1].write);
            EXPECT_FALSE(all[i - 1].value & 0x80);
        }
    // Stopped again: the line masked (also one the BIOS had left open),
    // the vector back.
    EXPECT_EQ(machine::pic.imr.load(), imr_before | (1u << c.irq));
    EXPECT_EQ(machine::get_vector(std::uint8_t(8 + c.irq)), vector_before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriverStart,
    testing::Values(StartCase{5, 1, 21000, 209, 419, 0x02, 0x03, 0x83},
                    StartCase{7, 0, 8000, 131, 159, 0x00, 0x01, 0x87},
                    StartCase{2, 2, 16000, 194, 319, 0x04, 0x05, 0x81},
                    StartCase{3, 3, 21000, 209, 419, 0x06, 0x07, 0x82}));

TEST_F(DriverTest, TakesTheCardsVectorAndLineWhileRunning) {
    load(test_module());
    power_watched(0x220, 5, 1, 1.0, 0x220);
    const pc::FarPointer vector_before = machine::get_vector(13);
    pc::FarPointer while_running{};
    std::uint8_t imr_running = 0, imr_stopped = 0;
    std::uint16_t next_segment = 0;
    on_demo_thread([&] {
        brimvale::sound_start(0x220, 5, 1, 21000);
        while_running = pc::dos_get_vector(13);
        imr_running = pc::inp(0x21);
        // The three blocks took 2001, 2001 and 4001 paragraphs.
        std::uint16_t selector = 0;
        pc::dpmi_allocate_dos_memory(1, &next_segment, &selector);
        pc::dpmi_free_dos_memory(selector);
        brimvale::sound_stop();
        imr_stopped = pc::inp(0x21);
    });
    EXPECT_EQ(while_running, pc::handler_address(brimvale::sound_interrupt));
    EXPECT_FALSE(imr_running & (1u << 5));
    EXPECT_TRUE(imr_stopped & (1u << 5));
    EXPECT_EQ(machine::get_vector(13), vector_before);
    EXPECT_EQ(next_segment, machine::kFirstFreeSegment + 2001 + 2001 + 4001);
    // The buffers are all given back: the next block starts where they did.
    std::uint16_t segment = 0, selector = 0;
    ASSERT_TRUE(machine::dos_allocate(4001, &segment, &selector));
    EXPECT_EQ(segment, machine::kFirstFreeSegment);
    // Stopping turned the speaker off and masked the DMA channel.
    const std::vector<Access> all = accesses();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2], w(0x22C, 0xD3));
    EXPECT_EQ(all.back(), w(0x0A, 0x05));
}

TEST_F(DriverTest, EachInterruptAcknowledgesRestartsAtOnceAndEndsWithEoi) {
    load(test_module());
    power_watched(0x220, 5, 1, 4.0, 0x220);
    on_demo_thread([] {
        brimvale::sound_start(0x220, 5, 1, 21000);
        wait_transfers(4);
        brimvale::sound_stop();
    });
    const std::vector<Access> all = accesses(false);
    // The handler's first access is the status read, then the next
    // transfer from the other buffer.
    std::size_t first = 0;
    while (first < all.size() && !(all[first].port == 0x22E && !all[first].write)) ++first;
    ASSERT_LT(first + 4, all.size());
    std::vector<Access> writes;
    for (std::size_t i = first + 1; i < all.size() && writes.size() < 12; ++i)
        if (all[i].write) writes.push_back(all[i]);
    const brimvale::OutputBuffer& b1 = brimvale::output_buffers[1];
    const std::vector<Access> expected = {
        w(0x0A, 5), w(0x0C, 0), w(0x0B, 0x49),
        w(0x02, std::uint8_t(b1.dma_offset)), w(0x02, std::uint8_t(b1.dma_offset >> 8)),
        w(0x03, 0xA3), w(0x03, 0x01), w(0x83, b1.page), w(0x0A, 1),
        w(0x22C, 0x14), w(0x22C, 0xA3), w(0x22C, 0x01)};
    EXPECT_EQ(writes, expected);
    EXPECT_GE(machine::dsp.transfers_done.load(), 4u);
    EXPECT_EQ(machine::pic.isr.load() & (1u << 5), 0) << "every handler sent its end of interrupt";
}

TEST_F(DriverTest, TempoEffectLengthensTransfersFromTheNextInterrupt) {
    load(test_module(0x0F, 0x20));
    power_watched(0x220, 5, 1, 8.0, 0x220);
    on_demo_thread([] {
        brimvale::sound_start(0x220, 5, 1, 21000);
        wait_transfers(7);
        brimvale::sound_stop();
    });
    // At speed 3 the third interrupt's tick reads row 0 with its F20; the
    // transfer that interrupt started still had the old count, the next
    // one has the new.
    std::vector<std::uint32_t> lengths = transfer_lengths();
    ASSERT_GE(lengths.size(), 6u);
    lengths.resize(6);
    EXPECT_EQ(lengths, (std::vector<std::uint32_t>{420, 420, 420, 420, 1640, 1640}));
}

TEST_F(DriverTest, NoCardAtThePortReturnsFourAndTakesNothing) {
    load(test_module());
    power_watched(0x240, 5, 1, 1.0, 0x220);
    const std::uint8_t imr_before = machine::pic.imr.load();
    const pc::FarPointer vector_before = machine::get_vector(13);
    int result = -1;
    on_demo_thread([&] {
        result = brimvale::sound_start(0x220, 5, 1, 21000);
        brimvale::sound_stop();  // must neither wait on the card nor touch the vector
    });
    EXPECT_EQ(result, 4);
    const std::vector<Access> all = accesses(false);
    // Only the reset: two writes, eight delay reads, a hundred tries.
    ASSERT_EQ(all.size(), 110u);
    EXPECT_EQ(all[0], w(0x226, 1));
    EXPECT_EQ(all[9], w(0x226, 0));
    for (std::size_t i = 10; i < all.size(); ++i) EXPECT_EQ(all[i], (Access{false, 0x22A, 0xFF}));
    EXPECT_EQ(machine::pic.imr.load(), imr_before);
    EXPECT_EQ(machine::get_vector(13), vector_before);
}

TEST_F(DriverTest, LinesAboveSevenAndChannelsAboveThreeAreRefusedUntouched) {
    load(test_module());
    power_watched(0x220, 5, 1, 1.0, 0x220);
    int results[2] = {-1, -1};
    on_demo_thread([&] {
        results[0] = brimvale::sound_start(0x220, 10, 1, 21000);
        results[1] = brimvale::sound_start(0x220, 5, 4, 21000);
        brimvale::sound_stop();
    });
    EXPECT_EQ(results[0], 4);
    EXPECT_EQ(results[1], 4);
    EXPECT_TRUE(accesses(false).empty());
}

TEST_F(DriverTest, NoConventionalMemoryGivesEverythingBack) {
    load(test_module());
    power_watched(0x220, 5, 1, 1.0, 0x220);
    const std::uint8_t imr_before = machine::pic.imr.load();
    const pc::FarPointer vector_before = machine::get_vector(13);
    // Leave room for the first two blocks only.
    std::uint16_t segment = 0, selector = 0;
    ASSERT_TRUE(machine::dos_allocate(std::uint16_t(machine::kEndSegment - machine::kFirstFreeSegment - 5000),
                                      &segment, &selector));
    int result = -1;
    on_demo_thread([&] { result = brimvale::sound_start(0x220, 5, 1, 21000); });
    EXPECT_EQ(result, 2);
    EXPECT_EQ(machine::pic.imr.load(), imr_before);
    EXPECT_EQ(machine::get_vector(13), vector_before);
    EXPECT_EQ(accesses().back(), w(0x22C, 0xD3));
    machine::dos_free(selector);
    // Nothing of the driver's stays allocated.
    ASSERT_TRUE(machine::dos_allocate(std::uint16_t(machine::kEndSegment - machine::kFirstFreeSegment), &segment,
                                      &selector));
}

TEST_F(DriverTest, ABufferThatWouldCrossA64KPageMovesToTheNextPage) {
    load(test_module());
    power_watched(0x220, 5, 1, 1.0, 0x220);
    // The first block then starts at 0x2F000: 16000 bytes from there would
    // cross 0x30000.
    std::uint16_t segment = 0, selector = 0;
    ASSERT_TRUE(machine::dos_allocate(0x2F00 - machine::kFirstFreeSegment, &segment, &selector));
    on_demo_thread([] {
        brimvale::sound_start(0x220, 5, 1, 21000);
        brimvale::sound_stop();
    });
    EXPECT_EQ(brimvale::output_buffers[0].address, 0x30000u);
    EXPECT_EQ(brimvale::output_buffers[0].page, 3);
    EXPECT_EQ(brimvale::output_buffers[0].dma_offset, 0);
    for (const brimvale::OutputBuffer& b : brimvale::output_buffers)
        EXPECT_LE((b.address & 0xFFFF) + brimvale::kOutputBufferBytes, 0x10000u);
}

// The whole chain: what the card played is the block scheme's stream,
// byte for byte, silent first transfers included.
class DriverStream : public DriverTest, public testing::WithParamInterface<std::uint32_t> {};

TEST_P(DriverStream, CardPlaysTheBlockSchemeStream) {
    const std::uint32_t rate = GetParam();
    const std::vector<std::uint8_t> file = test_module(0x0F, 0x60);
    load(file);
    power(0x220, 5, 1, 8.0, machine::TimeMode::live);
    on_demo_thread([] {
        brimvale::sound_start(0x220, 5, 1, GetParam());
        wait_transfers(60);
        brimvale::sound_stop();
    });
    const std::vector<std::uint8_t> played = sink.bytes();
    EXPECT_DOUBLE_EQ(sink.rate(), brimvale::dsp_playback_rate(brimvale::dsp_time_constant(rate)));

    load(file);
    auto scheme = std::make_unique<brimvale::BlockScheme>();
    scheme->start(rate);
    std::vector<std::uint8_t> expected;
    std::uint32_t length = 0;
    const std::uint8_t* bytes = scheme->first_transfer(&length);
    ASSERT_EQ(std::vector<std::uint8_t>(bytes, bytes + length),
              std::vector<std::uint8_t>(length, 0x80));
    expected.insert(expected.end(), bytes, bytes + length);
    // The first two transfers are the buffers' silence; the first mixed
    // block is heard from the third on.
    ASSERT_GT(played.size(), 2u * length);
    EXPECT_EQ(std::vector<std::uint8_t>(played.begin(), played.begin() + 2 * length),
              std::vector<std::uint8_t>(2 * length, 0x80));
    while (expected.size() < played.size()) {
        bytes = scheme->end_of_transfer(&length);
        expected.insert(expected.end(), bytes, bytes + length);
    }
    expected.resize(played.size());
    ASSERT_GT(played.size(), 60u * brimvale::compute_block_length(rate, 0x60) / 2);
    // After sound_stop the speaker is off: the transfer under way may end
    // in silence.
    std::size_t same = 0;
    while (same < played.size() && played[same] == expected[same]) ++same;
    EXPECT_GE(same + 3300, played.size()) << "first difference at byte " << same;
    for (std::size_t i = same; i < played.size(); ++i) ASSERT_EQ(played[i], 0x80) << i;
}

INSTANTIATE_TEST_SUITE_P(Rates, DriverStream, testing::Values(8000u, 16000u, 21000u));

}  // namespace
