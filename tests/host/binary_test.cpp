// The brimvale binary as a user runs it: options, and a headless run in a
// folder without the data files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Outcome {
    int status = -1;  // exit status, or -1 when it had to be killed or died of a signal
    int signal = 0;   // the signal it died of
    std::string out, err;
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
    waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (files) {
        files->clear();
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.is_symlink()) continue;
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
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_EQ(r.out.find("Interrupt Number"), std::string::npos) << "no further question";
}

TEST(Binary, AnswerTheCardDoesNotUseEndsTheShowAndSaysWhatToAnswer) {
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
        EXPECT_NE(r.out.find("Thanks for watching Brimvale."), std::string::npos) << "ended as Esc ends it";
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

TEST(Binary, LosingTheDisplayEndsWithOneLineAndAFailure) {
    if (!have_data_files()) GTEST_SKIP() << "shipped data files not built yet";
    VirtualDisplay display;
    if (display.name().empty()) GTEST_SKIP() << "no Xvfb";
    Launch launch;
    launch.args = {"--setup", "2513", "--speed", "0.5"};
    launch.video_driver = "x11";
    launch.data_files = true;
    launch.environment = {"DISPLAY=" + display.name()};
    launch.signal_after = "Mixing:21000\n";  // the window is open by then
    launch.act = [&] { display.take_away(); };
    Outcome r = run_brimvale(launch);
    EXPECT_EQ(r.signal, 0) << "no abort: " << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("brimvale: the display connection was lost\n"), std::string::npos) << r.err;
}

}  // namespace
