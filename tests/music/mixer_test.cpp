#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "music/mixer.h"
#include "tests/music/module_builder.h"

namespace brimvale {
namespace {

class Mixer : public ::testing::Test {
protected:
    void tables_for(int channel_count) {
        release_module();
        xm_module.channel_count = std::uint16_t(channel_count);
        build_mix_tables();
        mix_buffer = accumulators;
        std::memset(accumulators, 0, sizeof accumulators);
    }
    // A channel playing `data` (which keeps its guard bytes).
    ChannelState& play(int c, std::vector<std::uint8_t>& data, std::uint32_t length, std::uint8_t type,
                       std::uint16_t step, std::uint16_t fraction, std::uint8_t volume = 255) {
        data.resize(length + kSampleGuardBytes, data.empty() ? 0 : data[length - 1]);
        ChannelState& ch = channels[c];
        ch = ChannelState{};
        ch.instrument = 1;
        ch.mix_volume = volume;
        ch.sample_data = data.data();
        ch.sample_length = length;
        ch.sample_type = type;
        ch.step = step;
        ch.step_fraction = fraction;
        return ch;
    }
    std::int16_t accumulators[16000];
};

TEST_F(Mixer, VolumeTable) {
    tables_for(8);
    EXPECT_EQ(volume_row(255)[127], 4048);
    EXPECT_EQ(volume_row(255)[0x80], -4080);
    EXPECT_EQ(volume_row(255)[0xFF], -32);
    EXPECT_EQ(volume_row(64)[1], 8);
    EXPECT_EQ(volume_row(1)[0xFF], -1);
    EXPECT_EQ(volume_row(0)[0x80], 0);
}

// Rows are filled on first use: one used under the last table must not keep
// that table's values when the table is set up for another channel count.
TEST_F(Mixer, VolumeRowsFollowTheChannelCount) {
    tables_for(8);
    EXPECT_EQ(volume_row(255)[127], 4048);
    tables_for(4);
    EXPECT_EQ(volume_row(255)[127], 8096);
    EXPECT_EQ(volume_row(64)[1], 16);
}

TEST_F(Mixer, OutputBytes) {
    tables_for(4);
    const std::pair<int, int> cases[] = {{0, 128}, {-1, 127}, {128, 129}, {16384, 255}, {32767, 255},
                                         {-16384, 0}, {-32768, 0}, {8096, 191}, {-32640, 0}};
    block_length = std::size(cases) - 1;
    for (std::size_t i = 0; i < std::size(cases); ++i) accumulators[i] = std::int16_t(cases[i].first);
    std::uint8_t out[16];
    mix_block(out);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(out[i], cases[i].second) << cases[i].first;
        EXPECT_EQ(accumulators[i], 0);
    }
}

TEST_F(Mixer, AccumulatorsFromChannels) {
    // One channel of constant 127 at full volume with 4 channels.
    tables_for(4);
    std::vector<std::uint8_t> data(64, 127);
    play(0, data, 64, 1, 1, 0).loop_length = 64;
    block_length = 9;
    std::uint8_t out[16];
    mix_channel(channels[0], accumulators, 10, MixKernel::plain);
    EXPECT_EQ(accumulators[0], 8096);
    std::memset(accumulators, 0, sizeof accumulators);
    mix_block(out);
    EXPECT_EQ(out[9], 191);
    // Eight channels of -128: -4080 each, -32640, output 0; a silent channel
    // adds nothing.
    tables_for(8);
    std::vector<std::uint8_t> low[8];
    for (int c = 0; c < 8; ++c) {
        low[c].assign(64, 0x80);
        play(c, low[c], 64, 1, 1, 0).loop_length = 64;
    }
    channels[7].instrument = 0;
    for (int c = 0; c < 8; ++c) mix_channel(channels[c], accumulators, 4, MixKernel::plain);
    EXPECT_EQ(accumulators[0], -4080 * 7);
    channels[7].instrument = 1;
    mix_channel(channels[7], accumulators, 4, MixKernel::plain);
    EXPECT_EQ(accumulators[3], -32640);
}

TEST_F(Mixer, SixteenBitValues) {
    tables_for(1);
    std::vector<std::uint8_t> data = {0x34, 0x12, 0xFF, 0xFF, 0x00, 0x80};
    play(0, data, 6, 0x10, 1, 0);
    mix_channel(channels[0], accumulators, 3, MixKernel::plain);
    EXPECT_EQ(accumulators[0], volume_row(255)[0x12] + (volume_row(255)[0x34] >> 8));
    EXPECT_EQ(accumulators[1], volume_row(255)[0xFF] + (volume_row(255)[0xFF] >> 8));
    EXPECT_EQ(accumulators[2], std::int16_t(volume_row(255)[0x80]));
    EXPECT_EQ(channels[0].instrument, 0);  // ended after its last value
}

TEST_F(Mixer, LoopKinds) {
    tables_for(1);
    std::vector<std::uint8_t> ramp(200);
    for (int i = 0; i < 200; ++i) ramp[i] = std::uint8_t(i < 128 ? i : i - 128);
    auto read_positions = [&](ChannelState& ch, int count) {
        std::vector<int> seen;
        for (int i = 0; i < count && ch.instrument != 0; ++i) {
            seen.push_back(int(ch.position));
            std::int16_t a = 0;
            mix_channel(ch, &a, 1, MixKernel::plain);
        }
        return seen;
    };
    {
        SCOPED_TRACE("no loop ends mid-block");
        std::vector<std::uint8_t> d = ramp;
        ChannelState& ch = play(0, d, 10, 0, 3, 0);
        EXPECT_EQ(read_positions(ch, 20), (std::vector<int>{0, 3, 6, 9}));
        EXPECT_EQ(ch.instrument, 0);
    }
    {
        SCOPED_TRACE("forward loop 100+50 restarts at 100 with no fraction");
        std::vector<std::uint8_t> d = ramp;
        ChannelState& ch = play(0, d, 150, 1, 20, 0);
        ch.position_fraction = 0x8000;
        ch.loop_start = 100;
        ch.loop_length = 50;
        ch.position = 90;
        EXPECT_EQ(read_positions(ch, 6), (std::vector<int>{90, 110, 130, 100, 120, 140}));
        EXPECT_EQ(ch.position_fraction, 0);
    }
    {
        SCOPED_TRACE("ping-pong turns past the end and at the start");
        std::vector<std::uint8_t> d = ramp;
        ChannelState& ch = play(0, d, 150, 2, 4, 0);
        ch.loop_start = 100;
        ch.loop_length = 10;
        ch.position = 102;
        EXPECT_EQ(read_positions(ch, 8), (std::vector<int>{102, 106, 110, 114, 110, 106, 102, 98}));
        EXPECT_EQ(read_positions(ch, 2), (std::vector<int>{102, 106}));
    }
    {
        SCOPED_TRACE("direction is kept from block to block");
        std::vector<std::uint8_t> d = ramp;
        ChannelState& ch = play(0, d, 150, 2, 4, 0);
        ch.loop_start = 100;
        ch.loop_length = 10;
        ch.position = 108;
        mix_channel(ch, accumulators, 1, MixKernel::plain);
        EXPECT_TRUE(ch.step & kStepBackward);
        mix_channel(ch, accumulators, 1, MixKernel::plain);
        EXPECT_EQ(ch.position, 108u);
    }
    {
        SCOPED_TRACE("step 1.5 moves 3 values every 2 samples");
        std::vector<std::uint8_t> d = ramp;
        ChannelState& ch = play(0, d, 150, 0, 1, 0x8000);
        EXPECT_EQ(read_positions(ch, 5), (std::vector<int>{0, 1, 3, 4, 6}));
    }
    {
        SCOPED_TRACE("ping-pong loop at the very start stops at 0 instead of wrapping");
        std::vector<std::uint8_t> d = ramp;
        ChannelState& ch = play(0, d, 20, 2, 5, 0);
        ch.loop_start = 1;
        ch.loop_length = 19;
        ch.position = 3;
        ch.step |= kStepBackward;
        EXPECT_EQ(read_positions(ch, 3), (std::vector<int>{3, 0, 5}));
    }
    {
        SCOPED_TRACE("a block starting past the end");
        std::vector<std::uint8_t> d = ramp;
        ChannelState& ch = play(0, d, 20, 0, 1, 0);
        ch.position = 5000;
        std::memset(accumulators, 0, sizeof accumulators);
        mix_channel(ch, accumulators, 4, MixKernel::plain);
        EXPECT_EQ(ch.instrument, 0);
        EXPECT_EQ(accumulators[0], 0);
        ChannelState& looped = play(1, d, 20, 1, 1, 0);
        looped.loop_start = 4;
        looped.loop_length = 8;
        looped.position = 5000;
        std::int16_t a = 0;
        mix_channel(looped, &a, 1, MixKernel::portable);
        EXPECT_EQ(a, volume_row(255)[4]);
    }
}

// The fast kernels against the plain loop, over random channels: every
// accumulator and every field the mixer writes must match.
TEST_F(Mixer, FastKernelsAreBitExact) {
    tables_for(8);
    std::mt19937 random(1234);
    std::vector<std::uint8_t> data(70000 + kSampleGuardBytes);
    for (auto& b : data) b = std::uint8_t(random());
    const MixKernel kernels[] = {MixKernel::portable, MixKernel::avx2, MixKernel::avx512};
    for (int trial = 0; trial < 3000; ++trial) {
        ChannelState base{};
        base.instrument = 1;
        base.mix_volume = std::uint8_t(random());
        base.sample_data = data.data();
        const std::uint32_t lengths[] = {1, 2, 3, 17, 100, 1000, 70000};
        base.sample_length = lengths[random() % std::size(lengths)];
        base.loop_start = random() % (base.sample_length + 2);
        base.loop_length = random() % (base.sample_length + 2);
        const std::uint8_t types[] = {0, 1, 2, 3, 0x10, 0x11, 0x12};
        base.sample_type = types[random() % std::size(types)];
        const std::uint16_t steps[] = {0, 1, 2, 3, 4, 5, 7, 16, 40, 300};
        base.step = std::uint16_t(steps[random() % std::size(steps)] | ((random() & 1) ? kStepBackward : 0));
        base.step_fraction = std::uint16_t(random() % 4 == 0 ? 0 : random());
        base.position = random() % (base.sample_length + 3);
        base.position_fraction = std::uint16_t(random());
        const std::uint32_t count = 1 + random() % 3300;
        for (int block = 0; block < 3; ++block) {
            ChannelState plain = base;
            std::vector<std::int16_t> expected(count, 7);
            mix_channel(plain, expected.data(), count, MixKernel::plain);
            for (MixKernel kernel : kernels) {
                ChannelState fast = base;
                std::vector<std::int16_t> got(count, 7);
                mix_channel(fast, got.data(), count, kernel);
                ASSERT_EQ(got, expected) << "trial " << trial << " kernel " << int(kernel);
                ASSERT_EQ(fast.position, plain.position) << trial;
                ASSERT_EQ(fast.position_fraction, plain.position_fraction) << trial;
                ASSERT_EQ(fast.step, plain.step) << trial;
                ASSERT_EQ(fast.instrument, plain.instrument) << trial;
            }
            base = plain;
        }
    }
}

// Every 16-bit sum through each kernel's conversion: the output byte is the
// high byte of clip_table's entry plus 128, and the accumulator is cleared.
TEST_F(Mixer, ConversionOfEverySum) {
    tables_for(8);
    std::vector<std::uint8_t> out(kMixBufferSamples);
    for (MixKernel kernel : {MixKernel::plain, MixKernel::portable, MixKernel::avx2, MixKernel::avx512}) {
        set_mix_kernel(kernel);
        // Blocks of a few lengths, so that the vector loops' scalar tails
        // see sums too.
        std::uint32_t sum = 0;
        for (std::uint32_t count = kMixBufferSamples; sum < 65536; --count) {
            block_length = count - 1;
            for (std::uint32_t i = 0; i < count; ++i) accumulators[i] = std::int16_t(std::uint16_t(sum + i));
            mix_block(out.data());
            for (std::uint32_t i = 0; i < count; ++i) {
                const int t = std::int16_t(std::uint16_t(sum + i));
                const int clipped = 2 * t > 32767 ? 32767 : 2 * t < -32767 ? -32767 : 2 * t;
                ASSERT_EQ(out[i], std::uint8_t((std::uint16_t(clipped) >> 8) + 128))
                    << t << " kernel " << int(kernel);
                ASSERT_EQ(accumulators[i], 0);
            }
            sum += count;
        }
    }
    set_mix_kernel(best_mix_kernel());
}

// The fast kernels multiply where a volume row is a product and a shift:
// every 16-bit word's high and low byte and every 8-bit byte at every volume
// row (a word's value is the sum of its bytes' parts, so every high byte
// with several low bytes and every low byte is enough), for channel counts
// whose factor k is 256 (where they read the table), 128, an odd one and
// the smallest, forward at a step of one and backward at half a step
// (values held and spread), against the plain loop.
TEST_F(Mixer, ProductsMatchTheTable) {
    constexpr std::uint32_t kWords = 2048;
    std::vector<std::uint8_t> data(2 * kWords + kSampleGuardBytes);
    for (std::uint32_t i = 0; i < kWords; ++i) {
        data[2 * i] = std::uint8_t(i * 7 + i / 256);  // low byte
        data[2 * i + 1] = std::uint8_t(i);  // high byte
    }
    std::vector<std::int16_t> expected(4 * kWords), got(4 * kWords);
    for (const bool wide : {true, false}) {
        for (const int channel_count : {1, 2, 3, 32}) {
            tables_for(channel_count);
            for (int volume = 0; volume < 256; ++volume) {
                for (const bool backward : {false, true}) {
                    ChannelState base{};
                    base.instrument = 1;
                    base.mix_volume = std::uint8_t(volume);
                    base.sample_data = data.data();
                    base.sample_length = 2 * kWords;
                    base.sample_type = wide ? 0x12 : 0x02;  // ping-pong: runs in both directions
                    base.loop_length = 2 * kWords;
                    base.step = backward ? kStepBackward : 1;
                    base.step_fraction = backward ? 0x8000 : 0;
                    base.position = backward ? (wide ? 2 * kWords - 2 : 2 * kWords - 1) : 0;
                    // Every value once forward, twice backward.
                    const std::uint32_t values = wide ? kWords : 2 * kWords;
                    const std::uint32_t count = backward ? 2 * values : values;
                    ChannelState plain = base;
                    std::fill(expected.begin(), expected.end(), std::int16_t(0));
                    mix_channel(plain, expected.data(), count, MixKernel::plain);
                    for (MixKernel kernel : {MixKernel::portable, MixKernel::avx2, MixKernel::avx512}) {
                        ChannelState fast = base;
                        std::fill(got.begin(), got.end(), std::int16_t(0));
                        mix_channel(fast, got.data(), count, kernel);
                        ASSERT_EQ(got, expected) << (wide ? "16" : "8") << "-bit, " << channel_count
                                                 << " channels, volume " << volume << ", kernel " << int(kernel)
                                                 << (backward ? ", backward" : "");
                        ASSERT_EQ(fast.position, plain.position);
                    }
                }
            }
        }
    }
}

// Steps below one value, where a run's values are looked up once and
// spread: fractions near 0, 1/2 and 1, runs that end at a loop's end or a
// ping-pong turn anywhere within a chunk, in both directions, against the
// plain loop.
TEST_F(Mixer, SlowStepsAreBitExact) {
    tables_for(4);
    std::mt19937 random(77);
    std::vector<std::uint8_t> data(5000 + kSampleGuardBytes);
    for (auto& b : data) b = std::uint8_t(random());
    const std::uint16_t fractions[] = {1, 0x0101, 0x3000, 0x7FFF, 0x8000, 0xC001, 0xFFF0, 0xFFFF};
    const std::uint8_t types[] = {0, 1, 2, 0x10, 0x11, 0x12};
    for (int trial = 0; trial < 2000; ++trial) {
        ChannelState base{};
        base.instrument = 1;
        base.mix_volume = std::uint8_t(random());
        base.sample_data = data.data();
        base.sample_length = 5000;
        base.sample_type = types[random() % std::size(types)];
        base.step_fraction =
            random() % 3 == 0 ? std::uint16_t(random()) : fractions[random() % std::size(fractions)];
        base.step = (random() & 1) ? kStepBackward : 0;
        base.loop_start = random() % 4000;
        base.loop_length = 1 + random() % 900;
        const std::uint32_t loop_end = base.loop_start + base.loop_length;
        // Near the loop's ends, or anywhere.
        const std::uint32_t where = random() % 3;
        base.position = where == 0   ? loop_end - random() % 40
                        : where == 1 ? base.loop_start + random() % 40
                                     : random() % 5000;
        if (base.sample_type & 0x10) base.position &= ~1u;
        base.position_fraction = std::uint16_t(random());
        const std::uint32_t count = 1 + random() % 1600;
        ChannelState plain = base;
        std::vector<std::int16_t> expected(count, 3);
        mix_channel(plain, expected.data(), count, MixKernel::plain);
        for (MixKernel kernel : {MixKernel::portable, MixKernel::avx2, MixKernel::avx512}) {
            ChannelState fast = base;
            std::vector<std::int16_t> got(count, 3);
            mix_channel(fast, got.data(), count, kernel);
            ASSERT_EQ(got, expected) << "trial " << trial << " kernel " << int(kernel);
            ASSERT_EQ(fast.position, plain.position) << trial;
            ASSERT_EQ(fast.position_fraction, plain.position_fraction) << trial;
            ASSERT_EQ(fast.step, plain.step) << trial;
            ASSERT_EQ(fast.instrument, plain.instrument) << trial;
        }
    }
}

// Whole blocks of many channels through each kernel: the output bytes, the
// cleared accumulators and every channel's state must match the plain loop,
// for blocks shorter and longer than the fast path's chunks, channels that
// end mid-block, short loops that turn inside a chunk and volume 0.
TEST_F(Mixer, BlocksAreBitExactAcrossKernels) {
    std::mt19937 random(99);
    std::vector<std::uint8_t> data(70000 + kSampleGuardBytes);
    for (auto& b : data) b = std::uint8_t(random());
    const std::uint32_t block_lengths[] = {0, 1, 14, 15, 16, 420, 510, 511, 512, 1023, 1500, 3299};
    for (int trial = 0; trial < 300; ++trial) {
        const int channel_count = 1 + int(random() % 32);
        tables_for(channel_count);
        block_length = block_lengths[random() % std::size(block_lengths)];
        ChannelState start[32];
        for (int c = 0; c < channel_count; ++c) {
            ChannelState& ch = start[c];
            ch = ChannelState{};
            ch.instrument = random() % 8 == 0 ? 0 : 1;
            ch.mix_volume = random() % 6 == 0 ? 0 : std::uint8_t(random());
            ch.sample_data = data.data();
            const std::uint32_t lengths[] = {1, 5, 32, 100, 1000, 70000};
            ch.sample_length = lengths[random() % std::size(lengths)];
            ch.loop_start = random() % (ch.sample_length + 1);
            ch.loop_length = random() % 3 == 0 ? 1 + random() % 8 : random() % (ch.sample_length + 1);
            const std::uint8_t types[] = {0, 1, 2, 0x10, 0x11, 0x12};
            ch.sample_type = types[random() % std::size(types)];
            const std::uint16_t steps[] = {0, 1, 2, 5, 40};
            ch.step = std::uint16_t(steps[random() % std::size(steps)] | ((random() & 1) ? kStepBackward : 0));
            ch.step_fraction = std::uint16_t(random());
            ch.position = random() % (ch.sample_length + 1);
            ch.position_fraction = std::uint16_t(random());
        }
        for (int c = 0; c < channel_count; ++c) channels[c] = start[c];
        std::vector<std::vector<std::uint8_t>> outputs;
        std::vector<std::vector<ChannelState>> states;
        for (MixKernel kernel : {MixKernel::plain, MixKernel::portable, MixKernel::avx2, MixKernel::avx512}) {
            set_mix_kernel(kernel);
            for (int c = 0; c < channel_count; ++c) channels[c] = start[c];
            std::vector<std::uint8_t> out(block_length + 1);
            std::vector<ChannelState> state;
            for (int block = 0; block < 3; ++block) {
                mix_block(out.data());
                outputs.push_back(out);
                for (int c = 0; c < channel_count; ++c) state.push_back(channels[c]);
            }
            states.push_back(state);
            for (std::uint32_t i = 0; i <= block_length; ++i) ASSERT_EQ(accumulators[i], 0) << trial;
        }
        set_mix_kernel(best_mix_kernel());
        for (int k = 1; k < 4; ++k) {
            for (int block = 0; block < 3; ++block)
                ASSERT_EQ(outputs[k * 3 + block], outputs[block]) << "trial " << trial << " kernel " << k;
            for (std::size_t c = 0; c < states[0].size(); ++c) {
                const ChannelState& a = states[0][c];
                const ChannelState& b = states[k][c];
                ASSERT_EQ(b.instrument, a.instrument) << trial << " " << c;
                ASSERT_EQ(b.position, a.position) << trial << " " << c;
                ASSERT_EQ(b.position_fraction, a.position_fraction) << trial << " " << c;
                ASSERT_EQ(b.step, a.step) << trial << " " << c;
            }
        }
    }
}

// Forward and ping-pong loops over many blocks, with one change between
// blocks: the fast kernels keep a loop's values from block to block, so every input
// they come from (the loop's bytes in place, its bounds, the step, the
// volume row, the tables, the position) must be followed. Each block must
// match the plain loop byte for byte and field for field.
TEST_F(Mixer, LoopsFollowChangesAcrossBlocks) {
    std::mt19937 random(7);
    std::vector<std::uint8_t> data(5000 + kSampleGuardBytes);
    for (auto& b : data) b = std::uint8_t(random());
    enum Change { kNone, kBytes, kVolume, kStep, kLoop, kTables, kPosition, kLength, kBlockLength, kChanges };
    for (int trial = 0; trial < 40; ++trial) {
        int channel_count = 1 + int(random() % 12);
        tables_for(channel_count);
        block_length = 420;
        for (int c = 0; c < channel_count; ++c) {
            ChannelState& ch = channels[c];
            ch = ChannelState{};
            ch.instrument = 1;
            ch.mix_volume = std::uint8_t(random());
            ch.sample_data = data.data() + random() % 64;
            ch.sample_length = 600 + random() % 4000;
            ch.loop_start = random() % 600;
            ch.loop_length = 1 + random() % 700;
            const std::uint8_t types[] = {0x01, 0x11, 0x02, 0x12};
            ch.sample_type = types[random() % std::size(types)];
            const std::uint16_t fractions[] = {0x4000, 0x8000, 0xC000, 0x1234, 0};
            ch.step = std::uint16_t(random() % 3 == 0 ? 1 + random() % 3 : 0);
            ch.step_fraction = fractions[random() % std::size(fractions)];
            if (ch.step == 0 && ch.step_fraction == 0) ch.step_fraction = 0x2000;
            ch.position = random() % 800;
        }
        for (int block = 0; block < 30; ++block) {
            ChannelState start[32];
            std::copy(channels, channels + channel_count, start);
            std::vector<std::uint8_t> expected(block_length + 1);
            set_mix_kernel(MixKernel::plain);
            mix_block(expected.data());
            ChannelState after[32];
            std::copy(channels, channels + channel_count, after);
            for (MixKernel kernel : {MixKernel::avx512, MixKernel::avx2, MixKernel::portable}) {
                std::copy(start, start + channel_count, channels);
                set_mix_kernel(kernel);
                std::vector<std::uint8_t> got(block_length + 1);
                mix_block(got.data());
                ASSERT_EQ(got, expected) << "trial " << trial << " block " << block << " kernel " << int(kernel);
                for (int c = 0; c < channel_count; ++c) {
                    ASSERT_EQ(channels[c].position, after[c].position) << trial << " " << block << " " << c;
                    ASSERT_EQ(channels[c].position_fraction, after[c].position_fraction) << trial << " " << c;
                    ASSERT_EQ(channels[c].step, after[c].step) << trial << " " << c;
                    ASSERT_EQ(channels[c].instrument, after[c].instrument) << trial << " " << c;
                }
            }
            ChannelState& ch = channels[random() % channel_count];
            switch (Change(random() % kChanges)) {
            case kBytes:
                for (int i = 0; i < 3; ++i) const_cast<std::uint8_t*>(ch.sample_data)[ch.loop_start + random() % ch.loop_length] ^= 0x5A;
                break;
            case kVolume: ch.mix_volume = std::uint8_t(ch.mix_volume + 1 + random() % 255); break;
            case kStep: ch.step_fraction = std::uint16_t(ch.step_fraction + 0x100); break;
            case kLoop: ch.loop_length = 1 + random() % 700; break;
            case kTables: {
                // New tables reset the channels: the same voices play on.
                const int old_count = channel_count;
                std::copy(channels, channels + old_count, start);
                channel_count = 1 + int(random() % 12);
                tables_for(channel_count);
                for (int c = 0; c < channel_count; ++c) channels[c] = start[c < old_count ? c : 0];
                break;
            }
            case kPosition:
                // Past the end of the data too: a ping-pong loop reads its spare bytes.
                ch.position = random() % 2 ? random() % 800 : ch.sample_length + random() % 4;
                ch.position_fraction = std::uint16_t(random());
                break;
            case kLength:
                // The loop's end at, just before or just past the end of the data.
                ch.sample_length = std::max<std::uint32_t>(1, ch.loop_start + ch.loop_length + random() % 3 - 1);
                break;
            case kBlockLength: block_length = random() % 2 ? 1500 : 37; break;
            default: break;
            }
        }
        set_mix_kernel(best_mix_kernel());
    }
}

}  // namespace
}  // namespace brimvale
