// The show recorded and photographed by the brimvale binary, headless,
// stopped by Ctrl+C, and read back with ffprobe and ffmpeg.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string command_output(const std::string& command) {
    std::string out;
    if (std::FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

bool have(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// "key=value" lines of ffprobe, by key; repeated keys keep the first.
std::map<std::string, std::string> probe(const fs::path& file, const std::string& entries, const char* stream) {
    std::map<std::string, std::string> out;
    std::istringstream lines(command_output("ffprobe -v error -count_packets -select_streams " + std::string(stream) +
                                            " -show_entries " + entries + " -of default=noprint_wrappers=1 '" +
                                            file.string() + "'"));
    std::string line;
    while (std::getline(lines, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) out.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return out;
}

double fraction(const std::string& text) {
    const auto slash = text.find('/');
    if (slash == std::string::npos) return std::atof(text.c_str());
    return std::atof(text.substr(0, slash).c_str()) / std::atof(text.substr(slash + 1).c_str());
}

// The whole process held (SIGSTOP) for `length` of real time once a file
// of the run's folder whose name starts with `file` has grown past
// `after_bytes`: the machine's clock goes on while nothing in it runs.
struct Hold {
    std::string file;
    std::uintmax_t after_bytes = 0;
    std::chrono::milliseconds length{0};
    bool kill_all = false;  // instead: the process and its encoder killed outright
};

// SIGKILL for the processes that `parent` started.
void kill_children(pid_t parent) {
    std::istringstream children(slurp("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                                      "/children"));
    for (pid_t pid; children >> pid;) kill(pid, SIGKILL);
}

class Record : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path data(BRIMVALE_DATA_DIR);
        if (!fs::exists(data / "brimvale.bv") || !fs::exists(data / "brimvale.bv1"))
            GTEST_SKIP() << "shipped data files not built yet";
        dir = fs::temp_directory_path() / ("brimvale-record-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::copy_file(data / "brimvale.bv", dir / "brimvale.bv");
        fs::copy_file(data / "brimvale.bv1", dir / "brimvale.bv1");
    }
    void TearDown() override {
        if (!dir.empty()) fs::remove_all(dir);
    }

    struct Outcome {
        int status = -1;
        std::string err;
        std::string out;
    };
    // Runs the binary headless in dir; Ctrl+C (SIGINT) after stop_after of
    // real time (counted from the end of the hold, if any), or none when
    // zero. Killed after two minutes.
    Outcome run(std::vector<std::string> args, std::chrono::milliseconds stop_after, const char* path_env = nullptr,
                Hold hold = {}) {
        const std::string binary = std::string(BRIMVALE_BINARY_DIR) + "/host/brimvale";
        const fs::path err_path = dir / "stderr.txt";
        pid_t child = fork();
        if (child == 0) {
            setsid();
            if (chdir(dir.c_str()) != 0) _exit(120);
            int null = open("/dev/null", O_RDWR);
            int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int out = open((dir / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(null, 0);
            dup2(out, 1);
            dup2(err, 2);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            setenv("SDL_VIDEODRIVER", video_driver, 1);
            // No GL behind the window: its drivers keep allocations past
            // exit that the leak checker reports.
            setenv("SDL_RENDER_DRIVER", "software", 1);
            setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
            if (path_env) setenv("PATH", path_env, 1);
            if (!tmpdir.empty()) setenv("TMPDIR", tmpdir.c_str(), 1);
            std::vector<char*> argv = {const_cast<char*>(binary.c_str())};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(binary.c_str(), argv.data());
            _exit(121);
        }
        auto begin = std::chrono::steady_clock::now();
        bool stopped = stop_after.count() == 0;
        bool held = hold.length.count() == 0, resumed = held;
        std::chrono::steady_clock::time_point held_at;
        int status = 0;
        for (;;) {
            pid_t done = waitpid(child, &status, WNOHANG);
            if (done == child) break;
            const auto elapsed = std::chrono::steady_clock::now() - begin;
            if (hold.kill_all && grown(hold.file, hold.after_bytes)) {
                kill_children(child);
                kill(child, SIGKILL);
                hold.kill_all = false;
            }
            if (!held && grown(hold.file, hold.after_bytes)) {
                kill(child, SIGSTOP);
                held = true;
                held_at = std::chrono::steady_clock::now();
            }
            if (held && !resumed && std::chrono::steady_clock::now() - held_at >= hold.length) {
                kill(child, SIGCONT);
                resumed = true;
                begin = std::chrono::steady_clock::now();
            }
            if (!stopped && resumed && elapsed >= stop_after &&
                (stop_after_file.empty() || grown(stop_after_file, stop_after_bytes))) {
                kill(child, stop_signal);
                stopped = true;
            }
            if (elapsed > std::chrono::minutes(2)) {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                return {-1, slurp(err_path), slurp(dir / "stdout.txt")};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(err_path), slurp(dir / "stdout.txt")};
    }

    // *silence_between: the bytes of silence found between the card's bytes.
    void record_lossless(std::chrono::milliseconds stop_after, Hold hold, std::size_t* silence_between);

    bool grown(const std::string& prefix, std::uintmax_t bytes) const {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(dir, error)) {
            std::error_code size_error;
            if (entry.path().filename().string().rfind(prefix, 0) == 0 && entry.file_size(size_error) > bytes &&
                !size_error)
                return true;
        }
        return false;
    }

    fs::path dir;
    const char* video_driver = "dummy";  // SDL's; asked for by name, it makes a window
    int stop_signal = SIGINT;            // what run() stops the show with
    // run() stops it only once a file whose name starts with this has grown
    // past stop_after_bytes, when not empty.
    std::string stop_after_file;
    std::uintmax_t stop_after_bytes = 0;
    std::string tmpdir;                  // the child's TMPDIR, when not empty
};

// A lossless recording of the show at four times its speed, with the
// card's bytes captured beside it and two screenshots taken from it,
// read back.
void Record::record_lossless(std::chrono::milliseconds stop_after, Hold hold, std::size_t* silence_between) {
    // Video frame n stands for the retrace n frame times after the first:
    // a screenshot at 0.28 s is frame 20 (19.6 frame times), at 0.85 s
    // frame 60 (59.6).
    const Outcome r = run({"--headless", "--speed", "4", "--setup", "2513", "--record", "show.mkv", "--audio-capture",
                           "card.wav", "--screenshot-at", "0.28,0.85", "--capture-dir", "shots"},
                          stop_after, nullptr, hold);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("brimvale: recorded show.mkv"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("repeated"), std::string::npos) << "headless, the machine waits for the encoder: " << r.err;
    const fs::path file = dir / "show.mkv";

    auto video =
        probe(file, "stream=codec_name,pix_fmt,width,height,r_frame_rate,display_aspect_ratio,nb_read_packets", "v");
    EXPECT_EQ(video["codec_name"], "zmbv");
    EXPECT_EQ(video["pix_fmt"], "pal8");
    EXPECT_EQ(video["width"], "320");
    EXPECT_EQ(video["height"], "200");
    EXPECT_EQ(video["display_aspect_ratio"], "4:3");
    EXPECT_NEAR(fraction(video["r_frame_rate"]), 70.086, 1e-4);
    const long frames = std::atol(video["nb_read_packets"].c_str());
    EXPECT_GT(frames, 70);  // Ctrl+C came after the show had begun

    // The picture, decoded: frames 20 and 60 are the screenshots' pixels in
    // the screenshots' colours, each frame with its own palette.
    ASSERT_EQ(std::system(("ffmpeg -v error -y -i '" + file.string() +
                           "' -map 0:v -vf 'select=eq(n\\,20)+eq(n\\,60)' -vsync 0 -pix_fmt rgb24 -f rawvideo '" +
                           (dir / "frames.rgb").string() + "'")
                              .c_str()),
              0);
    std::string shots;
    for (const char* name : {"brimvale-0001.png", "brimvale-0002.png"}) {
        ASSERT_EQ(std::system(("ffmpeg -v error -y -i '" + (dir / "shots" / name).string() +
                               "' -pix_fmt rgb24 -f rawvideo '" + (dir / "shot.rgb").string() + "'")
                                  .c_str()),
                  0)
            << name;
        shots += slurp(dir / "shot.rgb");
    }
    const std::string decoded = slurp(dir / "frames.rgb");
    ASSERT_EQ(decoded.size(), 2u * 320 * 200 * 3);
    EXPECT_TRUE(decoded == shots) << "a recorded frame differs from the screen";
    EXPECT_GT(std::set<char>(decoded.begin(), decoded.end()).size(), 16u) << "frames with a palette worth checking";

    auto audio = probe(file, "stream=codec_name,sample_rate", "a");
    EXPECT_EQ(audio["codec_name"], "flac");
    EXPECT_EQ(audio["sample_rate"], "21277");  // the card's rate at the 21000 Hz setting

    // The sound, decoded: as long as the picture, to the sample, and the
    // card's own bytes in order, none left out before the picture ends.
    // Silence stands before the card's first byte only: in machine time the
    // card's next block starts as the last one ends, whatever the host did.
    ASSERT_EQ(std::system(("ffmpeg -v error -y -i '" + file.string() + "' -map 0:a -f u8 '" +
                           (dir / "sound.raw").string() + "'")
                              .c_str()),
              0);
    const std::string sound = slurp(dir / "sound.raw");
    const double video_seconds = double(frames) * 500 / 35043;
    EXPECT_NEAR(double(sound.size()) / 21277, video_seconds, 1.0 / 70.086);
    const std::string wav = slurp(dir / "card.wav");
    ASSERT_GT(wav.size(), 44u);
    const std::string card = wav.substr(44);
    const char silence = char(0x80);
    const auto first_sound = [&](const std::string& s) { return s.find_first_not_of(silence); };
    ASSERT_NE(first_sound(card), std::string::npos);
    ASSERT_NE(first_sound(sound), std::string::npos);
    ASSERT_GE(first_sound(sound), first_sound(card)) << "the recording starts with sound the card never played";
    std::size_t at = first_sound(sound) - first_sound(card), from_card = 0;
    // Silence between the card's bytes counts; the pad that brings the sound
    // to the video's length at its end does not.
    *silence_between = 0;
    std::size_t pending = 0;
    for (; at < sound.size() && from_card < card.size(); ++at) {
        if (sound[at] == card[from_card]) {
            ++from_card;
            *silence_between += pending;
            pending = 0;
        } else if (sound[at] == silence) {
            ++pending;
        } else {
            break;
        }
    }
    EXPECT_TRUE(from_card == card.size() || at == sound.size())
        << "the recorded sound is not the card's: byte " << at << " of " << sound.size() << " differs from the card's byte "
        << from_card << " of " << card.size();
    EXPECT_GT(from_card, card.size() / 2) << "most of the card's sound is missing from the recording";
}

TEST_F(Record, LosslessRecordingHoldsEveryFrameAndTheCardsSound) {
    if (!have("ffmpeg") || !have("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    std::size_t silence = 0;
    record_lossless(std::chrono::milliseconds(1500), {}, &silence);
    EXPECT_EQ(silence, 0u);
}

// Held for a while in mid-show, the program loses nothing: its machine
// time is the machine's own, so the picture and the sound go on in step
// with no still pictures and no silence for the time the host took away.
TEST_F(Record, LosslessRecordingLosesNothingThroughAHeldProcess) {
    if (!have("ffmpeg") || !have("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    std::size_t silence = 0;
    // Held once the card has played a second (its capture, under a
    // temporary name while it runs, has grown past that), for 300 ms: 1.2 s
    // of the show's time at four times its speed.
    record_lossless(std::chrono::milliseconds(800), {"card.wav", 44 + 21277, std::chrono::milliseconds(300)},
                    &silence);
    EXPECT_EQ(silence, 0u) << "the card lost time in the hold";
}

// With a window up the recording takes the same frames, and ends as
// the window's own stop ends the show.
TEST_F(Record, RecordingWithAWindow) {
    if (!have("ffmpeg") || !have("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    video_driver = "offscreen";
    const Outcome r = run({"--speed", "4", "--setup", "2513", "--record", "show.mkv"}, std::chrono::milliseconds(1500));
    ASSERT_EQ(r.status, 0) << r.err;
    auto video = probe(dir / "show.mkv", "stream=codec_name,width,height,nb_read_packets", "v");
    EXPECT_EQ(video["codec_name"], "zmbv");
    EXPECT_EQ(video["width"], "320");
    EXPECT_GT(std::atol(video["nb_read_packets"].c_str()), 70);
    auto audio = probe(dir / "show.mkv", "stream=codec_name", "a");
    EXPECT_EQ(audio["codec_name"], "flac");
}

TEST_F(Record, SharingRecordingIsFullSizeWithAacAt48k) {
    if (!have("ffmpeg") || !have("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    const Outcome r =
        run({"--headless", "--speed", "2", "--setup", "2513", "--record", "show.mp4"}, std::chrono::milliseconds(800));
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path file = dir / "show.mp4";
    auto video = probe(file, "stream=codec_name,width,height,display_aspect_ratio,r_frame_rate,nb_read_packets", "v");
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["width"], "1440");
    EXPECT_EQ(video["height"], "1080");
    EXPECT_EQ(video["display_aspect_ratio"], "4:3");
    EXPECT_NEAR(fraction(video["r_frame_rate"]), 70.086, 1e-3);
    auto audio = probe(file, "stream=codec_name,sample_rate,duration", "a");
    EXPECT_EQ(audio["codec_name"], "aac");
    EXPECT_EQ(audio["sample_rate"], "48000");
    const double video_seconds = std::atof(video["nb_read_packets"].c_str()) * 500 / 35043;
    // AAC works in blocks of 1024 samples: within a frame and a block.
    EXPECT_NEAR(std::atof(audio["duration"].c_str()), video_seconds, 1.0 / 70.086 + 1024.0 / 48000);
}

// A recording to share, cut off at any moment (the program and the encoder
// killed outright, as when the machine goes down), still plays up to where
// it stopped. Nothing can give it its name then: it is the file under its
// temporary name beside it.
TEST_F(Record, AnMp4CutOffMidwayStillPlays) {
    if (!have("ffmpeg") || !have("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    Hold cut;
    cut.file = "show.mp4";
    cut.after_bytes = 400000;
    cut.kill_all = true;
    run({"--headless", "--speed", "2", "--setup", "2513", "--record", "show.mp4"}, std::chrono::milliseconds(0),
        nullptr, cut);
    fs::path left;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().rfind("show.mp4", 0) == 0) left = entry.path();
    ASSERT_FALSE(left.empty()) << "the cut recording is there";
    auto video = probe(left, "stream=codec_name,nb_read_packets", "v");
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_GT(std::atol(video["nb_read_packets"].c_str()), 35) << "half a second of it at least";
}

TEST_F(Record, TimedScreenshotsHeadless) {
    const Outcome r = run({"--headless", "--screenshot-at", "1", "--capture-dir", "shots/deeper"},
                          std::chrono::milliseconds(0));
    // A folder is made, but not one in a folder that is not there: said
    // before anything starts.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "brimvale: --capture-dir: 'shots/deeper' cannot be made: 'shots' is not a folder\n");
    EXPECT_FALSE(fs::exists(dir / "shots"));
    const Outcome again = run({"--headless", "--speed", "4", "--setup", "2513", "--screenshot-at", "1,0.5,400",
                               "--capture-dir", "shots"},
                              std::chrono::milliseconds(1500));
    EXPECT_EQ(again.status, 1) << "a screenshot missed is a failure: " << again.err;
    for (const char* name :
         {"brimvale-0001.png", "brimvale-0001-shown.png", "brimvale-0002.png", "brimvale-0002-shown.png"})
        EXPECT_TRUE(fs::exists(dir / "shots" / name)) << name << "\n" << again.err;
    EXPECT_FALSE(fs::exists(dir / "shots" / "brimvale-0003.png"));
    EXPECT_NE(again.err.find("screenshot at 0.500 s"), std::string::npos) << again.err;
    EXPECT_NE(again.err.find("the show ended before the screenshot at 400.000 s"), std::string::npos) << again.err;
}

// A recording ended by a terminating signal is complete and playable under
// its own name, and nothing else is left: not the temporary file beside
// it, nor ffmpeg's messages in the temporary folder.
TEST_F(Record, EndedByASignalTheRecordingIsCompleteAndNothingIsLeft) {
    if (!have("ffmpeg") || !have("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        fs::remove(dir / "show.mkv");
        fs::create_directories(dir / "tmp");
        tmpdir = (dir / "tmp").string();
        stop_signal = sig;
        // Once ffmpeg has written two megabytes, a few hundred frames.
        stop_after_file = "show.mkv";
        stop_after_bytes = 2 << 20;
        run({"--headless", "--speed", "4", "--setup", "2513", "--record", "show.mkv"}, std::chrono::milliseconds(1));
        auto video = probe(dir / "show.mkv", "stream=codec_name,nb_read_packets", "v");
        EXPECT_EQ(video["codec_name"], "zmbv");
        EXPECT_GT(std::atol(video["nb_read_packets"].c_str()), 70);
        EXPECT_GT(fs::file_size(dir / "show.mkv"), stop_after_bytes) << "all that was written by then";
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "show.mkv" || name == "tmp" || name == "stderr.txt" || name == "stdout.txt" ||
                        name.rfind("brimvale.bv", 0) == 0)
                << "left: " << name;
        }
        EXPECT_TRUE(fs::is_empty(dir / "tmp")) << fs::directory_iterator(dir / "tmp")->path();
    }
}

TEST_F(Record, AShowThatNeverReachesItsPictureLeavesNoFile) {
    if (!have("ffmpeg") || !have("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    fs::remove(dir / "brimvale.bv1");  // the demo stops at its data check
    const Outcome r = run({"--headless", "--data", ".", "--record", "show.mkv"}, std::chrono::milliseconds(0));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), "brimvale: nothing recorded: the show never reached its picture\n");
    EXPECT_FALSE(fs::exists(dir / "show.mkv"));
}

TEST_F(Record, WithoutFfmpegOneLineAndNothingRuns) {
    const Outcome r = run({"--headless", "--record", "show.mkv"}, std::chrono::milliseconds(0),
                          dir.c_str());  // a PATH with no ffmpeg in it
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "brimvale: --record needs the ffmpeg command, which is not installed "
                     "(scripts/setup.sh installs it)\n");
    EXPECT_FALSE(fs::exists(dir / "show.mkv"));
}

// An encoder that gives up in mid-show: said at once with its own last
// line, the recording stopped and no file left. Headless, the show ends
// there without a farewell; in a window it goes on to its end. Either way
// the program fails.
TEST_F(Record, AnEncoderThatDiesIsSaidAtOnceAndFailsTheRun) {
    fs::create_directories(dir / "bin");
    {
        std::ofstream script(dir / "bin" / "ffmpeg");
        script << "#!/bin/sh\nhead -c 2000000 <&3 >/dev/null\necho 'out of patience' >&2\nexit 1\n";
    }
    fs::permissions(dir / "bin" / "ffmpeg", fs::perms::owner_all);
    const std::string path = (dir / "bin").string() + ":/usr/bin:/bin";
    struct Case {
        const char* name;
        const char* video_driver;
        std::vector<std::string> args;
        bool farewell;
    };
    const Case cases[] = {
        {"headless", "dummy", {"--headless"}, false},
        {"in a window", "dummy", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        video_driver = c.video_driver;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--speed", "16", "--setup", "2513", "--record", "show.mkv"});
        const Outcome r = run(args, std::chrono::milliseconds(0), path.c_str());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "brimvale: recording show.mkv failed: out of patience\n");
        EXPECT_EQ(r.out.find("Thanks for watching Brimvale.") != std::string::npos, c.farewell) << r.out;
        for (const auto& entry : fs::directory_iterator(dir))
            EXPECT_EQ(entry.path().filename().string().rfind("show.mkv", 0), std::string::npos)
                << "left: " << entry.path().filename();
    }
}

}  // namespace
