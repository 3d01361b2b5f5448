#include "host/capture/recorder.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/capture/capture_folder.h"
#include "host/capture/screenshot.h"
#include "host/geometry.h"
#include "host/options.h"
#include "host/signals.h"
#include "host/window.h"
#include "platform/wav_header.h"

extern char** environ;

namespace host {

namespace {

constexpr std::uint8_t kGraphicsMode = 0x13;
// Frames held for a slow encoder: about a minute of video, a quarter of a
// gigabyte. Beyond it the machine waits (virtual time) or the tap repeats
// the newest frame in place of more (live).
constexpr std::size_t kMaxQueuedFrames = 4096;
// Without any sound from the card after this many frames, the recording's
// sound is silence at kSilentRate.
constexpr std::uint64_t kAudioWaitFrames = 140;
constexpr std::uint32_t kSilentRate = 22050;
// A jump in the card's timeline longer than this (machine time, times the
// clock's speed) is filled with silence: time the card was idle because
// the program started its next block well after the last one ended.
constexpr std::int64_t kGapNs = 100'000'000;
// Size of the picture written beside a timed screenshot.
constexpr int kShownWidth = 960, kShownHeight = 720;

// The writer threads get EPIPE from a write to an ended ffmpeg instead of
// the signal.
void block_sigpipe() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// The last line that is not empty of what the file descriptor holds.
std::string last_line_of(int fd) {
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, std::size_t(n));
        at += n;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const std::size_t start = text.find_last_of('\n');
    return start == std::string::npos ? text : text.substr(start + 1);
}

// A video frame on ffmpeg's pipe (pal8): the 320x200 palette indices,
// then the palette as 256 ARGB words in this host's byte order.
constexpr std::size_t kFramePacketBytes = sizeof machine::Frame::pixels + 256 * 4;

void frame_packet(const machine::Frame& frame, std::uint8_t* out) {
    std::memcpy(out, frame.pixels, sizeof frame.pixels);
    std::uint32_t palette[256];
    dac_to_argb(frame.dac, palette);
    std::memcpy(out + sizeof frame.pixels, palette, sizeof palette);
}

}  // namespace

std::vector<std::string> ffmpeg_arguments(const std::string& path) {
    std::vector<std::string> a = {
        "ffmpeg", "-hide_banner", "-nostdin", "-nostats", "-loglevel", "error", "-y",
        // The frames: 320x200 palette indices, each frame with its palette.
        "-thread_queue_size", "512", "-f", "rawvideo", "-pix_fmt", "pal8", "-s", "320x200", "-framerate",
        std::to_string(kRecordRateNum) + "/" + std::to_string(kRecordRateDen), "-i", "pipe:3",
        // The card's bytes, 8-bit unsigned mono at the card's rate.
        "-thread_queue_size", "512", "-f", "wav", "-ignore_length", "1", "-i", "pipe:4",
        "-map", "0:v", "-map", "1:a"};
    if (record_is_lossless(path)) {
        // ZMBV, made for paletted screens: each frame's indices and palette
        // as they are, blocks that changed sent as differences, deflated.
        // A key frame each second; the motion search kept to one pixel and
        // zlib to its fast levels, where nearly all of the gain is. Shown 4:3.
        for (const char* s : {"-c:v", "zmbv", "-keyint_min", "70", "-me_range", "1", "-compression_level", "3",
                              "-aspect", "4:3", "-c:a", "flac", "-f", "matroska"})
            a.push_back(s);
    } else {
        // 1440x1080, each pixel a solid block of 4 or 5 by 5 or 6: one
        // nearest-neighbour pass straight from the palette to YUV 4:2:0.
        // x264 tuned to such a picture: no B-frames, the quickest motion
        // search, and neither the deblocking filter nor adaptive
        // quantisation, which here blur the blocks' edges and spend bits on
        // flat colour. Less than half the CPU of the preset's own settings,
        // for a file about a tenth larger and a truer picture.
        for (const char* s :
             {"-vf", "scale=1440:1080:flags=neighbor,format=yuv420p,setsar=1", "-c:v", "libx264", "-preset", "veryfast",
              "-crf", "16", "-x264-params", "bframes=0:me=dia:subme=1:no-deblock=1:aq-mode=0:threads=4", "-c:a", "aac",
              "-b:a", "192k", "-ar", "48000",
              // Fragmented: the index goes out with every second of video, so
              // a file cut off at any moment (ffmpeg itself killed) still plays
              // up to its last fragment.
              "-movflags", "+frag_keyframe+empty_moov+default_base_moof", "-frag_duration", "1000000", "-f", "mp4"})
            a.push_back(s);
    }
    // A name that starts with '-' must not read as an option.
    a.push_back("file:" + path);
    return a;
}

std::unique_ptr<ShowCapture> ShowCapture::start(const Settings& settings,
                                                std::unique_ptr<machine::AudioSink> inner, std::string* error) {
    std::unique_ptr<ShowCapture> c(new ShowCapture);
    c->settings_ = settings;
    c->inner_ = std::move(inner);
    c->recording_ = !settings.record_path.empty();
    if (c->recording_) {
        // Said now rather than after the show: the file cannot be written.
        // ffmpeg writes a temporary file, which takes the name when complete.
        c->output_ = OutputFile::create(settings.record_path, OutputFile::Kind::regular_only, error);
        c->finished_ = true;  // nothing to finish until it runs
        if (!c->output_) return nullptr;
        c->output_->close();
        if (!c->spawn_ffmpeg(error)) return nullptr;
        c->finished_ = false;
        active_.store(c.get());
        add_emergency_finish(&ShowCapture::emergency_finish);
        c->audio_thread_ = std::thread([p = c.get()] { p->audio_run(); });
    }
    c->video_thread_ = std::thread([p = c.get()] { p->video_run(); });
    c->wait_for_encoder_ = machine::clock().mode() != machine::TimeMode::live;
    c->tap_frame_ = std::make_unique<machine::Frame>();
    c->running_ = true;
    machine::watch_retraces(c.get());
    return c;
}

bool ShowCapture::spawn_ffmpeg(std::string* error) {
    int video[2], audio[2];
    if (pipe2(video, O_CLOEXEC) != 0) {
        *error = std::string("cannot start ffmpeg: ") + std::strerror(errno);
        return false;
    }
    if (pipe2(audio, O_CLOEXEC) != 0) {
        *error = std::string("cannot start ffmpeg: ") + std::strerror(errno);
        ::close(video[0]);
        ::close(video[1]);
        return false;
    }
    // ffmpeg's messages go to a file that has no name from the start, so
    // that no end of the process leaves it behind.
    const char* tmp = std::getenv("TMPDIR");
    std::string log_name = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/brimvale-ffmpeg-XXXXXX";
    int log_fd = mkostemp(log_name.data(), O_CLOEXEC);
    if (log_fd >= 0) ::unlink(log_name.c_str());
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, null_fd, 0);
    posix_spawn_file_actions_adddup2(&actions, null_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, log_fd >= 0 ? log_fd : null_fd, 2);
    posix_spawn_file_actions_adddup2(&actions, video[0], 3);
    posix_spawn_file_actions_adddup2(&actions, audio[0], 4);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so that the terminal's Ctrl+C reaches only
    // this program, which then ends the show and the file in order; and a
    // clean signal state (the machine blocks signals on its threads).
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> args = ffmpeg_arguments(settings_.record_path);
    args.back() = "file:" + output_->writing_path();
    std::vector<char*> argv;
    for (std::string& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    const int result = posix_spawnp(&child_, "ffmpeg", &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(video[0]);
    ::close(audio[0]);
    if (null_fd >= 0) ::close(null_fd);
    log_fd_ = log_fd;
    if (result != 0) {
        child_ = -1;
        ::close(video[1]);
        ::close(audio[1]);
        *error = result == ENOENT ? "--record needs the ffmpeg command, which is not installed "
                                    "(scripts/setup.sh installs it)"
                                  : std::string("cannot start ffmpeg: ") + std::strerror(result);
        return false;
    }
    video_fd_ = video[1];
    audio_fd_ = audio[1];
    return true;
}

ShowCapture::~ShowCapture() {
    bool ok;
    if (!finished_) finish(&ok);
    if (log_fd_ >= 0) ::close(log_fd_);
}

// The encoder stopped taking the show: said at once, once; the show may go on.
void ShowCapture::recording_failed() {
    if (pipe_broken_.exchange(true) || ending_.load()) return;
    int status = 0;
    std::string why;
    // Its pipes close as it exits: it is a moment away from being reaped.
    pid_t reaped = 0;
    for (int i = 0; i < 500 && (reaped = waitpid(child_, &status, WNOHANG)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (reaped == child_) {
        child_ = -1;
        why = log_fd_ >= 0 ? last_line_of(log_fd_) : std::string();
        if (why.empty()) why = "ffmpeg ended";
        exited_status_ = status;
    } else {
        why = "ffmpeg stopped reading";
    }
    report_output_failure("recording " + settings_.record_path + " failed: " + why);
}

// On a signal: ffmpeg's input ends where the show did, and the file it
// completes takes its name. Async-signal-safe.
void ShowCapture::emergency_finish() {
    ShowCapture* c = active_.exchange(nullptr);
    if (c == nullptr) return;
    // No frame is taken from here on. What was taken goes to ffmpeg first:
    // the writers run on while this thread waits, as long as they make
    // progress (a retrace under way gets a moment to queue its frame).
    c->running_ = false;
    c->ended_ = true;
    const struct timespec step = {0, 10'000'000};
    nanosleep(&step, nullptr);
    std::size_t last = c->items_pending_.load();
    for (int still = 0; last != 0 && still < 300; ++still) {
        nanosleep(&step, nullptr);
        const std::size_t now = c->items_pending_.load();
        if (now != last) still = 0;
        last = now;
    }
    // The writers' failures from here on are this ending's, not the encoder's.
    c->ending_ = true;
    const bool failed_before = c->pipe_broken_.load();
    if (c->video_fd_ >= 0) ::close(c->video_fd_);
    if (c->audio_fd_ >= 0) ::close(c->audio_fd_);
    int status = 0;
    if (c->child_ > 0) {
        while (waitpid(c->child_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (c->child_ > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && !failed_before) c->output_->commit();
    else c->output_->discard();
}

std::uint64_t ShowCapture::audio_bytes_for_frames(std::uint64_t frames) const {
    return frames * std::uint64_t(stats_.audio_rate) * kRecordRateDen / kRecordRateNum;
}

// ---- the tap ----

void ShowCapture::retrace(std::uint64_t k, std::int64_t) {
    if (!running_.load() || ended_.load()) return;
    const bool graphics = machine::video_mode() == kGraphicsMode;
    std::uint64_t first = k;
    // The retrace before the first one taken, which the first frame also
    // stands for: not a repeat.
    std::uint64_t opening = 0;
    if (!started_.load()) {
        if (!graphics) return;
        // The mode changed since the last retrace: the video starts with
        // that one, so that the card's first bytes, which may already have
        // come, are not before the picture.
        if (k > 0) first = k - 1;
        opening = k - first;
        std::lock_guard<std::mutex> lock(audio_mutex_);
        t0_ = machine::retrace_start_time(first);
        started_ = true;
        if (card_rate_ != 0) {
            const std::uint64_t lead = std::uint64_t(
                std::max<double>(0, double(first_byte_ns_ - t0_.load()) * stats_.audio_rate / 1e9));
            audio_queue_.insert(audio_queue_.begin(), lead, std::uint8_t(0x80));
            audio_queued_total_ += lead;
            std::lock_guard<std::mutex> st(stats_mutex_);
            stats_.silence_bytes += lead;
        }
    } else if (!graphics) {
        ended_ = true;  // the show is over
        return;
    }
    machine::Frame& frame = *tap_frame_;
    machine::capture_frame(frame);
    const std::uint64_t count = k - first + 1;

    std::unique_lock<std::mutex> lock(video_mutex_);
    while (next_shot_ < settings_.screenshot_at.size() &&
           t0_.load() + std::int64_t(settings_.screenshot_at[next_shot_] * 1e9) <= machine::retrace_start_time(k)) {
        VideoItem shot;
        shot.frame = std::make_unique<machine::Frame>(frame);
        shot.shot = true;
        shot.shot_time = settings_.screenshot_at[next_shot_++];
        video_queue_.push_back(std::move(shot));
        ++items_pending_;
    }
    if (recording_) {
        if (wait_for_encoder_)
            video_cv_.wait(lock, [&] { return queued_frames_ < kMaxQueuedFrames || !running_.load(); });
        if (queued_frames_ >= kMaxQueuedFrames && !video_queue_.empty() && !video_queue_.back().shot) {
            video_queue_.back().count += count;
            std::lock_guard<std::mutex> st(stats_mutex_);
            stats_.repeated += count;
            stats_.held_back += count;
        } else {
            VideoItem item;
            item.frame = std::make_unique<machine::Frame>(frame);
            item.count = count;
            video_queue_.push_back(std::move(item));
            ++items_pending_;
            ++queued_frames_;
            std::lock_guard<std::mutex> st(stats_mutex_);
            stats_.repeated += count - 1 - opening;
        }
        {
            std::lock_guard<std::mutex> st(stats_mutex_);
            stats_.frames += count;
        }
        std::lock_guard<std::mutex> a(audio_mutex_);
        frames_pushed_ += count;
        audio_cv_.notify_all();
    }
    video_cv_.notify_all();
}

// ---- the video writer (and the timed screenshots) ----

void ShowCapture::video_run() {
    block_sigpipe();
    std::vector<std::uint8_t> packet(kFramePacketBytes);
    for (;;) {
        VideoItem item;
        {
            std::unique_lock<std::mutex> lock(video_mutex_);
            video_cv_.wait(lock, [&] { return !video_queue_.empty() || video_closed_; });
            if (video_queue_.empty()) break;
            item = std::move(video_queue_.front());
            video_queue_.pop_front();
            if (!item.shot) --queued_frames_;
        }
        // Counted out once written (or given up): an ending on a signal waits for it.
        struct Written {
            std::atomic<std::size_t>& pending;
            ~Written() { --pending; }
        } written{items_pending_};
        video_cv_.notify_all();  // room for a tap that waits
        if (item.shot) {
            std::string error, name;
            if (ensure_capture_folder(settings_.capture_dir, &error))
                name = save_screenshot(settings_.capture_dir, *item.frame,
                                       sharp_scale(*item.frame, kShownWidth, kShownHeight), &error);
            if (name.empty())
                report_output_failure(error);
            else
                std::fprintf(stderr, "brimvale: screenshot at %.3f s: %s\n", item.shot_time,
                             screenshot_pair(name).c_str());
            continue;
        }
        if (pipe_broken_.load()) continue;
        frame_packet(*item.frame, packet.data());
        for (std::uint64_t i = 0; i < item.count; ++i) {
            if (!write_all(video_fd_, packet.data(), packet.size())) {
                recording_failed();
                break;
            }
        }
    }
    if (video_fd_ >= 0) ::close(video_fd_);
    video_fd_ = -1;
}

// ---- the sound ----

void ShowCapture::add_silence_locked(std::uint64_t bytes) {
    audio_queue_.insert(audio_queue_.end(), bytes, std::uint8_t(0x80));
    audio_queued_total_ += bytes;
    std::lock_guard<std::mutex> s(stats_mutex_);
    stats_.silence_bytes += bytes;
}

void ShowCapture::play(const std::uint8_t* bytes, std::size_t count, double rate_hz) {
    if (inner_) inner_->play(bytes, count, rate_hz);
    if (!recording_ || ended_.load()) return;
    // Sound from before the picture is not part of the show.
    if (!started_.load() && machine::video_mode() != kGraphicsMode) return;
    const std::int64_t now = machine::clock().now();
    std::lock_guard<std::mutex> lock(audio_mutex_);
    if (audio_closed_) return;
    const bool first = card_rate_ == 0;
    if (first) {
        std::lock_guard<std::mutex> s(stats_mutex_);
        if (stats_.audio_rate != 0) return;  // given up waiting: the recording is silent
        card_rate_ = rate_hz;
        first_byte_ns_ = now;
        stats_.audio_rate = std::uint32_t(std::lround(rate_hz));
    }
    if (rate_hz != card_rate_) return;  // the card's rate is set once per run
    if (started_.load()) {
        // These bytes begin playing about now. Until the card's first
        // byte, and wherever its timeline jumps on, the recording holds
        // silence. (Bytes that come before the first frame is taken get
        // their lead-in when it is.)
        const double rate = double(stats_.audio_rate);
        const std::int64_t due = t0_.load() + std::int64_t(double(audio_queued_total_) * 1e9 / rate);
        const std::int64_t gap = now - due;
        const std::int64_t limit = std::int64_t(double(kGapNs) * std::max(1.0, machine::clock().speed()));
        if (gap > 0 && (first || gap > limit)) add_silence_locked(std::uint64_t(double(gap) * rate / 1e9));
    }
    audio_queue_.insert(audio_queue_.end(), bytes, bytes + count);
    audio_queued_total_ += count;
    {
        std::lock_guard<std::mutex> s(stats_mutex_);
        stats_.card_bytes += count;
    }
    audio_cv_.notify_all();
}

void ShowCapture::audio_run() {
    block_sigpipe();
    std::uint32_t rate = 0;
    {
        std::unique_lock<std::mutex> lock(audio_mutex_);
        audio_cv_.wait(lock, [&] { return card_rate_ != 0 || audio_closed_ || frames_pushed_ >= kAudioWaitFrames; });
        std::lock_guard<std::mutex> s(stats_mutex_);
        if (stats_.audio_rate == 0) stats_.audio_rate = kSilentRate;
        rate = stats_.audio_rate;
    }
    // A stream of unknown length, both sizes as large as they go: ffmpeg
    // reads it with -ignore_length, to the end of the pipe.
    const auto header = brimvale::card_wav_header(rate, 0xFFFFFFFFu, 0xFFFFFFFFu);
    bool ok = write_all(audio_fd_, header.data(), header.size());
    std::uint64_t written = 0;
    std::vector<std::uint8_t> chunk;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(audio_mutex_);
            // No further than the video: the file's sound ends with its picture.
            audio_cv_.wait(lock, [&] {
                return audio_closed_ || (!audio_queue_.empty() && audio_bytes_for_frames(frames_pushed_) > written);
            });
            const std::uint64_t allowed = audio_bytes_for_frames(frames_pushed_);
            const std::uint64_t n = std::min<std::uint64_t>(audio_queue_.size(), allowed > written ? allowed - written : 0);
            if (n == 0 && audio_closed_) break;
            chunk.assign(audio_queue_.begin(), audio_queue_.begin() + std::ptrdiff_t(n));
            audio_queue_.erase(audio_queue_.begin(), audio_queue_.begin() + std::ptrdiff_t(n));
        }
        if (ok && !chunk.empty()) ok = write_all(audio_fd_, chunk.data(), chunk.size());
        if (!ok) recording_failed();
        written += chunk.size();
    }
    ::close(audio_fd_);
    audio_fd_ = -1;
}

// ---- the end ----

std::string ShowCapture::finish(bool* ok) {
    *ok = true;
    if (finished_) return {};
    finished_ = true;
    {
        std::lock_guard<std::mutex> lock(video_mutex_);
        running_ = false;
        video_cv_.notify_all();
    }
    machine::unwatch_retraces(this);
    ended_ = true;
    std::string message;
    if (recording_) {
        // The sound first, to the video's exact length: ffmpeg may be
        // waiting on it before it reads more frames.
        {
            std::lock_guard<std::mutex> lock(audio_mutex_);
            {
                std::lock_guard<std::mutex> s(stats_mutex_);
                if (stats_.audio_rate == 0) stats_.audio_rate = kSilentRate;
            }
            const std::uint64_t target = audio_bytes_for_frames(frames_pushed_);
            if (audio_queued_total_ < target) add_silence_locked(target - audio_queued_total_);
            audio_closed_ = true;
            audio_cv_.notify_all();
        }
    }
    {
        std::lock_guard<std::mutex> lock(video_mutex_);
        video_closed_ = true;
        // A full queue can keep the encoder busy for a minute: say why the
        // program has not ended yet.
        if (recording_ && queued_frames_ > 2 * 70)
            std::fprintf(stderr, "brimvale: finishing the recording: %zu frames still to encode\n", queued_frames_);
        video_cv_.notify_all();
    }
    if (video_thread_.joinable()) video_thread_.join();
    if (audio_thread_.joinable()) audio_thread_.join();
    if (next_shot_ < settings_.screenshot_at.size()) {
        char line[160];
        std::snprintf(line, sizeof line, "the show ended before the screenshot at %.3f s",
                      settings_.screenshot_at[next_shot_]);
        message = line;
        *ok = false;
    }
    if (!recording_) return message;

    active_.store(nullptr);
    remove_emergency_finish(&ShowCapture::emergency_finish);
    int status = exited_status_;
    if (child_ > 0) {
        while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    const std::string ffmpeg_said = log_fd_ >= 0 ? last_line_of(log_fd_) : std::string();
    const Stats s = stats();
    if (pipe_broken_.load()) {
        // Said when it happened.
        *ok = false;
        output_->discard();
        return message;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *ok = false;
        output_->discard();
        const std::string text =
            "recording " + settings_.record_path + " failed" + (ffmpeg_said.empty() ? "" : ": " + ffmpeg_said);
        return message.empty() ? text : message + "; " + text;
    }
    if (s.frames == 0) {
        // A file without a single frame plays nowhere: none is left.
        output_->discard();
        const std::string text = "nothing recorded: the show never reached its picture";
        return message.empty() ? text : message + "; " + text;
    }
    if (!output_->commit()) {
        *ok = false;
        const std::string text = "cannot finish " + settings_.record_path + ": " + std::strerror(errno);
        return message.empty() ? text : message + "; " + text;
    }
    char line[256];
    std::snprintf(line, sizeof line, "recorded %s: %llu frames, %.2f s", settings_.record_path.c_str(),
                  static_cast<unsigned long long>(s.frames), double(s.frames) * kRecordRateDen / kRecordRateNum);
    std::string text = line;
    if (s.repeated > 0)
        text += ", " + std::to_string(s.repeated) + " of them repeated (" +
                (s.held_back * 2 > s.repeated ? "the encoder fell behind" : "the machine was busy") + ")";
    return message.empty() ? text : message + "; " + text;
}

ShowCapture::Stats ShowCapture::stats() const {
    std::lock_guard<std::mutex> s(stats_mutex_);
    return stats_;
}

}  // namespace host
