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
#include "host/launch.h"
#include "host/options.h"
#include "host/capture/output_file.h"
#include "host/capture/record_toggles.h"
#include "host/capture/recorder.h"
#include "host/signals.h"
#include "host/terminal.h"
#include "host/window.h"
#include "machine/cpu.h"
#include "machine/cpu_model.h"
#include "machine/machine.h"

// The types of Xlib's error handler only: the library is reached through
// dlsym, when SDL has loaded it.
#include <X11/Xlib.h>

namespace {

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

// Xlib's default for an error the server sends (the window destroyed by
// another program, say) prints its own report and calls exit(): the
// program ends with one line of its own instead.
using GetErrorText = int (*)(Display*, int, char*, int);
GetErrorText g_error_text = nullptr;
int on_display_error(Display* display, XErrorEvent* event) {
    static char line[320];
    char text[200] = "";
    if (g_error_text != nullptr) g_error_text(display, event->error_code, text, sizeof text);
    std::snprintf(line, sizeof line, "brimvale: the display refused the window's request: %s\n",
                  text[0] != '\0' ? text : "an X error");
    host::end_now(line, 1);
}

void catch_display_loss() {
    using IoErrorHandler = int (*)(void*);
    using SetIoErrorHandler = IoErrorHandler (*)(IoErrorHandler);
    using ErrorHandler = int (*)(Display*, XErrorEvent*);
    using SetErrorHandler = ErrorHandler (*)(ErrorHandler);
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (x11 == nullptr) return;  // not on X: nothing to catch
    auto set = reinterpret_cast<SetIoErrorHandler>(dlsym(x11, "XSetIOErrorHandler"));
    if (set == nullptr) return;
    set(on_display_lost);
    g_error_text = reinterpret_cast<GetErrorText>(dlsym(x11, "XGetErrorText"));
    if (auto set_error = reinterpret_cast<SetErrorHandler>(dlsym(x11, "XSetErrorHandler"))) set_error(on_display_error);
    // A write to a server that has gone raises SIGPIPE before Xlib sees the
    // error; ignored, the write fails and Xlib calls the handler above.
    // Every other write of ours checks its result.
    signal(SIGPIPE, SIG_IGN);
}

// Set once the show has been wound down: an exit() before that (from a
// library) must not reach the static destructors.
std::atomic<bool> g_wound_down{false};

void say(const std::string& line) { std::fprintf(stderr, "brimvale: %s\n", line.c_str()); }

// The options, checked before anything starts: an exit status when the
// process ends here (help, version, a wrong option), else -1.
int read_options(int argc, char** argv, host::Options* options) {
    std::string error;
    switch (host::parse_options(argc, argv, options, &error)) {
    case host::ParseResult::help:
        std::fputs(host::usage(argv[0]).c_str(), stdout);
        return 0;
    case host::ParseResult::version:
        std::fputs(host::version_line("brimvale").c_str(), stdout);
        return 0;
    case host::ParseResult::error:
        say(error);
        return 2;
    case host::ParseResult::run:
        break;
    }
    if (!host::settle_folders(options, &error)) {
        say(error);
        return 2;
    }
    if (!options->record.empty() && !options->audio_capture.empty() &&
        host::same_file(options->record, options->audio_capture)) {
        say("--record and --audio-capture name the same file, " + options->record + "; give each its own");
        return 2;
    }
    return -1;
}

machine::Config machine_config(const host::Options& options) {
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
    return config;
}

// What the show is seen and heard through: the window, the sound device,
// recording and screenshots between the card and the device, and the
// recording keys in front of them all.
struct Outputs {
    std::unique_ptr<host::Window> window;
    std::unique_ptr<machine::AudioSink> audio;
    std::unique_ptr<host::ShowCapture> capture;
    std::unique_ptr<host::RecordToggles> toggles;
};

// False when an output the options ask for cannot be had; said.
bool open_outputs(const host::Options& options, host::Console& console, Outputs* out) {
    std::string error;
    if (!options.headless) {
        out->window = host::Window::open(options, &error);
        // Without a display the show goes on unseen; the sound still plays.
        if (!out->window)
            say("no display: " + error + "; use --headless");
        else
            catch_display_loss();
    }
    console.set_window_keys(out->window != nullptr);

    machine::set_console(&console);
    host::AudioOptions audio_options;
    audio_options.headless = options.headless;
    audio_options.capture_path = options.audio_capture;
    std::string audio_message;
    out->audio = host::open_audio(audio_options, &audio_message);
    if (!audio_message.empty()) say(audio_message);
    if (!out->audio) return false;  // the capture file cannot be written
    if (!options.record.empty() || !options.screenshot_at.empty()) {
        host::ShowCapture::Settings settings;
        settings.record_path = options.record;
        settings.screenshot_at = options.screenshot_at;
        settings.capture_dir = options.capture_dir;
        out->capture = host::ShowCapture::start(settings, std::move(out->audio), &error);
        if (!out->capture) {
            say(error);
            return false;
        }
    }
    machine::AudioSink* sink = out->capture ? static_cast<machine::AudioSink*>(out->capture.get()) : out->audio.get();
    out->toggles = std::make_unique<host::RecordToggles>(sink, options.capture_dir, !options.audio_capture.empty());
    if (out->window) {
        host::RecordToggles* toggles = out->toggles.get();
        out->window->on_record_keys([toggles] { toggles->toggle_video(); }, [toggles] { toggles->toggle_sound(); });
    }
    machine::set_audio_sink(out->toggles.get());
    return true;
}

// How the show ended, as far as the exit status goes.
struct ShowEnd {
    bool failed_show = false;    // ended by a failure: no farewell, nothing typed back
    bool output_failed = false;  // an output failed on the way
};

void press_escape() {
    // Esc pressed and released.
    machine::key_event(0x01);
    machine::key_event(0x81);
}

// The host's loop while the demo runs: the window's events, stop
// requests, and failures said when they happen. One that ends the show
// (the host's own, or an output's when headless) leaves no farewell and
// types nothing back: the show did not end as designed.
ShowEnd run_show(host::Window* window) {
    ShowEnd end;
    bool stopping = false;
    auto end_on_failure = [&] {
        end.failed_show = true;
        stopping = true;
    };
    while (!machine::demo_finished()) {
        // Ctrl+C or the window's close button.
        if (host::take_stop_request()) stopping = true;
        machine::CardStall stall;
        if (!end.failed_show && machine::sound_card_stalled(&stall)) {
            char line[256];
            std::snprintf(line, sizeof line,
                          "no sound: the card is set to interrupt %d and DMA channel %d, but the demo waits "
                          "on interrupt %d and DMA channel %d; answer %d and %d at the prompt, or pass --sb %x,%d,%d",
                          stall.card_irq, stall.card_dma, stall.program_irq, stall.program_dma, stall.card_irq,
                          stall.card_dma, unsigned(stall.port), stall.program_irq, stall.program_dma);
            say(line);
            end_on_failure();
        }
        for (const std::string& line : host::take_output_failures()) {
            say(line);
            end.output_failed = true;
            // Headless, the show runs for its outputs: it ends with them.
            // In a window it goes on for the viewer.
            if (!window && !end.failed_show) end_on_failure();
        }
        // An Esc before the demo has taken the keyboard and begun its first
        // part is lost to it: pressed again while the show is on the screen.
        if (stopping && machine::video_mode() == 0x13) {
            // The prompt's lines stay; the farewell that follows is not said.
            if (end.failed_show) host::silence_standard_output(true);
            press_escape();
        }
        if (window) window->pump();
        else std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return end;
}

// The machine's own figures, for whoever measures a run.
void report_machine_stats() {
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

// The machine off, then the outputs completed in order: the recording
// keys' files, the capture, the sound device (which completes the sound
// capture), SDL. False when one of them could not be completed.
bool close_outputs(Outputs& out) {
    bool ok = true;
    machine::power_off();
    machine::set_audio_sink(nullptr);
    machine::set_console(nullptr);
    if (out.toggles && !out.toggles->finish()) ok = false;
    out.toggles.reset();
    if (out.capture) {
        bool finished = true;
        const std::string said = out.capture->finish(&finished);
        if (!said.empty()) say(said);
        if (!finished) ok = false;
        out.capture.reset();
    }
    out.audio.reset();
    SDL_Quit();
    g_wound_down = true;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    host::Options options;
    if (const int status = read_options(argc, argv, &options); status >= 0) return status;

    host::install_signal_handlers();
    std::atexit([] {
        if (!g_wound_down.load()) host::end_now("brimvale: ended by a library before the show was over\n", 1);
        host::terminal_restore();
    });
    host::hold_terminal_signals(true);
    host::Console console(options.setup_keys, STDIN_FILENO);

    // Before SDL or any library starts a thread: it blocks the IRQ signal
    // for the whole process.
    machine::power_on(machine_config(options));
    host::mirror_console_output();
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");

    Outputs outputs;
    if (!open_outputs(options, console, &outputs)) {
        // Stopped before the demo starts: the machine off, SDL closed.
        outputs.window.reset();
        close_outputs(outputs);
        return 1;
    }

    int status = brimvale::kExitFailure;
    machine::start_demo([&status] { status = brimvale::main(); });
    host::hold_terminal_signals(false);
    ShowEnd end = run_show(outputs.window.get());
    machine::join_demo();
    host::silence_standard_output(false);
    outputs.window.reset();  // its retrace watcher reads the machine
    if (std::getenv("BRIMVALE_STATS") != nullptr) report_machine_stats();
    if (!close_outputs(outputs)) end.output_failed = true;

    host::terminal_restore();
    for (const std::string& line : host::take_output_failures()) {
        say(line);
        end.output_failed = true;
    }
    if (std::fflush(stdout) != 0) {
        say(std::string("cannot write the console: ") + std::strerror(errno));
        end.output_failed = true;
    }
    if (end.output_failed || end.failed_show) status = brimvale::kExitFailure;
    if (!end.failed_show) {
        std::uint16_t keystrokes[16];
        std::size_t count = machine::take_bios_keystrokes(keystrokes, 16);
        host::type_into_terminal(keystrokes, count);
    }
    return status;
}
