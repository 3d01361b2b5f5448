// Ctrl+F7 and Ctrl+F6: a video recording (lossless, with its sound) and a
// sound recording started and stopped at any moment of the show, each
// under the next free number in the capture folder. It sits between the
// sound card and the sink that was there, and hands the card's bytes to
// the recordings that run.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/capture/recorder.h"
#include "machine/machine.h"

namespace host {

class RecordToggles final : public machine::AudioSink {
public:
    // `next` gets every byte. `sound_taken` says that a sound
    // capture (--audio-capture) already runs: only one runs at a time.
    RecordToggles(machine::AudioSink* next, std::string capture_dir, bool sound_taken);
    ~RecordToggles() override;

    // The render loop's thread. Each start and stop says one line.
    void toggle_video();
    void toggle_sound();

    // Stops what runs and waits for the files to be complete. Call after
    // machine::power_off. Returns false when a recording failed.
    bool finish();

    void play(const std::uint8_t* bytes, std::size_t count, double rate_hz) override;
    bool wants_bytes() const override;

private:
    void stop_video(bool wait);
    void stop_sound();

    machine::AudioSink* next_;
    std::string capture_dir_;
    bool sound_taken_;
    std::mutex mutex_;  // the card's thread against the toggles
    std::atomic<int> running_{0};  // recordings started and not stopped
    std::unique_ptr<ShowCapture> video_;
    std::string video_path_;
    std::unique_ptr<machine::AudioSink> sound_;
    std::string sound_path_;
    std::vector<std::thread> finishing_;  // videos being completed
    std::mutex result_mutex_;
    bool failed_ = false;
};

}  // namespace host
