// The devices' timing as functions of machine time: the machine in manual
// time, moved only by the test, with no thread and no sleep.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/clock.h"
#include "machine/dma.h"
#include "machine/dsp.h"
#include "machine/io.h"
#include "machine/machine.h"
#include "machine/pic.h"
#include "machine/pit.h"
#include "machine/scheduler.h"
#include "machine/vga.h"
#include "platform/dsp_rate.h"

using namespace machine;

namespace {

constexpr std::int64_t kMs = 1'000'000;

// What the card handed over, with the machine time of each hand-over.
struct TimedSink final : AudioSink {
    struct Chunk {
        std::int64_t at;
        std::size_t count;
    };
    std::vector<std::uint8_t> bytes;
    std::vector<Chunk> chunks;
    void play(const std::uint8_t* b, std::size_t n, double) override {
        bytes.insert(bytes.end(), b, b + n);
        chunks.push_back({machine::clock().now(), n});
    }
};

struct RetraceLog final : RetraceWatcher {
    std::vector<std::pair<std::uint64_t, std::int64_t>> seen;
    void retrace(std::uint64_t k, std::int64_t t) override {
        seen.emplace_back(k, t);
        EXPECT_EQ(machine::clock().now(), t);
    }
};

class ManualTime : public ::testing::Test {
protected:
    void SetUp() override {
        Config config;
        config.time = TimeMode::manual;
        power_on(config);
        set_audio_sink(&sink);
        pic.imr = 0xFF;  // nothing is delivered here: lines stay requested
    }
    void TearDown() override {
        set_audio_sink(nullptr);
        power_off();
    }
    // The next tick as the timer posted it, after running to it.
    std::int64_t next_tick() {
        const std::int64_t t = event_time(kTimerEvent);
        run_until(t);
        return t;
    }
    void load_divisor(std::uint16_t divisor) {
        port_write(0x43, 0x36);
        port_write(0x40, std::uint8_t(divisor));
        port_write(0x40, std::uint8_t(divisor >> 8));
    }
    TimedSink sink;
};

TEST_F(ManualTime, TimerTicksOnTheGridOfItsLastLoad) {
    // From power-on: the BIOS divisor, from machine time 0.
    EXPECT_EQ(next_tick(), pit_tick_time(0, 65536, 1));
    EXPECT_EQ(pit.ticks.load(), 1u);
    EXPECT_TRUE(pic.irr.load() & 0x01);

    // Each loaded a while after the last tick of the one before: between
    // two of its ticks, so the old grid is dropped mid-period.
    const struct {
        std::int64_t after;
        std::uint16_t divisor;
        std::uint32_t counts;
    } cases[] = {
        {200 * kMs, 0x5D37, 23863},  // part three's 50 a second
        {7 * kMs + 7, 0xD216, 53782},
        {1, 0, 65536},               // 0 counts 65536
        {30 * kMs, 0xFFFE, 65534},
        {3 * kMs, 40, 40},           // faster than any event of the others
    };
    for (const auto& ca : cases) {
        struct {
            std::int64_t load_at;
            std::uint32_t divisor, counts;
        } c{machine::clock().now() + ca.after, ca.divisor, ca.counts};
        run_until(c.load_at);
        const std::uint64_t before = pit.ticks.load();
        load_divisor(c.divisor);
        EXPECT_EQ(pit.divisor.load(), c.counts);
        // The period restarts at the load, and every tick after it is on
        // that grid: no rounding error carried from tick to tick.
        for (std::uint64_t n = 1; n <= 300; ++n) {
            const std::int64_t t = next_tick();
            ASSERT_EQ(t, pit_tick_time(c.load_at, c.counts, n)) << c.divisor << " tick " << n;
            ASSERT_EQ(pit.ticks.load(), before + n);
        }
        EXPECT_NEAR(double(pit_tick_time(c.load_at, c.counts, 300) - c.load_at), 300.0 * c.counts * 1e9 / kPitClockHz,
                    1.0);
    }
}

TEST_F(ManualTime, TimerTicksBetweenTwoTimesAreAllRaisedInOrder) {
    load_divisor(0x1000);
    run_until(1000 * kMs);
    const std::uint64_t expected = std::uint64_t(1000 * kMs * std::int64_t(kPitClockHz) / (0x1000 * 1'000'000'000LL));
    EXPECT_EQ(pit.ticks.load(), expected) << "a jump of the clock raises every tick on the way";
    EXPECT_GT(event_time(kTimerEvent), 1000 * kMs);
}

TEST_F(ManualTime, RetraceEdgesAtEveryFrameNoneLeftOut) {
    RetraceLog log;
    watch_retraces(&log);
    run_until(2000 * kMs);
    unwatch_retraces(&log);
    ASSERT_EQ(log.seen.size(), retraces_begun(2000 * kMs));
    for (std::size_t i = 0; i < log.seen.size(); ++i) {
        EXPECT_EQ(log.seen[i].first, i);
        EXPECT_EQ(log.seen[i].second, retrace_time(i));
    }
    EXPECT_EQ(log.seen.size(), 140u) << "70.086 a second";
}

// A reader that polls the input status without time passing waits in the
// machine for the next edge and is answered there.
TEST_F(ManualTime, PollingTheStatusWaitsForTheNextEdge) {
    run_until(kFrameNs + 1000);
    EXPECT_EQ(port_read(0x3DA) & 0x08, 0);
    EXPECT_EQ(machine::clock().now(), kFrameNs + 1000) << "a first read answers at once";
    EXPECT_EQ(port_read(0x3DA) & 0x08, 0x08);
    EXPECT_EQ(machine::clock().now(), retrace_time(1)) << "the poll waited for the retrace to begin";
    EXPECT_EQ(port_read(0x3DA) & 0x08, 0);
    EXPECT_EQ(machine::clock().now(), retrace_time(1) + kRetraceEndNs - kRetraceBeginNs) << "and then for it to end";
    run_until(machine::clock().now() + 5 * kMs);
    EXPECT_EQ(port_read(0x3DA) & 0x08, 0) << "time passed: answered as it stands";
    EXPECT_EQ(machine::clock().now(), retrace_time(1) + kRetraceEndNs - kRetraceBeginNs + 5 * kMs);
}

// ---- the card ----

void program_dma(std::uint32_t address, std::uint16_t count) {
    port_write(0x0A, 5);
    port_write(0x0C, 0);
    port_write(0x0B, 0x49);
    port_write(0x02, std::uint8_t(address));
    port_write(0x02, std::uint8_t(address >> 8));
    port_write(0x03, std::uint8_t(count));
    port_write(0x03, std::uint8_t(count >> 8));
    port_write(0x83, std::uint8_t(address >> 16));
    port_write(0x0A, 1);
}

void dsp_send(std::initializer_list<std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) {
        while (port_read(0x22C) & 0x80) {
        }
        port_write(0x22C, b);
    }
}

std::int64_t play_ns(std::uint64_t bytes, double rate) { return std::int64_t(double(bytes) * 1e9 / rate); }

TEST_F(ManualTime, CardPlaysEachChunkWhenItsFirstByteIsDueAndEndsOnTime) {
    port_write(0x226, 1);
    port_write(0x226, 0);
    ASSERT_EQ(port_read(0x22A), 0xAA);
    dsp_send({0xD1, 0x40, 209});
    const double rate = brimvale::dsp_playback_rate(209);
    constexpr std::uint16_t n = 420;
    for (int i = 0; i < n; ++i) memory()[0x20000 + i] = std::uint8_t(i * 7 + 3);
    run_until(123 * kMs);
    program_dma(0x20000, n - 1);
    dsp_send({0x14, std::uint8_t(n - 1), std::uint8_t((n - 1) >> 8)});
    EXPECT_EQ(machine::dsp.transfer_start_ns.load(), 123 * kMs);

    const std::int64_t end = 123 * kMs + play_ns(n, rate);
    run_until(end - 1);
    EXPECT_EQ(machine::dsp.transfers_done.load(), 0u);
    EXPECT_FALSE(pic.irr.load() & (1u << 5));
    run_until(end);
    EXPECT_EQ(machine::dsp.transfers_done.load(), 1u);
    EXPECT_EQ(machine::dsp.transfer_end_ns.load(), end);
    EXPECT_TRUE(pic.irr.load() & (1u << 5));
    ASSERT_EQ(sink.bytes.size(), std::size_t(n));
    EXPECT_EQ(std::memcmp(sink.bytes.data(), memory() + 0x20000, n), 0);
    std::size_t done = 0;
    for (const auto& c : sink.chunks) {
        EXPECT_EQ(c.at, 123 * kMs + play_ns(done, rate)) << "chunk from byte " << done;
        EXPECT_LE(c.count, std::size_t(rate * 0.005));
        done += c.count;
    }
    run_until(end + 500 * kMs);
    EXPECT_EQ(sink.bytes.size(), std::size_t(n)) << "idle afterwards";
}

// The next transfer goes on from the last end when asked for within the
// window after it, else from when it was asked for; its end follows from
// its start and its length.
TEST_F(ManualTime, CardTransferStartRule) {
    port_write(0x226, 1);
    port_write(0x226, 0);
    (void)port_read(0x22A);
    dsp_send({0xD1, 0x40, 131});  // 8000 Hz: 100 bytes are 12.5 ms
    const std::int64_t length = play_ns(100, 8000);
    const struct {
        std::int64_t after_end;
        bool continues;
    } cases[] = {
        {0, true}, {1, true}, {10 * kMs, true}, {kContinueWindowNs, true},
        {kContinueWindowNs + 1, false}, {300 * kMs, false},
    };
    run_until(50 * kMs);
    program_dma(0x20000, 99);
    dsp_send({0x14, 99, 0});
    EXPECT_EQ(machine::dsp.transfer_start_ns.load(), 50 * kMs) << "the first starts when asked for";
    std::int64_t last_end = 50 * kMs + length;
    run_until(last_end);
    for (const auto& c : cases) {
        const std::int64_t ask = last_end + c.after_end;
        run_until(ask);
        program_dma(0x20000, 99);
        dsp_send({0x14, 99, 0});
        const std::int64_t start = machine::dsp.transfer_start_ns.load();
        EXPECT_EQ(start, c.continues ? last_end : ask) << c.after_end;
        const std::int64_t end = start + length;
        run_until(std::max(end, ask));
        EXPECT_EQ(machine::dsp.transfer_end_ns.load(), end) << c.after_end;
        EXPECT_EQ(pic.irr.load() & (1u << 5), 1u << 5);
        pic.irr = 0;
        last_end = end;
    }
}

TEST_F(ManualTime, ShortDmaCountStallsTheCardUntilAReset) {
    port_write(0x226, 1);
    port_write(0x226, 0);
    (void)port_read(0x22A);
    dsp_send({0xD1, 0x40, 131});
    program_dma(0x20000, 49);
    dsp_send({0x14, 199, 0});
    run_until(2000 * kMs);
    EXPECT_EQ(sink.bytes.size(), 50u);
    EXPECT_EQ(machine::dsp.transfers_done.load(), 0u);
    EXPECT_FALSE(pic.irr.load() & (1u << 5));
    port_write(0x226, 1);
    port_write(0x226, 0);
    EXPECT_FALSE(machine::dsp.playing.load());
    EXPECT_EQ(event_time(kCardEvent), kNoEvent);
}

// ---- the live clock ----

TEST(ElasticClock, FollowsTheHostStandsWhenStoppedAndGoesOnWithoutAJump) {
    ElasticClock c;
    c.start(4.0, 1'000'000);
    EXPECT_EQ(c.at(1'000'000), 0);
    EXPECT_EQ(c.at(1'000'000 + 10 * kMs), 40 * kMs);
    EXPECT_EQ(c.host_at(40 * kMs), 1'000'000 + 10 * kMs);

    // A long stop: the clock stands, then goes on from where it stood.
    const std::int64_t h = 1'000'000 + 10 * kMs;
    c.freeze(h);
    EXPECT_TRUE(c.frozen());
    EXPECT_EQ(c.at(h + 500 * kMs), 40 * kMs) << "it waits";
    c.thaw(h + 500 * kMs);
    EXPECT_EQ(c.at(h + 500 * kMs), 40 * kMs) << "no jump";
    EXPECT_EQ(c.at(h + 501 * kMs), 44 * kMs);
    EXPECT_EQ(c.lost_host_ns(), 500 * kMs);
    EXPECT_EQ(c.host_at(48 * kMs), h + 502 * kMs);

    // A stop within the host's jitter is made up: the clock stays on its line.
    const std::int64_t h2 = h + 600 * kMs;
    const std::int64_t line = c.at(h2);
    c.freeze(h2);
    c.thaw(h2 + ElasticClock::kMakeUpHostNs);
    EXPECT_EQ(c.at(h2 + ElasticClock::kMakeUpHostNs), line + 4 * ElasticClock::kMakeUpHostNs);
    EXPECT_EQ(c.lost_host_ns(), 500 * kMs);

    // Never backwards, whatever the host times it is asked about.
    std::int64_t last = c.at(h2 + 10 * kMs);
    for (std::int64_t host = h2 + 10 * kMs; host < h2 + 200 * kMs; host += 3 * kMs) {
        if ((host / kMs) % 7 == 0) c.freeze(host);
        if ((host / kMs) % 11 == 0) c.thaw(host);
        ASSERT_GE(c.at(host), last);
        last = c.at(host);
    }
}

}  // namespace
