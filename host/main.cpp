// The process entry point: the host's options, the terminal, the virtual
// PC with the demo running on it, and the window's render loop.
#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "app/main.h"
#include "host/audio.h"
#include "host/console.h"
#include "host/options.h"
#include "host/recorder.h"
#include "host/terminal.h"
#include "host/window.h"
#include "machine/cpu.h"
#include "machine/cpu_model.h"
#include "machine/machine.h"

namespace {

// Ctrl+C and the other terminal signals are held back on every thread but
// this one: the device threads, SDL's and the demo's thread inherit the
// mask, so the handlers run here and the demo's blocking reads go on
// undisturbed.
void hold_terminal_signals(bool hold) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) sigaddset(&set, sig);
    pthread_sigmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

// Descriptors 0-2 closed by the caller would be handed to the first files
// the process opens (the machine's eventfds would become "standard input"):
// each closed one is opened on /dev/null, so a closed input reads as ended.
// It runs before the static objects are built, which open some of them.
__attribute__((constructor(101))) void open_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

// Xlib ends the process with exit() when the display connection is lost;
// exit would run the static destructors under the running device threads.
// The handler ends it here instead, from the thread that noticed.
int on_display_lost(void*) { host::end_now("brimvale: the display connection was lost\n", 1); }

void catch_display_loss() {
    using IoErrorHandler = int (*)(void*);
    using SetIoErrorHandler = IoErrorHandler (*)(IoErrorHandler);
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (x11 == nullptr) return;  // not on X: nothing to catch
    auto set = reinterpret_cast<SetIoErrorHandler>(dlsym(x11, "XSetIOErrorHandler"));
    if (set == nullptr) return;
    set(on_display_lost);
    // A write to a server that has gone raises SIGPIPE before Xlib sees the
    // error; ignored, the write fails and Xlib calls the handler above.
    // Every other write of ours checks its result.
    signal(SIGPIPE, SIG_IGN);
}

// Set once the show has been wound down: an exit() before that (from a
// library) must not reach the static destructors.
std::atomic<bool> g_wound_down{false};

}  // namespace

int main(int argc, char** argv) {
    host::Options options;
    std::string error;
    switch (host::parse_options(argc, argv, &options, &error)) {
    case host::ParseResult::help:
        std::fputs(host::usage(argv[0]).c_str(), stdout);
        return 0;
    case host::ParseResult::error:
        std::fprintf(stderr, "brimvale: %s\n", error.c_str());
        return 2;
    case host::ParseResult::run:
        break;
    }

    {
        std::error_code ec;
        if (!std::filesystem::is_directory(options.capture_dir, ec)) {
            std::fprintf(stderr, "brimvale: --capture-dir: '%s' is not a folder\n", options.capture_dir.c_str());
            return 2;
        }
    }

    host::install_signal_handlers();
    std::atexit([] {
        if (!g_wound_down.load()) host::end_now("brimvale: ended by a library before the show was over\n", 1);
        host::terminal_restore();
    });
    hold_terminal_signals(true);
    host::Console console(options.setup_keys, STDIN_FILENO);

    machine::Config config;
    // Headless, nothing waits on the host's clock: machine time is the
    // demo's work and jumps over its waits, capped only by --speed.
    config.time = options.headless ? machine::TimeMode::virtual_time : machine::TimeMode::live;
    config.capped = options.headless && options.speed_given;
    config.speed = options.speed;
    config.sb_port = options.sb_port;
    config.sb_irq = options.sb_irq;
    config.sb_dma = options.sb_dma;
    if (const machine::CpuModel* cpu = machine::find_cpu_model(options.cpu))
        config.cpu_units_per_second = cpu->units_per_second;
    // Before SDL or any library starts a thread: it blocks the IRQ signal
    // for the whole process.
    machine::power_on(config);
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");

    std::unique_ptr<host::Window> window;
    if (!options.headless) {
        window = host::Window::open(options, &error);
        // Without a display the show goes on unseen; the sound still plays.
        if (!window)
            std::fprintf(stderr, "brimvale: no display: %s; use --headless\n", error.c_str());
        else
            catch_display_loss();
    }

    machine::set_console(&console);
    host::AudioOptions audio_options;
    audio_options.headless = options.headless;
    audio_options.capture_path = options.audio_capture;
    std::string audio_message;
    std::unique_ptr<machine::AudioSink> audio = host::open_audio(audio_options, &audio_message);
    if (!audio_message.empty()) std::fprintf(stderr, "brimvale: %s\n", audio_message.c_str());
    // Stops before the demo starts: the machine off, SDL closed.
    auto stop_before_the_show = [&window] {
        window.reset();
        machine::power_off();
        machine::set_console(nullptr);
        SDL_Quit();
        g_wound_down = true;
        return 1;
    };
    if (!audio) return stop_before_the_show();  // the capture file cannot be written
    // Recording and timed screenshots sit between the card and the device.
    std::unique_ptr<host::ShowCapture> capture;
    if (!options.record.empty() || !options.screenshot_at.empty()) {
        host::ShowCapture::Settings settings;
        settings.record_path = options.record;
        settings.screenshot_at = options.screenshot_at;
        settings.capture_dir = options.capture_dir;
        capture = host::ShowCapture::start(settings, std::move(audio), &error);
        if (!capture) {
            std::fprintf(stderr, "brimvale: %s\n", error.c_str());
            return stop_before_the_show();
        }
    }
    machine::set_audio_sink(capture ? static_cast<machine::AudioSink*>(capture.get()) : audio.get());

    int status = brimvale::kExitFailure;
    machine::start_demo([&status] { status = brimvale::main(); });
    hold_terminal_signals(false);

    // Why the host ended the show, if it did: one line, after the show.
    std::string failure;
    auto end_show = [] {
        // Esc pressed and released.
        machine::key_event(0x01);
        machine::key_event(0x81);
    };
    while (!machine::demo_finished()) {
        // Ctrl+C or the window's close button.
        if (host::take_stop_request()) end_show();
        machine::CardStall stall;
        if (failure.empty() && machine::sound_card_stalled(&stall)) {
            char line[256];
            std::snprintf(line, sizeof line,
                          "no sound: the card is set to interrupt %d and DMA channel %d, but the demo waits "
                          "on interrupt %d and DMA channel %d; answer %d and %d at the prompt, or pass --sb %x,%d,%d",
                          stall.card_irq, stall.card_dma, stall.program_irq, stall.program_dma, stall.card_irq,
                          stall.card_dma, unsigned(stall.port), stall.program_irq, stall.program_dma);
            failure = line;
            end_show();
        }
        if (failure.empty() && !host::capture_error().empty()) {
            failure = host::capture_error();
            end_show();
        }
        if (window) window->pump();
        else std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    machine::join_demo();
    window.reset();  // its retrace watcher reads the machine
    // The machine's own figures, for whoever measures a run.
    if (std::getenv("BRIMVALE_STATS") != nullptr) {
        const machine::MachineStats m = machine::machine_stats();
        std::fprintf(stderr,
                     "brimvale: machine %.3f s; timer ticks %llu, taken %llu; card blocks %llu, taken %llu; "
                     "clock stops %llu, %.1f ms lost\n",
                     double(m.machine_ns) / 1e9, static_cast<unsigned long long>(m.timer_ticks),
                     static_cast<unsigned long long>(m.timer_taken), static_cast<unsigned long long>(m.card_blocks),
                     static_cast<unsigned long long>(m.card_taken), static_cast<unsigned long long>(m.clock_stops),
                     double(m.clock_lost_ns) / 1e6);
        const machine::PaceStats p = machine::cpu_pace_stats();
        std::fprintf(stderr, "brimvale: processor model: ratio %.1f, main flow ran %.3f s, %llu holds\n", p.ratio,
                     double(p.ran_host_ns) / 1e9, static_cast<unsigned long long>(p.holds));
    }
    machine::power_off();
    machine::set_audio_sink(nullptr);
    machine::set_console(nullptr);
    if (capture) {
        bool ok = true;
        const std::string said = capture->finish(&ok);
        if (!said.empty()) std::fprintf(stderr, "brimvale: %s\n", said.c_str());
        if (!ok) status = brimvale::kExitFailure;
        capture.reset();
    }
    audio.reset();  // completes the audio capture
    SDL_Quit();
    g_wound_down = true;

    host::terminal_restore();
    if (std::fflush(stdout) != 0 && failure.empty()) failure = std::string("cannot write the console: ") + std::strerror(errno);
    if (failure.empty()) failure = host::capture_error();
    if (!failure.empty()) {
        std::fprintf(stderr, "brimvale: %s\n", failure.c_str());
        status = brimvale::kExitFailure;
    }
    std::uint16_t keystrokes[16];
    std::size_t count = machine::take_bios_keystrokes(keystrokes, 16);
    host::type_into_terminal(keystrokes, count);
    return status;
}
