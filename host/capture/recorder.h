// The show captured as it runs: every VGA frame latched at its vertical
// retrace (70.086 Hz, as the machine raises each one in machine time) and
// the sound card's bytes in step with them, piped into the ffmpeg command
// as a video file; and screenshots at given moments of the show's clock.
// In virtual time the machine waits for a slow encoder, so every frame is
// in the file once; in live time the newest frame stands in for more while
// the encoder is behind, and those repeats are counted.
//
// The show's clock starts at the first retrace in mode 13h: the video's
// first frame. The card's sound starts a little later (the music is
// loaded after the screen is set); the time between is silence in the
// recording, so picture and sound stay together. The recording ends when
// the machine leaves mode 13h or the demo ends; the sound is cut or
// padded to the video's length.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/capture/output_file.h"
#include "machine/machine.h"

namespace host {

// Frames per second of the recording: the VGA's 70.086 Hz as a fraction.
inline constexpr int kRecordRateNum = 35043;
inline constexpr int kRecordRateDen = 500;

// The ffmpeg command line for a recording into path: video frames (320x200
// pal8) on pipe:3, a WAV stream of the card's sound on pipe:4.
std::vector<std::string> ffmpeg_arguments(const std::string& path);

class ShowCapture final : public machine::AudioSink, public machine::RetraceWatcher {
public:
    struct Settings {
        std::string record_path;            // empty: no recording
        std::vector<double> screenshot_at;  // show-clock seconds, ascending
        std::string capture_dir = ".";
    };
    struct Stats {
        std::uint64_t frames = 0;      // video frames written, repeats included
        std::uint64_t repeated = 0;    // frames standing in for retraces the tap missed
        std::uint64_t held_back = 0;   // of them, while the encoder was behind (queue full)
        std::uint64_t card_bytes = 0;  // card bytes taken into the recording
        std::uint64_t silence_bytes = 0;  // silence added: lead-in, gaps, the end
        std::uint32_t audio_rate = 0;
    };

    // Starts ffmpeg (when recording) and takes a frame at each retrace.
    // Null and *error when ffmpeg is not there or the file cannot be
    // written. `inner` gets every byte the card plays. Call
    // after machine::power_on.
    static std::unique_ptr<ShowCapture> start(const Settings& settings,
                                              std::unique_ptr<machine::AudioSink> inner, std::string* error);
    ~ShowCapture() override;

    // The machine's event thread: the card's bytes, and each retrace.
    void play(const std::uint8_t* bytes, std::size_t count, double rate_hz) override;
    void retrace(std::uint64_t k, std::int64_t t) override;

    // Stops taking frames, brings the sound to the video's length, closes
    // ffmpeg's input and waits for it to complete the file. Returns what
    // to tell the user (one line, empty when there is nothing to say);
    // *ok is false when the recording failed. Call once the machine's
    // event thread has stopped (after machine::power_off).
    std::string finish(bool* ok);

    Stats stats() const;

private:
    ShowCapture() = default;
    struct VideoItem {
        std::unique_ptr<machine::Frame> frame;
        std::uint64_t count = 0;  // times the frame is written
        bool shot = false;        // a screenshot, not a video frame
        double shot_time = 0;
    };

    bool spawn_ffmpeg(std::string* error);
    void recording_failed();
    static void emergency_finish();
    void video_run();
    void audio_run();
    void add_silence_locked(std::uint64_t bytes);
    std::uint64_t audio_bytes_for_frames(std::uint64_t frames) const;

    Settings settings_;
    std::unique_ptr<machine::AudioSink> inner_;
    bool recording_ = false;

    // ffmpeg
    pid_t child_ = -1;
    int exited_status_ = 0;  // ffmpeg's wait status, once it was reaped early
    int video_fd_ = -1;
    int audio_fd_ = -1;
    int log_fd_ = -1;  // ffmpeg's standard error, a file already removed
    std::unique_ptr<OutputFile> output_;
    std::atomic<bool> pipe_broken_{false};
    std::atomic<bool> ending_{false};  // on a signal: the pipes are being closed
    std::atomic<std::size_t> items_pending_{0};  // queued items not yet written
    static inline std::atomic<ShowCapture*> active_{nullptr};

    // The tap: one frame per retrace.
    std::atomic<bool> running_{false};
    std::atomic<bool> started_{false};  // mode 13h seen: t0_ holds
    std::atomic<bool> ended_{false};    // mode 13h left, or finish()
    std::atomic<std::int64_t> t0_{0};   // machine time of the first frame
    bool wait_for_encoder_ = false;     // virtual time: the machine waits for room
    std::unique_ptr<machine::Frame> tap_frame_;
    std::size_t next_shot_ = 0;

    // Video queue, filled by the tap and emptied by video_run.
    mutable std::mutex video_mutex_;
    std::condition_variable video_cv_;
    std::deque<VideoItem> video_queue_;
    std::size_t queued_frames_ = 0;  // distinct frames held (memory bound)
    bool video_closed_ = false;
    std::thread video_thread_;

    // Sound: the card's bytes in order, with silence where the card's
    // timeline has none; audio_run writes no further than the video.
    mutable std::mutex audio_mutex_;
    std::condition_variable audio_cv_;
    std::deque<std::uint8_t> audio_queue_;
    std::uint64_t audio_queued_total_ = 0;  // bytes ever queued
    std::uint64_t audio_allowed_ = 0;       // bytes the writer may have written
    bool audio_closed_ = false;
    double card_rate_ = 0;                  // the card's true rate
    std::int64_t first_byte_ns_ = 0;        // machine time of the card's first byte
    std::thread audio_thread_;

    mutable std::mutex stats_mutex_;
    Stats stats_;
    std::uint64_t frames_pushed_ = 0;  // retraces covered so far (tap)
    bool finished_ = false;
};

}  // namespace host
