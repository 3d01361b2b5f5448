#include "host/capture/wav_capture.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "host/capture/output_file.h"
#include "host/signals.h"
#include "platform/wav_header.h"

namespace host {

namespace {

// Writes the card's exact bytes to a WAV file, then passes them on. A
// regular file is written under a temporary name beside it and renamed
// when complete (at the end of the run, or on a signal), so that the file
// named is never half written and a run that played nothing leaves none.
// Anything else (a device, a pipe) is written in place.
class CaptureSink final : public machine::AudioSink {
public:
    CaptureSink(std::unique_ptr<OutputFile> file, std::unique_ptr<machine::AudioSink> inner)
        : file_(std::move(file)),
          fd_(file_->fd()),
          path_(file_->path()),
          inner_(std::move(inner)),
          seekable_(lseek(fd_, 0, SEEK_CUR) >= 0) {
        // Room for the header; it is written in full once the rate is known.
        if (seekable_) {
            const std::uint8_t blank[44] = {};
            if (!write_all(fd_, blank, sizeof blank)) fail("cannot write ");
        }
        active_.store(this);
        add_emergency_finish(&CaptureSink::emergency_finish);
    }

    ~CaptureSink() override {
        remove_emergency_finish(&CaptureSink::emergency_finish);
        active_.store(nullptr);
        if (finished_.exchange(true)) return;
        const bool played = rate_.load() != 0;
        if (!failed_ && played && seekable_) {
            // RIFF chunks are word-aligned: an odd data chunk gets a pad
            // byte that its own size does not count.
            const std::uint8_t pad = 0;
            if ((data_bytes_.load() & 1) && !write_all(fd_, &pad, 1)) fail("cannot write ");
            if (!failed_) write_header(true);
        }
        if (failed_ || !played) {
            file_->discard();
        } else if (!file_->commit()) {
            fail(file_->in_place() ? "cannot write " : "cannot finish ");
        }
    }

    void play(const std::uint8_t* bytes, std::size_t count, double rate_hz) override {
        // Counted while it writes: an ending on a signal waits for a write
        // under way, so that the header it writes covers every byte.
        recording_.fetch_add(1);
        if (!failed_ && !finished_.load()) record(bytes, count, rate_hz);
        recording_.fetch_sub(1);
        if (inner_) inner_->play(bytes, count, rate_hz);
    }

private:
    // The first failure is said; the capture stops there.
    void fail(const char* what) {
        const int error = errno;
        if (failed_) return;
        failed_ = true;
        report_output_failure(what + path_ + ": " + std::strerror(error));
    }

    void record(const std::uint8_t* bytes, std::size_t count, double rate_hz) {
        // The card's rate is set once per run; the header keeps the first.
        if (rate_.load() == 0) {
            rate_.store(std::uint32_t(std::lround(rate_hz)));
            // Where the header cannot be rewritten it goes out once, first,
            // with the sizes of an endless stream.
            if (!write_header(false)) return fail("cannot write ");
        }
        if (!write_all(fd_, bytes, count)) return fail("cannot write ");
        data_bytes_.fetch_add(count);
        // The header is brought up to date now and then, so that a run cut
        // short still leaves a readable file.
        if (data_bytes_.load() - header_bytes_ >= kHeaderEvery && !write_header(false))
            fail("cannot write ");
    }

    // Async-signal-safe.
    static std::array<std::uint8_t, brimvale::kWavHeaderBytes> header_for(std::uint32_t rate, std::uint64_t bytes, bool padded) {
        const std::uint32_t data = std::uint32_t(std::min<std::uint64_t>(bytes, 0xFFFFFFFFu - 36));
        return brimvale::card_wav_header(rate, data, 36 + data + std::uint32_t(padded && (data & 1)));
    }

    bool write_header(bool padded) {
        if (!seekable_) {
            const auto h = header_for(rate_.load(), 0xFFFFFFFFu, false);
            return write_all(fd_, h.data(), h.size());
        }
        header_bytes_ = data_bytes_.load();
        const auto h = header_for(rate_.load(), header_bytes_, padded);
        return write_all(fd_, h.data(), h.size(), 0);
    }

    // On a signal or another abnormal end: the header as far as the data
    // went, then the file under its name. Async-signal-safe.
    static void emergency_finish() {
        CaptureSink* sink = active_.load();
        if (sink == nullptr || sink->finished_.exchange(true)) return;
        // A write under way on the machine's thread ends first (bounded, in
        // case this runs on that thread itself).
        const struct timespec step = {0, 1'000'000};
        for (int i = 0; i < 500 && sink->recording_.load() > 0; ++i) nanosleep(&step, nullptr);
        if (sink->rate_.load() == 0 || sink->failed_) {
            sink->file_->discard();
            return;
        }
        if (sink->seekable_) {
            const auto h = header_for(sink->rate_.load(), sink->data_bytes_.load(), false);
            write_all(sink->fd_, h.data(), h.size(), 0);
        }
        sink->file_->commit();
    }

    static constexpr std::uint64_t kHeaderEvery = 1 << 16;
    static inline std::atomic<CaptureSink*> active_{nullptr};
    std::unique_ptr<OutputFile> file_;
    int fd_;
    std::string path_;
    std::unique_ptr<machine::AudioSink> inner_;
    bool seekable_;
    bool failed_ = false;  // event thread, then the destructor
    std::atomic<bool> finished_{false};
    std::atomic<int> recording_{0};  // plays writing now
    std::atomic<std::uint32_t> rate_{0};
    std::atomic<std::uint64_t> data_bytes_{0};
    std::uint64_t header_bytes_ = 0;  // data size the header last said
};

}  // namespace

std::unique_ptr<machine::AudioSink> capture_into(std::unique_ptr<OutputFile> file,
                                                 std::unique_ptr<machine::AudioSink> inner) {
    return std::make_unique<CaptureSink>(std::move(file), std::move(inner));
}

std::unique_ptr<machine::AudioSink> open_capture_sink(const std::string& path, std::string* message) {
    std::string error;
    std::unique_ptr<OutputFile> file = OutputFile::create(path, OutputFile::Kind::regular_only, &error);
    if (!file) {
        if (message) *message = error;
        return nullptr;
    }
    return capture_into(std::move(file), nullptr);
}

}  // namespace host
