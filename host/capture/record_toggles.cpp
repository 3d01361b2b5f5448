/*
 * Passes the card's bytes on to the earlier sink and to whichever recordings are running, and
 * starts or stops those recordings on request. A toggle claims a name and builds the recording
 * before taking mutex_, then only moves the pointer under it, so play is held up briefly. Stopping
 * takes the pointer out the same way; a video is then completed on its own thread, a sound file on
 * the caller's. finish must join those threads before the object goes, since they use its members.
 */
#include "host/capture/record_toggles.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "host/audio.h"
#include "host/capture/capture_folder.h"
#include "host/capture/wav_capture.h"

namespace host {

RecordToggles::RecordToggles(machine::AudioSink* next, std::string capture_dir, bool sound_taken)
    : next_(next), capture_dir_(std::move(capture_dir)), sound_taken_(sound_taken) {}

RecordToggles::~RecordToggles() { finish(); }

void RecordToggles::play(const std::uint8_t* bytes, std::size_t count, double rate_hz) {
    if (next_) next_->play(bytes, count, rate_hz);
    // Held through both calls: once a stop has moved a pointer out under this lock, no play is
    // still using that recording.
    std::lock_guard<std::mutex> lock(mutex_);
    if (video_) video_->play(bytes, count, rate_hz);
    if (sound_) sound_->play(bytes, count, rate_hz);
}

// Reads the atomic count instead of the pointers, so it needs no lock.
bool RecordToggles::wants_bytes() const { return (next_ && next_->wants_bytes()) || running_.load() > 0; }

void RecordToggles::toggle_video() {
    // Read without the lock because only the toggling thread changes the pointer; play just reads
    // it.
    if (video_) {
        stop_video(false);
        return;
    }
    std::string error;
    const std::string path = claim_capture_name(capture_dir_, "mkv", &error);
    if (path.empty()) {
        std::fprintf(stderr, "brimvale: %s\n", error.c_str());
        return;
    }
    ShowCapture::Settings settings;
    settings.record_path = path;
    settings.capture_dir = capture_dir_;
    // No inner sink is passed: play already feeds next_, which would otherwise get the bytes
    // twice.
    std::unique_ptr<ShowCapture> capture = ShowCapture::start(settings, nullptr, &error);
    // The claimed name is an empty file by now, so a failed start has to remove it.
    if (!capture) {
        ::unlink(path.c_str());
        std::fprintf(stderr, "brimvale: %s\n", error.c_str());
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        video_ = std::move(capture);
        running_.fetch_add(1);
    }
    video_path_ = path;
    std::fprintf(stderr, "brimvale: recording the video into %s (Ctrl+F7 stops)\n", path.c_str());
}

// The file is completed beside the show, which goes on meanwhile.
void RecordToggles::stop_video(bool wait) {
    std::unique_ptr<ShowCapture> capture;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // From here play finds no video, and a new one can start while this one is being
        // completed.
        capture = std::move(video_);
        if (capture) running_.fetch_sub(1);
    }
    if (!capture) return;
    // The path is copied because the next recording overwrites video_path_ while this thread may
    // still be running.
    auto complete = [this, path = video_path_](std::unique_ptr<ShowCapture> c) {
        bool ok = true;
        std::string said = c->finish(&ok);
        c.reset();
        // Some results, such as "nothing recorded", do not name the file, and several completions
        // may report close together.
        if (said.find(path) == std::string::npos) said = path + ": " + said;
        std::fprintf(stderr, "brimvale: %s\n", said.c_str());
        if (!ok) {
            // Videos stopped one after another can be completing at the same time.
            std::lock_guard<std::mutex> lock(result_mutex_);
            failed_ = true;
        }
    };
    if (wait)
        complete(std::move(capture));
    else
        finishing_.emplace_back(complete, std::move(capture));
}

void RecordToggles::toggle_sound() {
    if (sound_) {
        stop_sound();
        return;
    }
    if (sound_taken_) {
        std::fprintf(stderr,
                     "brimvale: the sound is already being captured (--audio-capture); "
                     "Ctrl+F6 records only without it\n");
        return;
    }
    std::string error;
    const std::string path = claim_capture_name(capture_dir_, "wav", &error);
    if (path.empty()) {
        std::fprintf(stderr, "brimvale: %s\n", error.c_str());
        return;
    }
    // Opened outside the lock, like the video, so that the card's thread does not wait for the
    // file.
    std::unique_ptr<machine::AudioSink> sink = open_capture_sink(path, &error);
    if (!sink) {
        ::unlink(path.c_str());
        std::fprintf(stderr, "brimvale: %s\n", error.c_str());
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sound_ = std::move(sink);
        running_.fetch_add(1);
    }
    sound_path_ = path;
    std::fprintf(stderr, "brimvale: recording the sound into %s (Ctrl+F6 stops)\n", path.c_str());
}

void RecordToggles::stop_sound() {
    std::unique_ptr<machine::AudioSink> sink;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The sink is destroyed after the lock is released, so completing the file does not hold
        // up play.
        sink = std::move(sound_);
        if (sink) running_.fetch_sub(1);
    }
    if (!sink) return;
    sink.reset();  // completes the file under its name
    std::error_code ec;
    // Nothing played meanwhile: the name taken for it is given back.
    if (std::filesystem::file_size(sound_path_, ec) == 0 && !ec) {
        ::unlink(sound_path_.c_str());
        std::fprintf(stderr, "brimvale: %s: nothing recorded: the card played nothing meanwhile\n",
                     sound_path_.c_str());
        return;
    }
    std::fprintf(stderr, "brimvale: recorded the sound into %s\n", sound_path_.c_str());
}

bool RecordToggles::finish() {
    stop_video(true);
    stop_sound();
    // Joined before result_mutex_ is taken: a failing completion needs that mutex to set failed_,
    // and holding it here would deadlock.
    for (std::thread& t : finishing_) t.join();
    finishing_.clear();
    std::lock_guard<std::mutex> lock(result_mutex_);
    // failed_ is never reset, so one failed video makes every later result false. A second call,
    // as from the destructor, finds nothing to stop or join.
    return !failed_;
}

}  // namespace host
