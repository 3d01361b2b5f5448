#include "host/options.h"

#include "machine/cpu_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

host::ParseResult parse(std::vector<const char*> args, host::Options* options,
                        std::string* error) {
    args.insert(args.begin(), "brimvale");
    return host::parse_options(static_cast<int>(args.size()), args.data(), options, error);
}

TEST(Options, DefaultsWithNoArguments) {
    host::Options o;
    std::string error;
    ASSERT_EQ(parse({}, &o, &error), host::ParseResult::run);
    EXPECT_FALSE(o.headless);
    EXPECT_EQ(o.speed, 1.0);
    EXPECT_FALSE(o.has_setup_keys);
    EXPECT_EQ(o.scale, host::ScaleMode::sharp);
    EXPECT_FALSE(o.fullscreen);
    EXPECT_EQ(o.sb_port, 0x220);
    EXPECT_EQ(o.sb_irq, 5);
    EXPECT_EQ(o.sb_dma, 1);
    EXPECT_TRUE(o.audio_capture.empty());
    EXPECT_EQ(o.cpu, host::kDefaultCpu);
    EXPECT_NE(machine::find_cpu_model(o.cpu)->units_per_second, 0) << "the default models a processor of the time";
}

TEST(Options, EveryProcessorModelIsTaken) {
    for (const machine::CpuModel& m : machine::cpu_models()) {
        host::Options o;
        std::string error;
        const std::string joined = std::string("--cpu=") + m.name;
        ASSERT_EQ(parse({"--cpu", m.name}, &o, &error), host::ParseResult::run) << error;
        EXPECT_EQ(o.cpu, m.name);
        host::Options p;
        ASSERT_EQ(parse({joined.c_str()}, &p, &error), host::ParseResult::run) << error;
        EXPECT_EQ(p.cpu, m.name);
    }
}

TEST(Options, UnknownProcessorIsRefusedInOneLineNamingTheModels) {
    host::Options o;
    std::string error;
    ASSERT_EQ(parse({"--cpu", "pentium-100"}, &o, &error), host::ParseResult::error);
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_NE(error.find("pentium-100"), std::string::npos) << error;
    for (const machine::CpuModel& m : machine::cpu_models()) EXPECT_NE(error.find(m.name), std::string::npos) << m.name;
    EXPECT_EQ(o.cpu, host::kDefaultCpu);
}

TEST(Options, HelpListsEachProcessorModelOnALineOfItsOwn) {
    const std::string text = host::usage("brimvale");
    for (const machine::CpuModel& m : machine::cpu_models()) {
        const std::size_t at = text.find(std::string("\n    ") + m.name + " ");
        ASSERT_NE(at, std::string::npos) << m.name;
        const std::size_t end = text.find('\n', at + 1);
        EXPECT_NE(text.substr(at, end - at).find(m.summary), std::string::npos) << m.name;
    }
}

TEST(Options, GoodValues) {
    host::Options o;
    std::string error;
    ASSERT_EQ(parse({"--headless", "--speed", "12.5", "--setup", "2513", "--scale=square",
                     "--fullscreen", "--sb", "240,7,3", "--audio-capture", "out.wav"},
                    &o, &error),
              host::ParseResult::run)
        << error;
    EXPECT_TRUE(o.headless);
    EXPECT_EQ(o.speed, 12.5);
    EXPECT_TRUE(o.has_setup_keys);
    EXPECT_EQ(o.setup_keys, "2513");
    EXPECT_EQ(o.scale, host::ScaleMode::square);
    EXPECT_TRUE(o.fullscreen);
    EXPECT_EQ(o.sb_port, 0x240);
    EXPECT_EQ(o.sb_irq, 7);
    EXPECT_EQ(o.sb_dma, 3);
    EXPECT_EQ(o.audio_capture, "out.wav");
}

TEST(Options, SpeedTakesPlainDecimalsFromAHundredthToAThousand) {
    const struct {
        const char* text;
        double speed;
    } cases[] = {{"0.01", 0.01}, {"1000", 1000.0}, {".5", 0.5}, {"3.", 3.0}, {"007", 7.0}};
    for (const auto& c : cases) {
        host::Options o;
        std::string error;
        ASSERT_EQ(parse({"--speed", c.text}, &o, &error), host::ParseResult::run) << c.text << ": " << error;
        EXPECT_EQ(o.speed, c.speed) << c.text;
    }
    host::Options o;
    std::string error;
    ASSERT_EQ(parse({"--speed", "0x10"}, &o, &error), host::ParseResult::error);
    EXPECT_EQ(error, "--speed wants a decimal number from 0.01 to 1000; got '0x10'");
}

TEST(Options, SoundCardFieldsAreHex) {
    host::Options o;
    std::string error;
    ASSERT_EQ(parse({"--sb=2A0,2,0"}, &o, &error), host::ParseResult::error);
    ASSERT_EQ(parse({"--sb=280,2,0"}, &o, &error), host::ParseResult::run) << error;
    EXPECT_EQ(o.sb_port, 0x280);
    EXPECT_EQ(o.sb_irq, 2);
    EXPECT_EQ(o.sb_dma, 0);
}

TEST(Options, CaptureOptions) {
    host::Options o;
    std::string error;
    ASSERT_EQ(parse({"--record", "show.MP4", "--screenshot-at=12.5,0,3", "--capture-dir", "shots"}, &o, &error),
              host::ParseResult::run)
        << error;
    EXPECT_EQ(o.record, "show.MP4");
    EXPECT_FALSE(host::record_is_lossless(o.record));
    EXPECT_TRUE(host::record_is_lossless("a/b.mkv"));
    EXPECT_EQ(o.screenshot_at, (std::vector<double>{0, 3, 12.5}));  // in the show's order
    EXPECT_EQ(o.capture_dir, "shots");
    EXPECT_TRUE(o.capture_dir_given);
    ASSERT_EQ(parse({}, &o, &error), host::ParseResult::run);
    EXPECT_EQ(o.capture_dir, "capture");
    EXPECT_FALSE(o.capture_dir_given) << "made with the first capture, not at start";
    EXPECT_TRUE(o.data_dir.empty());
    ASSERT_EQ(parse({"--data", "../d"}, &o, &error), host::ParseResult::run);
    EXPECT_EQ(o.data_dir, "../d");
    EXPECT_EQ(parse({"--data="}, &o, &error), host::ParseResult::error);
    EXPECT_EQ(parse({"--version"}, &o, &error), host::ParseResult::version);
    EXPECT_TRUE(o.record.empty());
    EXPECT_TRUE(o.screenshot_at.empty());
    EXPECT_EQ(parse({"-h"}, &o, &error), host::ParseResult::help);
}

TEST(Options, HelpWins) {
    host::Options o;
    std::string error;
    EXPECT_EQ(parse({"--speed", "2", "--help"}, &o, &error), host::ParseResult::help);
    EXPECT_NE(host::usage("brimvale").find("--sb PORT,IRQ,DMA"), std::string::npos);
}

TEST(Options, BadInputIsRejectedWithAMessage) {
    const std::vector<std::vector<const char*>> cases = {
        {"--bogus"},
        {"headless"},
        {"--speed"},
        {"--speed", "0"},
        {"--speed", "-3"},
        {"--speed", "fast"},
        {"--speed", "2x"},
        {"--speed", "nan"},
        {"--speed", "inf"},
        {"--speed", "1e9"},
        {"--speed", "1e-300"},  // would freeze the machine clock
        {"--speed", "0x10"},    // not sixteen: decimals only
        {"--speed", "1e2"},
        {"--speed", "0.009"},
        {"--speed", "1000.5"},
        {"--speed", "+2"},
        {"--speed", " 2"},
        {"--speed", "1.2.3"},
        {"--speed", "."},
        {"--speed="},
        {"--scale", "blurry"},
        {"--scale"},
        {"--sb", "220,5"},
        {"--sb", "220,5,1,0"},
        {"--sb", "220,,1"},
        {"--sb", "0x220,5,1"},
        {"--sb", "225,5,1"},
        {"--sb", "1F0,5,1"},
        {"--sb", "290,5,1"},
        {"--sb", "220,8,1"},
        {"--sb", "220,1,1"},
        {"--sb", "220,5,4"},
        {"--sb", "220,G,1"},
        {"--sb", "10220,5,1"},
        {"--audio-capture"},
        {"--audio-capture="},
        {"--headless=yes"},
        {"--setup"},
        {"--record", "show.avi"},
        {"--record", ".mkv"},
        {"--record"},
        {"--screenshot-at", ""},
        {"--screenshot-at", "1,,2"},
        {"--screenshot-at", "-1"},
        {"--screenshot-at", "1,x"},
        {"--screenshot-at", "nan"},
        {"--screenshot-at", "2,"},
        {"--record", "a.mkv", "--record", "b.mkv"},  // the first would be lost
        {"--audio-capture", "a.wav", "--audio-capture=b.wav"},
        {"--screenshot-at", "1", "--screenshot-at", "2"},
        {"--capture-dir", "a", "--capture-dir", "b"},
        {"--capture-dir="},
        {"--cpu"},
        {"--cpu="},
        {"--cpu", "Pentium-90"},
        {"--cpu", "486"},
    };
    for (const auto& args : cases) {
        host::Options o;
        o.speed = 7.0;  // untouched on error
        std::string error;
        std::string shown;
        for (const char* a : args) shown += std::string(a) + " ";
        EXPECT_EQ(parse(args, &o, &error), host::ParseResult::error) << shown;
        EXPECT_FALSE(error.empty()) << shown;
        EXPECT_EQ(o.speed, 7.0) << shown;
    }
}

// Screenshot times are seconds of the show as plain decimals, no later
// than the show can run: 1e10 once overflowed into the first frame.
TEST(Options, ScreenshotTimes) {
    struct Case {
        const char* text;
        std::vector<double> times;  // empty: refused
    };
    const Case cases[] = {
        {"0", {0}},
        {"12.5,3", {3, 12.5}},
        {".25", {0.25}},
        {"600", {600}},
        {"600.0", {600}},
        {"000012", {12}},
        {"600.001", {}},
        {"1e10", {}},
        {"1e2", {}},
        {"0x10", {}},
        {"inf", {}},
        {"+5", {}},
        {" 5", {}},
        {"5 ", {}},
        {"99999999999999999999", {}},
        {"1,1e10", {}},
    };
    for (const Case& c : cases) {
        host::Options o;
        std::string error;
        const host::ParseResult result = parse({"--screenshot-at", c.text}, &o, &error);
        if (c.times.empty()) {
            EXPECT_EQ(result, host::ParseResult::error) << c.text;
            EXPECT_NE(error.find("plain decimals from 0 to 600"), std::string::npos) << c.text << ": " << error;
        } else {
            ASSERT_EQ(result, host::ParseResult::run) << c.text << ": " << error;
            EXPECT_EQ(o.screenshot_at, c.times) << c.text;
        }
    }
}

}  // namespace
