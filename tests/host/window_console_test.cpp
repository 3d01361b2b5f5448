// The console takes its answers from the window as from the terminal: keys
// typed in the window reach the BIOS keyboard buffer, where DOS reads them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/setup_prompt.h"
#include "host/console.h"
#include "host/window.h"
#include "machine/machine.h"
#include "platform/pc.h"

namespace {

void type_in_window(SDL_Scancode code, Uint16 mod = 0) {
    SDL_Event key = {};
    key.type = SDL_KEYDOWN;
    key.key.keysym.scancode = code;
    key.key.keysym.mod = mod;
    SDL_PushEvent(&key);
    key.type = SDL_KEYUP;
    SDL_PushEvent(&key);
}

struct PromptRun {
    bool answered = false;
    brimvale::SoundSettings settings = {};
};

// The prompt runs on the machine with a console whose terminal (a pipe)
// gives `terminal` and then nothing more; `window` keys follow in the
// window. Pumps until the prompt is done (bounded).
PromptRun answer_prompt(const std::string& terminal, std::initializer_list<SDL_Scancode> window_keys,
                  bool* skipped, std::string* why) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_RENDER_DRIVER", "software", 1);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    machine::Config config;
    machine::power_on(config);
    PromptRun run;
    host::Options options;
    std::string error;
    auto window = host::Window::open(options, &error);
    if (!window) {
        machine::power_off();
        close(fds[0]);
        close(fds[1]);
        *skipped = true;
        *why = error;
        return run;
    }
    {
        host::Console console("", fds[0]);
        console.set_window_keys(true);
        machine::set_console(&console);
        if (!terminal.empty()) {
            EXPECT_EQ(write(fds[1], terminal.data(), terminal.size()), ssize_t(terminal.size()));
        }
        machine::start_demo([&run] { run.answered = brimvale::sound_setup_prompt(&run.settings); });
        // The window's keys only once the terminal's are taken.
        for (int i = 0; i < 200 && !machine::demo_finished(); ++i) {
            window->pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (SDL_Scancode code : window_keys) type_in_window(code);
        for (int i = 0; i < 2000 && !machine::demo_finished(); ++i) {
            window->pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!machine::demo_finished()) {
            close(fds[1]);  // ends a prompt that still waits
            fds[1] = -1;
        }
        machine::join_demo();
        machine::set_console(nullptr);
    }
    window.reset();
    machine::power_off();
    close(fds[0]);
    if (fds[1] >= 0) close(fds[1]);
    return run;
}

TEST(WindowConsole, KeysTypedInTheWindowAnswerThePrompt) {
    bool skipped = false;
    std::string why;
    const PromptRun run = answer_prompt("", {SDL_SCANCODE_2, SDL_SCANCODE_5, SDL_SCANCODE_1, SDL_SCANCODE_3}, &skipped, &why);
    if (skipped) GTEST_SKIP() << "no offscreen video: " << why;
    ASSERT_TRUE(run.answered);
    EXPECT_EQ(run.settings.base_port, 0x220);
    EXPECT_EQ(run.settings.interrupt_number, 5);
    EXPECT_EQ(run.settings.dma_channel, 1);
    EXPECT_EQ(run.settings.mixing_rate, 21000);
}

// Either takes the answers: the first two from the terminal, the rest from
// the window; a function key in the window is 0 and its scan code, two
// answers, as from DOS.
TEST(WindowConsole, TerminalAndWindowShareThePrompt) {
    bool skipped = false;
    std::string why;
    PromptRun run = answer_prompt("25", {SDL_SCANCODE_1, SDL_SCANCODE_2}, &skipped, &why);
    if (skipped) GTEST_SKIP() << "no offscreen video: " << why;
    ASSERT_TRUE(run.answered);
    EXPECT_EQ(run.settings.base_port, 0x220);
    EXPECT_EQ(run.settings.interrupt_number, 5);
    EXPECT_EQ(run.settings.dma_channel, 1);
    EXPECT_EQ(run.settings.mixing_rate, 16000);

    run = answer_prompt("2", {SDL_SCANCODE_F1, SDL_SCANCODE_3}, &skipped, &why);
    EXPECT_FALSE(run.answered) << "F1 gives 0 (rejected as interrupt number) and 0x3B as DMA channel";
}

}  // namespace
