// The brimvale binary as a user runs it: options, and a headless run in a
// folder without the data files.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Outcome {
    int status = -1;  // exit status, or -1 when it had to be killed or died of a signal
    int signal = 0;   // the signal it died of
    std::string out, err;
    long max_rss_kb = 0;  // the process's peak resident memory
};

enum class Input { null, closed, held_open };

struct Launch {
    std::vector<std::string> args;
    const char* video_driver = "dummy";
    bool data_files = false;  // links the shipped data files into the folder
    // Without data_files the run is told to look in its folder only
    // (--data .); with search_data it looks where a user's run would.
    bool search_data = false;
    Input input = Input::null;
    // Once stdout holds this text (and a file of the folder holds at
    // least signal_after_bytes), the signal is sent, once.
    std::string signal_after;
    std::uintmax_t signal_after_bytes = 0;
    int signal = 0;
    // Done instead of sending the signal, when set.
    std::function<void()> act;
    std::vector<std::string> environment;  // NAME=VALUE, set in the child
    // Files of the folder to look at before it goes: name -> content.
    std::vector<std::string> keep;
    // Run in the folder before the binary starts.
    std::function<void(const std::filesystem::path&)> prepare;
    std::vector<int> ignored_signals;  // ignored in the child, as nohup does
    rlim_t file_size_limit = 0;        // RLIMIT_FSIZE in bytes, 0 for none
    rlim_t memory_limit = 0;           // RLIMIT_AS in bytes, 0 for none
    // Called with the child's process id once it has started.
    std::function<void(pid_t)> started;
};

struct Folder {
    std::filesystem::path path;
};

// Runs the binary in a folder of its own. A run that does not end within
// the watchdog's minute is killed and reported.
Outcome run_brimvale(const Launch& launch, std::vector<std::pair<std::string, std::string>>* files = nullptr) {
    static int counter = 0;
    auto dir = std::filesystem::temp_directory_path() /
               ("brimvale-host-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(dir);
    if (launch.data_files)
        for (const char* name : {"brimvale.bv", "brimvale.bv1"})
            std::filesystem::create_symlink(std::filesystem::path(BRIMVALE_DATA_DIR) / name, dir / name);
    if (launch.prepare) launch.prepare(dir);
    std::string binary = std::string(BRIMVALE_BINARY_DIR) + "/host/brimvale";
    int out[2], err[2], in[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    EXPECT_EQ(pipe(in), 0);
    pid_t child = fork();
    if (child == 0) {
        setsid();  // no controlling terminal: nothing is typed into the caller's
        if (chdir(dir.c_str()) != 0) _exit(120);
        if (launch.input == Input::null) {
            int null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
        } else if (launch.input == Input::held_open) {
            dup2(in[0], 0);
        }
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd = 3; fd < 64; ++fd) close(fd);
        if (launch.input == Input::closed) close(0);
        setenv("SDL_VIDEODRIVER", launch.video_driver, 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        // The GL drivers behind an accelerated renderer or window surface
        // keep allocations past exit that the leak checker reports.
        setenv("SDL_RENDER_DRIVER", "software", 1);
        setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
        for (const std::string& e : launch.environment) putenv(const_cast<char*>(e.c_str()));
        for (int sig : launch.ignored_signals) signal(sig, SIG_IGN);
        if (launch.file_size_limit != 0) {
            const struct rlimit limit = {launch.file_size_limit, launch.file_size_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (launch.memory_limit != 0) {
            const struct rlimit limit = {launch.memory_limit, launch.memory_limit};
            setrlimit(RLIMIT_AS, &limit);
        }
        std::vector<char*> argv = {binary.data()};
        std::vector<std::string> args = launch.args;
        if (!launch.data_files && !launch.search_data) args.insert(args.begin(), {"--data", "."});
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(121);
    }
    close(out[1]);
    close(err[1]);
    close(in[0]);
    if (launch.started) launch.started(child);
    Outcome run;
    bool signalled = launch.signal == 0 && !launch.act;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_count = 2;
    while (open_count > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            kill(child, SIGKILL);
            break;
        }
        // While a signal waits for a file to grow, look again now and then.
        const int wait = signalled || launch.signal_after_bytes == 0 ? int(left) : int(std::min<long>(left, 10));
        if (poll(fds, 2, wait) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                fds[i].fd = -1;
                --open_count;
            } else {
                (i == 0 ? run.out : run.err).append(buffer, size_t(n));
            }
        }
        bool grown = launch.signal_after_bytes == 0;
        if (!grown) {
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
                if (!entry.is_symlink() && entry.file_size(ec) >= launch.signal_after_bytes) grown = true;
        }
        if (!signalled && grown && run.out.find(launch.signal_after) != std::string::npos) {
            if (launch.act) launch.act();
            else kill(child, launch.signal);
            signalled = true;
        }
    }
    close(out[0]);
    close(err[0]);
    close(in[1]);
    int status = 0;
    struct rusage usage {};
    wait4(child, &status, 0, &usage);
    run.max_rss_kb = usage.ru_maxrss;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (files) {
        files->clear();
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.is_symlink() || !entry.is_regular_file()) continue;
            std::ifstream f(entry.path(), std::ios::binary);
            files->emplace_back(entry.path().filename().string(),
                                std::string((std::istreambuf_iterator<char>(f)), {}));
        }
    }
    std::filesystem::remove_all(dir);
    return run;
}

Outcome run_brimvale(std::vector<std::string> args, const char* video_driver = "dummy") {
    Launch launch;
    launch.args = std::move(args);
    launch.video_driver = video_driver;
    return run_brimvale(launch);
}

bool have_data_files() {
    return std::filesystem::exists(std::filesystem::path(BRIMVALE_DATA_DIR) / "brimvale.bv1") &&
           std::filesystem::exists(std::filesystem::path(BRIMVALE_DATA_DIR) / "brimvale.bv");
}

std::uint32_t le32(const std::string& b, std::size_t at) {
    return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}

// A whole WAV file as the capture writes it: 8-bit mono at the card's
// rate, the sizes matching what the file holds.
void expect_valid_capture(const std::string& wav) {
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le32(wav, 24), 21277u) << "the card's rate";
    const std::uint32_t data = le32(wav, 40);
    EXPECT_GT(data, 0u);
    EXPECT_LE(44 + std::size_t(data), wav.size());
    EXPECT_LE(wav.size(), 44 + std::size_t(data) + 1);
}

const char* const kDataMessage = "The Data Files Are In an Extream State of Fucked Up Flux.\n";

TEST(Binary, HelpListsTheOptions) {
    Outcome r = run_brimvale({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    Outcome h = run_brimvale({"-h"});
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.out, r.out);
    EXPECT_EQ(h.err, "");
    for (const char* option : {"--headless", "--speed", "--setup", "--scale", "--fullscreen",
                               "--sb", "--audio-capture", "--record", "--screenshot-at", "--capture-dir", "--cpu"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

TEST(Binary, BadOptionsStopBeforeAnythingStarts) {
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--nope"}, {"--speed", "0"}, {"--sb", "220,9,1"},
          {"--scale", "wide"}, {"--cpu", "z80"}}) {
        Outcome r = run_brimvale(args);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_NE(r.err.find("brimvale: "), std::string::npos) << args[0];
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
}

TEST(Binary, UnwritableCaptureFileStopsBeforeTheDemo) {
    Outcome r = run_brimvale({"--headless", "--audio-capture", "/nonexistent/brimvale.wav"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("/nonexistent/brimvale.wav"), std::string::npos) << r.err;
}

const char* const kNoDataLine = "brimvale: no data files: brimvale.bv1 and brimvale.bv are in none of ";

TEST(Binary, HeadlessWithoutDataFilesReportsThem) {
    Outcome r = run_brimvale({"--headless"});
    EXPECT_EQ(r.status, 1) << "an early stop is a failure: " << r.err;
    EXPECT_EQ(r.out, kDataMessage);
    EXPECT_EQ(r.err.rfind(kNoDataLine, 0), 0u) << "our line names the files and the folder: " << r.err;
    EXPECT_NE(r.err.find("/brimvale-host-"), std::string::npos) << r.err;
}

// Started from any folder, the run finds the project's data files from
// where the binary is and runs the demo there; what it captures goes to
// capture/ in the folder it was started from.
TEST(Binary, DataFoundFromTheBinaryAndCapturesWhereItStarted) {
    if (!have_data_files()) GTEST_SKIP() << "shipped data files not built yet";
    Launch launch;
    launch.search_data = true;
    launch.args = {"--headless", "--speed", "30", "--setup", "2513", "--screenshot-at", "0.5"};
    Outcome r = run_brimvale(launch);
    EXPECT_NE(r.out.find("Port:220 IRQ:5 DMA:1 Mixing:21000"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.err.find("no data files"), std::string::npos) << r.err;
    const std::size_t shot = r.err.find("screenshot at 0.500 s: ");
    ASSERT_NE(shot, std::string::npos) << r.err;
    const std::string line = r.err.substr(shot, r.err.find('\n', shot) - shot);
    EXPECT_NE(line.find("/capture/brimvale-0001.png and "), std::string::npos) << line;
    EXPECT_NE(line.find("/capture/brimvale-0001-shown.png"), std::string::npos) << line;
    EXPECT_NE(line.find("/brimvale-host-"), std::string::npos) << "in the folder it started from: " << line;
}

TEST(Binary, VersionIsOneLine) {
    Outcome r = run_brimvale({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("brimvale ", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
}

TEST(Binary, WindowedRunUnderAVirtualDisplay) {
    Outcome r = run_brimvale({"--speed", "4"}, "offscreen");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, kDataMessage);
}

TEST(Binary, NoDisplayFallsBackToHeadless) {
    Outcome r = run_brimvale({}, "no-such-driver");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, kDataMessage);
    EXPECT_NE(r.err.find("no display: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; use --headless"), std::string::npos) << r.err;
}

// A missing sound device or display is one line of this program's, and
// nothing of what the libraries behind SDL would write (ALSA's lines
// about cards it cannot find, say).
TEST(Binary, MissingDevicesSayOneLineEachAndTheLibrariesNothing) {
    struct Case {
        const char* name;
        const char* video_driver;
        std::vector<std::string> environment;
        std::vector<std::string> lines;  // what each line of standard error starts with
    } cases[] = {
        {"no ALSA card", "offscreen", {"SDL_AUDIODRIVER=alsa"}, {"brimvale: no audio device: "}},
        {"no sound server", "offscreen", {"SDL_AUDIODRIVER=pulseaudio", "PULSE_SERVER=/nonexistent"},
         {"brimvale: no audio device: "}},
        {"no X server", "x11", {"DISPLAY=:97"}, {"brimvale: no display: "}},
        {"no Wayland compositor", "wayland", {"WAYLAND_DISPLAY=/nonexistent"}, {"brimvale: no display: "}},
        {"neither", "x11", {"DISPLAY=:97", "SDL_AUDIODRIVER=alsa"},
         {"brimvale: no display: ", "brimvale: no audio device: "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Launch launch;
        launch.video_driver = c.video_driver;
        launch.environment = c.environment;
        // A driver that fails to start leaves the allocations of the
        // libraries it loaded (D-Bus, ALSA's configuration) behind.
        launch.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
        const Outcome r = run_brimvale(launch);
        EXPECT_EQ(r.out, kDataMessage);
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < r.err.size();) {
            const std::size_t end = r.err.find('\n', at);
            lines.push_back(r.err.substr(at, end == std::string::npos ? std::string::npos : end - at));
            at = end == std::string::npos ? r.err.size() : end + 1;
        }
        std::vector<std::string> expected = {kNoDataLine};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        ASSERT_EQ(lines.size(), expected.size()) << r.err;
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].rfind(expected[i], 0), 0u) << r.err;
    }
}

const char* const kPortQuestion = "Sound Blaster Base Address 2x0\n";

TEST(Binary, EarlyStopsAndClosedInputEndWithAFailure) {
    if (!have_data_files()) GTEST_SKIP() << "shipped data files not built yet";
    struct Case {
        const char* name;
        Input input;
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        // A closed input is the end of input: the first answer is rejected.
        {"closed input", Input::closed, {"--headless"}, " Base Addres Must be Between 0x200 - 0x280\n"},
        {"rejected answer", Input::null, {"--headless", "--setup", "2514"}, "Select 1, 2, or 3 Fool\n"},
        {"no card at the port", Input::null, {"--headless", "--setup", "4513"}, "No sound card answered"},
    };
    for (const Case& c : cases) {
        Launch launch;
        launch.args = c.args;
        launch.data_files = true;
        launch.input = c.input;
        Outcome r = run_brimvale(launch);
        EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.name << ": " << r.out;
    }
}

TEST(Binary, CtrlCAtThePromptEndsTheProgramAtOnce) {
    if (!have_data_files()) GTEST_SKIP() << "shipped data files not built yet";
    Launch launch;
    launch.args = {"--headless"};
    launch.data_files = true;
    launch.input = Input::held_open;  // the prompt waits for ever
    launch.signal_after = kPortQuestion;
    launch.signal = SIGINT;
    Outcome r = run_brimvale(launch);
    EXPECT_EQ(r.signal, SIGINT) << r.err;
    EXPECT_EQ(r.out.find("Interrupt Number"), std::string::npos) << "no further question";
}

TEST(Binary, AnswerTheCardDoesNotUseEndsTheShowAndSaysWhatToAnswerWithoutAFarewell) {
    if (!have_data_files()) GTEST_SKIP() << "shipped data files not built yet";
    struct Case {
        const char* setup;
        const char* line;
    };
    const Case cases[] = {
        {"2213", "brimvale: no sound: the card is set to interrupt 5 and DMA channel 1, but the demo waits "
                 "on interrupt 2 and DMA channel 1; answer 5 and 1 at the prompt, or pass --sb 220,2,1\n"},
        {"2503", "brimvale: no sound: the card is set to interrupt 5 and DMA channel 1, but the demo waits "
                 "on interrupt 5 and DMA channel 0; answer 5 and 1 at the prompt, or pass --sb 220,5,0\n"},
    };
    for (const Case& c : cases) {
        Launch launch;
        launch.args = {"--headless", "--setup", c.setup, "--speed", "2"};
        launch.data_files = true;
        Outcome r = run_brimvale(launch);
        EXPECT_EQ(r.status, 1) << c.setup;
        EXPECT_NE(r.err.find(c.line), std::string::npos) << c.setup << ": " << r.err;
        EXPECT_EQ(r.out.find("Thanks for watching Brimvale."), std::string::npos) << "a failure says no farewell";
    }
}

TEST(Binary, CaptureIsCompleteOrAbsentAndNeverTakesADataFile) {
    if (!have_data_files()) GTEST_SKIP() << "shipped data files not built yet";
    std::vector<std::pair<std::string, std::string>> files;

    // A data file named as the capture is refused before anything is written.
    const auto music_bytes = [] {
        std::ifstream f(std::filesystem::path(BRIMVALE_DATA_DIR) / "brimvale.bv1", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    const std::string music = music_bytes();
    Launch data;
    data.args = {"--headless", "--setup", "2513", "--audio-capture", "brimvale.bv1"};
    data.data_files = true;
    Outcome r = run_brimvale(data, &files);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("brimvale.bv1: it is one of the data files"), std::string::npos) << r.err;
    EXPECT_TRUE(files.empty());
    EXPECT_TRUE(music_bytes() == music) << "still the music file";

    // Stopped before the sound started: no file at all.
    Launch early;
    early.args = {"--headless", "--setup", "9513", "--audio-capture", "early.wav"};
    early.data_files = true;
    r = run_brimvale(early, &files);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(files.empty()) << files.front().first;

    // A whole run, one ended by a signal and one ended as Esc ends it (the
    // first Ctrl+C of the show) leave one complete file.
    Launch whole;
    whole.args = {"--headless", "--setup", "2513", "--speed", "50", "--audio-capture", "show.wav"};
    whole.data_files = true;
    Launch stopped = whole;
    stopped.args[4] = "1";
    stopped.signal_after = "Mixing:21000\n";
    stopped.signal_after_bytes = 20000;
    stopped.signal = SIGTERM;
    Launch escaped = stopped;
    escaped.signal = SIGINT;
    for (const Launch& launch : {whole, stopped, escaped}) {
        r = run_brimvale(launch, &files);
        ASSERT_EQ(files.size(), 1u) << (files.size() > 1 ? files[1].first : "");
        EXPECT_EQ(files[0].first, "show.wav");
        expect_valid_capture(files[0].second);
    }
}

TEST(Binary, CaptureWriteErrorIsReportedAndFails) {
    if (!have_data_files()) GTEST_SKIP() << "shipped data files not built yet";
    Launch launch;
    launch.args = {"--headless", "--setup", "2513", "--speed", "50", "--audio-capture", "/dev/full"};
    launch.data_files = true;
    Outcome r = run_brimvale(launch);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("brimvale: cannot write /dev/full: No space left on device\n"), std::string::npos) << r.err;
}

// The processor model slows only the main flow: the sound card's interrupt
// mixes the same blocks at the same times on the slowest model and flat
// out. The show may end a little later on the slow one (its closing work
// takes longer), so the shorter capture is the start of the longer; only
// its last transfer, cut short when the speaker went off, may differ, and
// then only by silence.
TEST(Binary, MusicIsTheSameWhateverTheProcessor) {
    if (!have_data_files()) GTEST_SKIP() << "shipped data files not built yet";
    constexpr std::size_t kLongestTransfer = 16000;
    std::vector<std::string> captures;
    for (const char* cpu : {"386dx-40", "native"}) {
        Launch launch;
        launch.args = {"--headless", "--setup", "2513", "--speed", "20", "--cpu", cpu, "--audio-capture", "show.wav"};
        launch.data_files = true;
        std::vector<std::pair<std::string, std::string>> files;
        Outcome r = run_brimvale(launch, &files);
        ASSERT_EQ(r.status, 0) << cpu << ": " << r.err;
        EXPECT_NE(r.out.find("Thanks for watching Brimvale."), std::string::npos) << cpu;
        ASSERT_EQ(files.size(), 1u) << cpu;
        expect_valid_capture(files[0].second);
        captures.push_back(files[0].second.substr(44));
    }
    const std::string& shorter = captures[0].size() <= captures[1].size() ? captures[0] : captures[1];
    const std::string& longer = &shorter == &captures[0] ? captures[1] : captures[0];
    std::size_t same = 0;
    while (same < shorter.size() && shorter[same] == longer[same]) ++same;
    EXPECT_GT(same, std::size_t(21277) * 60) << "a minute of the song at least";
    EXPECT_GE(same + kLongestTransfer, shorter.size())
        << "first difference at byte " << same << " of " << shorter.size() << " and " << longer.size();
    for (std::size_t i = same; i < shorter.size(); ++i)
        ASSERT_EQ(std::uint8_t(shorter[i]), 0x80) << "byte " << i << " after the first difference is not silence";
}

// A virtual X display that the test can take away.
class VirtualDisplay {
public:
    VirtualDisplay() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // The display's number and a newline, once it is up; they may come
        // in more than one write.
        std::string number;
        char c;
        while (number.size() < 8 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos) name_ = ":" + number;
    }
    ~VirtualDisplay() { take_away(); }
    const std::string& name() const { return name_; }
    void take_away() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::string name_;
};

// A show in a window on the display, acted on once the window is open.
Launch in_a_window_on(const VirtualDisplay& display, std::function<void()> act) {
    Launch launch;
    launch.args = {"--setup", "2513", "--speed", "0.5"};
    launch.video_driver = "x11";
    launch.data_files = true;
    launch.environment = {"DISPLAY=" + display.name()};
    launch.signal_after = "Mixing:21000\n";  // the window is open by then
    launch.act = std::move(act);
    return launch;
}

TEST(Binary, LosingTheDisplayEndsWithOneLineAndAFailure) {
    if (!have_data_files()) GTEST_SKIP() << "shipped data files not built yet";
    VirtualDisplay display;
    if (display.name().empty()) GTEST_SKIP() << "no Xvfb";
    Launch launch = in_a_window_on(display, [&] { display.take_away(); });
    Outcome r = run_brimvale(launch);
    EXPECT_EQ(r.signal, 0) << "no abort: " << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("brimvale: the display connection was lost\n"), std::string::npos) << r.err;
}

// ---- outputs ----

std::string data_file(const char* name) {
    std::ifstream f(std::filesystem::path(BRIMVALE_DATA_DIR) / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The data files as copies of the folder's own, so that hard links can be
// made to them there.
void copy_data_files(const std::filesystem::path& dir) {
    for (const char* name : {"brimvale.bv", "brimvale.bv1"}) {
        std::filesystem::remove(dir / name);
        std::filesystem::copy_file(std::filesystem::path(BRIMVALE_DATA_DIR) / name, dir / name);
    }
}

// A small file system of its own, full soon: a tmpfs where the test may
// mount one.
class SmallFileSystem {
public:
    SmallFileSystem() {
        path_ = std::filesystem::temp_directory_path() / ("brimvale-small-" + std::to_string(getpid()));
        std::filesystem::create_directories(path_);
        mounted_ = std::system(("mount -t tmpfs -o size=64k tmpfs " + path_.string() + " 2>/dev/null").c_str()) == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) (void)!std::system(("umount " + path_.string()).c_str());
        std::filesystem::remove_all(path_);
    }
    bool mounted() const { return mounted_; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    bool mounted_ = false;
};

// Every output path that must not be written, or cannot be: refused before
// the show with one line, or said when the write fails, and the show then
// ended (headless) with a failure. The data files are never touched and
// no temporary file is left.
TEST(Binary, OutputPathsAreRefusedOrFailWithOneLine) {
    if (!have_data_files()) GTEST_SKIP() << "shipped data files not built yet";
    SmallFileSystem small;
    namespace fs = std::filesystem;
    auto link_to = [](const char* target, const char* name, bool hard) {
        return [=](const fs::path& dir) {
            copy_data_files(dir);
            if (hard) fs::create_hard_link(dir / target, dir / name);
            else fs::create_symlink(target, dir / name);
        };
    };
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::function<void(const fs::path&)> prepare;
        int status;
        std::string line;  // the whole of standard error
        bool started;      // the show began: its console lines are there
        rlim_t file_size_limit = 0;
    };
    const std::vector<Case> cases = {
        {"symlink to the music as the recording", {"--record", "music.mkv"}, link_to("brimvale.bv1", "music.mkv", false),
         1, "brimvale: will not write music.mkv: it is one of the data files; choose another name\n", false},
        {"symlink to the pictures as the recording", {"--record", "p.mp4"}, link_to("brimvale.bv", "p.mp4", false), 1,
         "brimvale: will not write p.mp4: it is one of the data files; choose another name\n", false},
        {"hard link to the music as the capture", {"--audio-capture", "m.wav"}, link_to("brimvale.bv1", "m.wav", true),
         1, "brimvale: will not write m.wav: it is one of the data files; choose another name\n", false},
        {"hard link to the pictures as the capture", {"--audio-capture", "p.wav"},
         link_to("brimvale.bv", "p.wav", true), 1,
         "brimvale: will not write p.wav: it is one of the data files; choose another name\n", false},
        {"hard link to the music as the recording", {"--record", "m.mkv"}, link_to("brimvale.bv1", "m.mkv", true), 1,
         "brimvale: will not write m.mkv: it is one of the data files; choose another name\n", false},
        {"a FIFO as the recording", {"--record", "f.mkv"}, [](const fs::path& d) { mkfifo((d / "f.mkv").c_str(), 0644); },
         1, "brimvale: will not write f.mkv: not a regular file\n", false},
        {"a FIFO nobody reads as the capture", {"--audio-capture", "f.wav"},
         [](const fs::path& d) { mkfifo((d / "f.wav").c_str(), 0644); }, 1,
         "brimvale: cannot write f.wav: nothing reads from it\n", false},
        {"a folder as the recording", {"--record", "d.mkv"}, [](const fs::path& d) { fs::create_directory(d / "d.mkv"); },
         1, "brimvale: will not write d.mkv: it is a folder\n", false},
        {"a folder as the capture", {"--audio-capture", "d"}, [](const fs::path& d) { fs::create_directory(d / "d"); }, 1,
         "brimvale: will not write d: it is a folder\n", false},
        {"one name for two outputs", {"--record", "same.mkv", "--audio-capture", "same.mkv"}, nullptr, 2,
         "brimvale: --record and --audio-capture name the same file, same.mkv; give each its own\n", false},
        {"one file for two outputs through a link", {"--record", "a.mkv", "--audio-capture", "b.wav"},
         [](const fs::path& d) {
             std::ofstream(d / "a.mkv") << "old";
             fs::create_symlink("a.mkv", d / "b.wav");
         },
         2, "brimvale: --record and --audio-capture name the same file, a.mkv; give each its own\n", false},
        {"a device that is full", {"--audio-capture", "/dev/full"}, nullptr, 1,
         "brimvale: cannot write /dev/full: No space left on device\n", true},
        {"past the file size limit", {"--audio-capture", "show.wav"}, nullptr, 1,
         "brimvale: cannot write show.wav: File too large\n", true, 100000},
        {"a screenshot past the file size limit", {"--screenshot-at", "0.5"}, nullptr, 1,
         "brimvale: cannot write capture/brimvale-0001.png: File too large\n", true, 512},
    };
    std::vector<Case> all = cases;
    if (small.mounted())
        all.push_back({"a full small file system", {"--audio-capture", (small.path() / "show.wav").string()}, nullptr, 1,
                       "brimvale: cannot write " + (small.path() / "show.wav").string() + ": No space left on device\n",
                       true});
    else
        std::printf("skipped the full file system case: no tmpfs can be mounted here (not root)\n");
    const std::string music = data_file("brimvale.bv1"), pictures = data_file("brimvale.bv");
    for (const Case& c : all) {
        SCOPED_TRACE(c.name);
        Launch launch;
        launch.args = {"--headless", "--setup", "2513", "--speed", "8"};
        launch.args.insert(launch.args.end(), c.args.begin(), c.args.end());
        launch.data_files = true;
        launch.prepare = c.prepare;
        launch.file_size_limit = c.file_size_limit;
        if (c.file_size_limit != 0) launch.ignored_signals = {SIGXFSZ};
        std::vector<std::pair<std::string, std::string>> files;
        std::string music_after, pictures_after;
        const Outcome r = run_brimvale(launch, &files);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.line);
        EXPECT_EQ(r.out.find("Thanks for watching"), std::string::npos) << "a failed show says no farewell";
        EXPECT_EQ(r.out.find("Mixing:") != std::string::npos, c.started) << r.out;
        for (const auto& [name, content] : files) {
            if (name == "brimvale.bv1") {
                EXPECT_TRUE(content == music) << "the music file changed";
            } else if (name == "brimvale.bv") {
                EXPECT_TRUE(content == pictures) << "the picture file changed";
            } else if (name == "a.mkv") {
                EXPECT_EQ(content, "old");
            } else if (content != music && content != pictures) {  // a link to one, as made
                ADD_FAILURE() << "left behind: " << name;
            }
        }
        if (small.mounted()) {
            EXPECT_TRUE(fs::is_empty(small.path())) << fs::directory_iterator(small.path())->path();
        }
    }
    EXPECT_TRUE(data_file("brimvale.bv1") == music);
    EXPECT_TRUE(data_file("brimvale.bv") == pictures);
}

// ---- signals ----

struct TerminalRun {
    int status = 0;             // wait status
    std::string shown;          // what the terminal showed
    bool restored = false;      // echo and line editing as before the run
    std::string capture;        // show.wav, empty when absent
    std::uintmax_t seen = 0;    // capture bytes written when the signal went
    std::vector<std::string> others;  // other files left in the folder
    std::string typed;          // typed into the terminal at the end, not yet read
};

// Runs the binary on a pseudo-terminal of its own (its controlling
// terminal, the process in its foreground), with the sound captured to
// show.wav. Once the terminal has shown `after` and the capture holds
// `after_bytes`, act(child, master) is done, once.
TerminalRun run_on_terminal(const std::vector<std::string>& args, const std::string& after, std::uintmax_t after_bytes,
                            const std::function<void(pid_t, int&)>& act, std::vector<int> ignored = {},
                            bool when_raw = false) {
    namespace fs = std::filesystem;
    static int counter = 0;
    const fs::path dir = fs::temp_directory_path() /
                         ("brimvale-tty-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(dir);
    for (const char* name : {"brimvale.bv", "brimvale.bv1"})
        fs::create_symlink(fs::path(BRIMVALE_DATA_DIR) / name, dir / name);
    TerminalRun run;
    int master = -1, slave = -1;
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    struct termios before;
    tcgetattr(slave, &before);
    std::string binary = std::string(BRIMVALE_BINARY_DIR) + "/host/brimvale";
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        for (int fd = 3; fd < 64; ++fd) close(fd);
        if (chdir(dir.c_str()) != 0) _exit(120);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        for (int sig : ignored) signal(sig, SIG_IGN);
        std::vector<std::string> all = args;
        all.insert(all.end(), {"--audio-capture", "show.wav"});
        std::vector<char*> argv = {binary.data()};
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(121);
    }
    bool acted = false;
    int status = 0;
    auto capture_size = [&] {
        std::error_code ec;
        std::uintmax_t largest = 0;
        for (const auto& entry : fs::directory_iterator(dir, ec))
            if (!entry.is_symlink() && entry.is_regular_file(ec)) largest = std::max(largest, entry.file_size(ec));
        return largest;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    bool ended = false;
    while (!ended) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            ADD_FAILURE() << "killed after 90 s";
        }
        struct pollfd fd = {master, POLLIN, 0};
        if (master >= 0 && poll(&fd, 1, 10) > 0 && (fd.revents & POLLIN)) {
            char buffer[4096];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) run.shown.append(buffer, std::size_t(n));
        } else if (master < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        struct termios now;
        const bool raw = tcgetattr(slave, &now) == 0 && !(now.c_lflag & ICANON);
        if (!acted && run.shown.find(after) != std::string::npos && (raw || !when_raw)) {
            const std::uintmax_t size = capture_size();
            if (size >= after_bytes) {
                run.seen = size;
                act(child, master);
                acted = true;
            }
        }
        ended = waitpid(child, &status, WNOHANG) == child;
    }
    if (master >= 0) {
        char buffer[4096];
        ssize_t n;
        const int flags = fcntl(master, F_GETFL);
        fcntl(master, F_SETFL, flags | O_NONBLOCK);
        while ((n = read(master, buffer, sizeof buffer)) > 0) run.shown.append(buffer, std::size_t(n));
        struct termios after_run;
        run.restored = tcgetattr(slave, &after_run) == 0 &&
                       (after_run.c_lflag & (ECHO | ICANON)) == (before.c_lflag & (ECHO | ICANON));
        // What waits in the terminal's input, read as the shell would.
        struct termios reading = after_run;
        reading.c_lflag &= ~tcflag_t(ICANON | ECHO);
        reading.c_cc[VMIN] = 0;
        reading.c_cc[VTIME] = 0;
        tcsetattr(slave, TCSANOW, &reading);
        while ((n = read(slave, buffer, sizeof buffer)) > 0) run.typed.append(buffer, std::size_t(n));
        close(master);
    }
    close(slave);
    run.status = status;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.is_symlink()) continue;
        const std::string name = entry.path().filename().string();
        if (name == "show.wav") {
            std::ifstream f(entry.path(), std::ios::binary);
            run.capture.assign(std::istreambuf_iterator<char>(f), {});
        } else {
            run.others.push_back(name);
        }
    }
    fs::remove_all(dir);
    return run;
}

std::string describe(int status) {
    if (WIFSIGNALED(status)) return std::string("killed by ") + strsignal(WTERMSIG(status));
    return "exit " + std::to_string(WEXITSTATUS(status));
}

// A terminating signal from anywhere ends the program as that signal ends
// a program, with the terminal as it was and the capture complete and
// valid up to that moment; one the program was started with ignored
// changes nothing. The terminal sends its own through the line discipline
// (the kernel's signals), the others come from kill.
TEST(Binary, TerminatingSignalsEndTheProgramAsTheyEndAnyWithTheCaptureComplete) {
    if (!have_data_files()) GTEST_SKIP() << "shipped data files not built yet";
    auto key = [](char c) { return [c](pid_t, int& master) { ASSERT_EQ(write(master, &c, 1), 1); }; };
    auto send = [](int sig) { return [sig](pid_t child, int&) { kill(child, sig); }; };
    auto hang_up = [](pid_t, int& master) {
        close(master);
        master = -1;
    };
    constexpr std::uintmax_t kShowBytes = 21277u * 150;  // the music runs longer than this
    constexpr std::uintmax_t kAfter = 21277u * 2;         // two seconds of sound captured first
    struct Case {
        const char* name;
        std::function<void(pid_t, int&)> act;
        std::vector<int> ignored;
        int signal;  // what it ends by; 0: it runs to the end and exits 0
        bool terminal_kept = true;  // the terminal is still there to look at
    };
    const Case cases[] = {
        {"Ctrl+\\ on the terminal", key('\x1c'), {}, SIGQUIT},
        {"the terminal hung up", hang_up, {}, SIGHUP, false},
        {"SIGTERM from kill", send(SIGTERM), {}, SIGTERM},
        {"SIGHUP from kill", send(SIGHUP), {}, SIGHUP},
        {"SIGQUIT from kill", send(SIGQUIT), {}, SIGQUIT},
        {"SIGXCPU from kill", send(SIGXCPU), {}, SIGXCPU},
        {"SIGHUP ignored as nohup does", send(SIGHUP), {SIGHUP}, 0},
        {"SIGQUIT ignored", key('\x1c'), {SIGQUIT}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool whole = c.signal == 0;
        const TerminalRun r = run_on_terminal({"--headless", "--setup", "2513", "--speed", whole ? "20" : "1"},
                                              "Mixing:21000", kAfter, c.act, c.ignored);
        if (whole) {
            EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << describe(r.status);
            EXPECT_NE(r.shown.find("Thanks for watching Brimvale."), std::string::npos);
        } else {
            EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == c.signal) << describe(r.status);
            EXPECT_EQ(r.shown.find("Thanks for watching Brimvale."), std::string::npos);
        }
        if (c.terminal_kept) {
            EXPECT_TRUE(r.restored);
        }
        EXPECT_TRUE(r.others.empty()) << r.others.front();
        expect_valid_capture(r.capture);
        EXPECT_GE(r.capture.size(), r.seen) << "everything captured before the signal is kept";
        if (whole) {
            EXPECT_GE(r.capture.size(), 44 + kShowBytes) << "the whole show";
        } else {
            EXPECT_LT(r.capture.size(), 44 + kShowBytes) << "it ended with the signal";
        }
    }
}

// At the prompt the terminal is raw: whatever signal ends the program
// there puts it back.
TEST(Binary, SignalsAtThePromptPutTheTerminalBack) {
    if (!have_data_files()) GTEST_SKIP() << "shipped data files not built yet";
    struct Case {
        const char* name;
        std::function<void(pid_t, int&)> act;
        int signal;
    };
    const Case cases[] = {
        {"SIGALRM", [](pid_t child, int&) { kill(child, SIGALRM); }, SIGALRM},
        {"SIGXCPU", [](pid_t child, int&) { kill(child, SIGXCPU); }, SIGXCPU},
        {"SIGTERM", [](pid_t child, int&) { kill(child, SIGTERM); }, SIGTERM},
        {"Ctrl+C", [](pid_t, int& master) { ASSERT_EQ(write(master, "\x03", 1), 1); }, SIGINT},
        {"Ctrl+\\", [](pid_t, int& master) { ASSERT_EQ(write(master, "\x1c", 1), 1); }, SIGQUIT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The question is shown before the key is read: once the terminal is raw.
        const TerminalRun r = run_on_terminal({"--headless"}, "Sound Blaster Base Address 2x0", 0, c.act, {}, true);
        EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == c.signal) << describe(r.status);
        EXPECT_TRUE(r.restored);
        EXPECT_TRUE(r.capture.empty()) << "nothing played, no file";
        EXPECT_TRUE(r.others.empty()) << r.others.front();
    }
}

// ---- stops ----

// True while the process has the file open.
bool holds_open(pid_t pid, const std::filesystem::path& file) {
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::canonical(file, ec);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code link_error;
        if (std::filesystem::read_symlink(entry.path(), link_error) == target && !link_error) return true;
    }
    return false;
}

// A stop request (Ctrl+C) at each phase of the start-up ends the show,
// whether it comes before the prompt, between the prompt and the moment
// the demo takes the keyboard, or during the show. The picture file is a
// FIFO fed by the test, so that the demo is held, in order, where the
// stop is sent: at the data check, then at the picture load after the
// prompt.
TEST(Binary, AStopAtAnyPhaseEndsTheShow) {
    if (!have_data_files()) GTEST_SKIP() << "shipped data files not built yet";
    namespace fs = std::filesystem;
    enum class Phase { data_check, pictures_after_the_prompt, show };
    struct Case {
        const char* name;
        Phase phase;
    };
    const Case cases[] = {
        {"at the data check, before the prompt", Phase::data_check},
        {"after the prompt, before the keyboard is taken", Phase::pictures_after_the_prompt},
        {"in the show", Phase::show},
    };
    const std::string pictures = data_file("brimvale.bv");
    // Should the demo stop reading the FIFO early, the feeder's write fails.
    signal(SIGPIPE, SIG_IGN);
    for (const Case& c : cases) {
      // A run in which the feeder never found its round (the stop was never
      // sent) says nothing of the program: it is run again.
      for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> stop_sent{c.phase == Phase::show};
        Launch launch;
        launch.args = {"--headless", "--setup", "2513", "--speed", "1", "--audio-capture", "show.wav"};
        launch.data_files = true;
        fs::path fifo;
        std::thread feeder;
        if (c.phase == Phase::show) {
            launch.signal_after = "Mixing:21000\n";
            launch.signal_after_bytes = 21277 * 2;
            launch.signal = SIGINT;
        } else {
            launch.prepare = [&](const fs::path& dir) {
                fifo = dir / "brimvale.bv";
                fs::remove(fifo);
                ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
            };
            launch.started = [&](pid_t child) {
                feeder = std::thread([&, child] {
                    // Each of the demo's two reads of the file: once it has
                    // the FIFO open (a writer that does not wait finds it),
                    // the stop is sent where this case wants it, then the file.
                    for (int round = 0; round < 2; ++round) {
                        int fd = -1;
                        for (int i = 0; i < 30000 && fd < 0; ++i) {
                            fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                            if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        }
                        if (fd < 0) return;
                        if (round == int(c.phase)) {
                            kill(child, SIGINT);
                            stop_sent = true;
                        }
                        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
                        std::size_t at = 0;
                        while (at < pictures.size()) {
                            const ssize_t n = write(fd, pictures.data() + at, pictures.size() - at);
                            if (n <= 0) break;
                            at += std::size_t(n);
                        }
                        close(fd);
                        // Until the demo has closed it (its next open then waits
                        // for the next writer): what it reads next is its next read.
                        for (int i = 0; i < 30000 && holds_open(child, fifo); ++i)
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                });
            };
        }
        std::vector<std::pair<std::string, std::string>> files;
        const Outcome r = run_brimvale(launch, &files);
        if (feeder.joinable()) feeder.join();
        if (!stop_sent.load() && attempt < 2) {
            std::printf("%s: the stop was never sent (the feeder missed its round); run again\n", c.name);
            continue;
        }
        EXPECT_TRUE(stop_sent.load()) << "the feeder found the demo's read";
        EXPECT_EQ(r.status, 0) << "a stop ends the show as Esc does: " << r.err;
        EXPECT_NE(r.out.find("Thanks for watching Brimvale."), std::string::npos) << r.out;
        std::string capture;
        for (const auto& [name, content] : files)
            if (name == "show.wav") capture = content;
        // The first part ends at once: well under the twenty seconds it runs.
        ASSERT_FALSE(capture.empty());
        expect_valid_capture(capture);
        EXPECT_LT(capture.size(), 44 + std::size_t(21277) * 10) << "the show ran on";
        break;
      }
    }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Bytes appended to the music file are never read: a module with half a
// gigabyte after it (sparse, no disk used) plays in the memory a show
// needs, under a limit on the address space that reading it all would
// pass (not with the address sanitizer, whose shadow memory the limit
// would refuse).
TEST(Binary, AModuleWithMuchAppendedPlaysInTheMemoryOfAShow) {
    if (!have_data_files()) GTEST_SKIP() << "shipped data files not built yet";
    Launch launch;
    if (!kAddressSanitizer) launch.memory_limit = rlim_t(512) << 20;
    launch.args = {"--headless", "--setup", "2513", "--speed", "64"};
    launch.data_files = true;
    launch.prepare = [](const std::filesystem::path& dir) {
        copy_data_files(dir);
        std::filesystem::resize_file(dir / "brimvale.bv1",
                                     std::filesystem::file_size(dir / "brimvale.bv1") + (std::uintmax_t(512) << 20));
    };
    const Outcome r = run_brimvale(launch);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Thanks for watching Brimvale."), std::string::npos) << r.out;
    EXPECT_LT(r.max_rss_kb, 256 * 1024) << "peak memory in kB";
}

// Another program destroys the window: one line of this program's, and
// nothing of Xlib's own report.
TEST(Binary, AWindowDestroyedByAnotherProgramEndsWithOurLineOnly) {
    if (!have_data_files()) GTEST_SKIP() << "shipped data files not built yet";
    VirtualDisplay display;
    if (display.name().empty()) GTEST_SKIP() << "no Xvfb";
    void* x11 = dlopen("libX11.so.6", RTLD_NOW);
    if (x11 == nullptr) GTEST_SKIP() << "no libX11";
    using Open = void* (*)(const char*);
    using Root = unsigned long (*)(void*);
    using Tree = int (*)(void*, unsigned long, unsigned long*, unsigned long*, unsigned long**, unsigned*);
    using Destroy = int (*)(void*, unsigned long);
    using Sync = int (*)(void*, int);
    using Close = int (*)(void*);
    using Free = int (*)(void*);
    const auto open_display = reinterpret_cast<Open>(dlsym(x11, "XOpenDisplay"));
    const auto root_window = reinterpret_cast<Root>(dlsym(x11, "XDefaultRootWindow"));
    const auto query_tree = reinterpret_cast<Tree>(dlsym(x11, "XQueryTree"));
    const auto destroy = reinterpret_cast<Destroy>(dlsym(x11, "XDestroyWindow"));
    const auto sync = reinterpret_cast<Sync>(dlsym(x11, "XSync"));
    const auto close_display = reinterpret_cast<Close>(dlsym(x11, "XCloseDisplay"));
    const auto free_list = reinterpret_cast<Free>(dlsym(x11, "XFree"));
    ASSERT_TRUE(open_display && root_window && query_tree && destroy && sync && close_display && free_list);
    int destroyed = 0;
    const Launch launch = in_a_window_on(display, [&] {
        // The display is the test's own: every top-level window is the demo's.
        void* other = open_display(display.name().c_str());
        if (other == nullptr) return;
        unsigned long root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (query_tree(other, root_window(other), &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count; ++i) destroy(other, children[i]);
            destroyed = int(count);
            if (children != nullptr) free_list(children);
        }
        sync(other, 0);
        close_display(other);
    });
    const Outcome r = run_brimvale(launch);
    dlclose(x11);
    ASSERT_GT(destroyed, 0) << "no window to destroy";
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.rfind("brimvale: the display refused the window's request: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
}

// "Brimvale " typed back and the farewell belong to a show that ended as
// designed (the music's end, or Esc as Ctrl+C gives it), not to one the
// program ended on a failure (here the card set to another interrupt).
TEST(Binary, OnlyAShowEndedAsDesignedThanksAndTypesBack) {
    if (!have_data_files()) GTEST_SKIP() << "shipped data files not built yet";
    struct Case {
        const char* name;
        const char* setup;
        std::function<void(pid_t, int&)> act;
        bool designed;
    };
    const Case cases[] = {
        {"the music's end", "2513", [](pid_t, int&) {}, true},
        {"Ctrl+C in the show", "2513", [](pid_t, int& master) { ASSERT_EQ(write(master, "\x03", 1), 1); }, true},
        {"a card on another interrupt", "2713", [](pid_t, int&) {}, false},
    };
    // Newer kernels may forbid typing into a terminal: then nothing is typed.
    std::ifstream tiocsti("/proc/sys/dev/tty/legacy_tiocsti");
    const bool can_type = !tiocsti || tiocsti.get() != '0';
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TerminalRun r =
            run_on_terminal({"--headless", "--setup", c.setup, "--speed", "20"}, "Mixing:21000", 0, c.act);
        EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == (c.designed ? 0 : 1)) << describe(r.status);
        EXPECT_EQ(r.shown.find("Thanks for watching Brimvale.") != std::string::npos, c.designed) << r.shown;
        EXPECT_EQ(r.typed, c.designed && can_type ? "Brimvale " : "");
    }
}

}  // namespace
