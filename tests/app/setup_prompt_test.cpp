#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/setup_prompt.h"
#include "machine/machine.h"

namespace {

// Keys as the console gives them; a function or cursor key is two codes.
class ScriptedConsole final : public machine::ConsoleInput {
public:
    explicit ScriptedConsole(std::vector<std::uint8_t> keys) : keys_(std::move(keys)) {}
    std::uint8_t read_key() override {
        const std::size_t i = reads_++;
        return i < keys_.size() ? keys_[i] : 0x1A;
    }
    std::size_t reads() const { return reads_; }

private:
    std::vector<std::uint8_t> keys_;
    std::size_t reads_ = 0;
};

struct PromptRun {
    bool accepted;
    brimvale::SoundSettings settings;
    std::string output;
    std::size_t keys_read;
};

PromptRun run_prompt(std::vector<std::uint8_t> keys) {
    ScriptedConsole console(std::move(keys));
    machine::set_console(&console);
    PromptRun run{};
    testing::internal::CaptureStdout();
    run.accepted = brimvale::sound_setup_prompt(&run.settings);
    std::fflush(stdout);
    run.output = testing::internal::GetCapturedStdout();
    machine::set_console(nullptr);
    run.keys_read = console.reads();
    return run;
}

std::vector<std::uint8_t> keys(const std::string& text) { return {text.begin(), text.end()}; }

const std::string kQuestions =
    "Brimvale\n\n"
    "Sound Setup \n\n"
    "The Sound System Only Supports Sound Blaster DSP 1.0+ Compatible Cards\n"
    "It will not run without sound\n"
    "Sound Blaster Base Address 2x0\n"
    "Interrupt Number(hex)\n"
    "DMA Channel(hex)\n"
    "Sound Quality\n"
    "1 - 8000hz\n"
    "2 - 16000hz\n"
    "3 - 22000hz\nn";

TEST(SetupPrompt, UsualAnswersGiveTheSummaryLine) {
    PromptRun run = run_prompt(keys("2513"));
    ASSERT_TRUE(run.accepted);
    EXPECT_EQ(run.output, kQuestions + "Port:220 IRQ:5 DMA:1 Mixing:21000\n");
    EXPECT_EQ(run.settings.base_port, 0x220);
    EXPECT_EQ(run.settings.interrupt_number, 5);
    EXPECT_EQ(run.settings.dma_channel, 1);
    EXPECT_EQ(run.settings.mixing_rate, 21000);
}

struct Accepted {
    const char* keys;
    std::uint16_t port;
    std::int16_t irq;
    std::int16_t dma;
    std::uint16_t rate;
    const char* summary;
};

class SetupPromptAccepts : public testing::TestWithParam<Accepted> {};

TEST_P(SetupPromptAccepts, Settings) {
    const Accepted& c = GetParam();
    PromptRun run = run_prompt(keys(c.keys));
    ASSERT_TRUE(run.accepted) << run.output;
    EXPECT_EQ(run.settings.base_port, c.port);
    EXPECT_EQ(run.settings.interrupt_number, c.irq);
    EXPECT_EQ(run.settings.dma_channel, c.dma);
    EXPECT_EQ(run.settings.mixing_rate, c.rate);
    EXPECT_EQ(run.output, kQuestions + c.summary);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupPromptAccepts,
    testing::Values(
        Accepted{"0001", 0x200, 0, 0, 8000, "Port:200 IRQ:0 DMA:0 Mixing:8000\n"},
        Accepted{"8772", 0x280, 7, 7, 16000, "Port:280 IRQ:7 DMA:7 Mixing:16000\n"},
        // The characters after 9 give 10 to 16: colon is 10, at sign 16.
        Accepted{"2:13", 0x220, 10, 1, 21000, "Port:220 IRQ:a DMA:1 Mixing:21000\n"},
        Accepted{"2@13", 0x220, 16, 1, 21000, "Port:220 IRQ:10 DMA:1 Mixing:21000\n"},
        Accepted{"25:3", 0x220, 5, 10, 21000, "Port:220 IRQ:5 DMA:A Mixing:21000\n"},
        Accepted{"25?3", 0x220, 5, 15, 21000, "Port:220 IRQ:5 DMA:F Mixing:21000\n"},
        Accepted{"25@3", 0x220, 5, 16, 21000, "Port:220 IRQ:5 DMA:10 Mixing:21000\n"}));

struct Rejected {
    std::vector<std::uint8_t> keys;
    const char* message;
};

class SetupPromptRejects : public testing::TestWithParam<Rejected> {};

// Every key is read before any is tested; only the first bad answer is
// reported.
TEST_P(SetupPromptRejects, AfterAllFourKeys) {
    const Rejected& c = GetParam();
    PromptRun run = run_prompt(c.keys);
    EXPECT_FALSE(run.accepted);
    EXPECT_EQ(run.keys_read, 4u);
    EXPECT_EQ(run.output, kQuestions + c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupPromptRejects,
    testing::Values(
        Rejected{keys("9513"), " Base Addres Must be Between 0x200 - 0x280\n"},
        Rejected{keys("/513"), " Base Addres Must be Between 0x200 - 0x280\n"},
        // The port is tested first even when every answer is wrong.
        Rejected{keys("9AA9"), " Base Addres Must be Between 0x200 - 0x280\n"},
        Rejected{keys("2A13"), "Legal Irq numbers are 0 - 16\n"},
        Rejected{keys("2a13"), "Legal Irq numbers are 0 - 16\n"},
        Rejected{keys("2/13"), "Legal Irq numbers are 0 - 16\n"},
        Rejected{keys("25A3"), "Legal DMA numbers are 0 - 16\n"},
        Rejected{keys("2514"), "Select 1, 2, or 3 Fool\n"},
        Rejected{keys("2510"), "Select 1, 2, or 3 Fool\n"},
        // A cursor key (0, then its second code) fills two answers.
        Rejected{{'2', 0x00, 0x48, '3', '3'}, "Legal Irq numbers are 0 - 16\n"},
        Rejected{{'2', '5', 0x00, 0x4B, '1'}, "Legal DMA numbers are 0 - 16\n"},
        // End of input reads as Ctrl+Z.
        Rejected{{'2', '5'}, "Legal DMA numbers are 0 - 16\n"}));

// The fifth key of a cursor key fill is left for whoever reads next.
TEST(SetupPrompt, ACursorKeyLeavesTheLastKeyUnread) {
    PromptRun run = run_prompt({'2', '5', '1', 0x00, 0x50});
    EXPECT_FALSE(run.accepted);
    EXPECT_EQ(run.keys_read, 4u);
    EXPECT_EQ(run.output, kQuestions + "Select 1, 2, or 3 Fool\n");
}

}  // namespace
