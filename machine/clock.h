// The machine clock. One clock for the whole machine, in one of three
// modes:
//
// - live: host time scaled by the speed factor, elastic: the machine's
//   event thread stops it while an interrupt that is due has not been
//   taken, and after a stall it goes on from where it stood (a short stop
//   is made up, a long one is not).
// - virtual: it moves only as the machine's event thread moves it, as far
//   as the demo thread's work and waits let it (machine/scheduler.h);
//   optionally no faster than the speed factor times host time.
// - manual: it moves only when a test runs the machine to a time.
#pragma once

#include <atomic>
#include <cstdint>

namespace machine {

enum class TimeMode { live, virtual_time, manual };

// The live clock's arithmetic on the host times it is given, so that a
// test can drive it with a fake host clock.
class ElasticClock {
public:
    // A stop no longer than this (host ns) is made up when the clock goes
    // on: host scheduling jitter does not slow the machine down. A longer
    // stop is lost: the clock goes on from where it stood.
    static constexpr std::int64_t kMakeUpHostNs = 5'000'000;

    void start(double speed, std::int64_t host, std::int64_t machine = 0);
    double speed() const { return speed_; }
    // Machine time at host time `host` (not before the last anchor).
    std::int64_t at(std::int64_t host) const;
    // Host time at which machine time t comes, as things stand.
    std::int64_t host_at(std::int64_t t) const;
    // Stops the clock where it stands at host time `host`.
    void freeze(std::int64_t host);
    // Lets it go on at host time `host`.
    void thaw(std::int64_t host);
    bool frozen() const { return frozen_; }
    // Host ns the clock has lost in stops that were not made up.
    std::int64_t lost_host_ns() const { return lost_; }

private:
    friend class Clock;
    double speed_ = 1.0;
    std::int64_t anchor_host_ = 0;
    std::int64_t anchor_machine_ = 0;
    bool frozen_ = false;
    std::int64_t frozen_host_ = 0;
    std::int64_t frozen_machine_ = 0;
    std::int64_t lost_ = 0;
};

class Clock {
public:
    Clock() = default;
    // At power-on: machine time 0 now. `capped`: a virtual clock runs no
    // faster than `speed` times host time.
    void start(TimeMode mode, double speed, bool capped);

    TimeMode mode() const { return mode_; }
    double speed() const { return speed_; }
    bool capped() const { return capped_; }
    // Machine nanoseconds since power-on.
    std::int64_t now() const;
    // Waits until machine time t. On the demo thread in virtual time this
    // lets the machine's time pass up to t (the main flow waits in the
    // machine); elsewhere it only waits for it.
    void sleep_until(std::int64_t t) const;
    // Host monotonic nanoseconds at which machine time t comes, as far as
    // it can be told now (live: at the current rate; virtual: at the cap,
    // or now).
    std::int64_t host_time(std::int64_t t) const;
    // Host monotonic nanoseconds now.
    static std::int64_t host_now();

    // ---- the machine's event thread (and a test in manual mode) ----
    // Virtual and manual: the clock moves on to t (never back).
    void advance(std::int64_t t);
    // Live: stop the clock where it stands, and let it go on.
    void freeze();
    void thaw();
    bool frozen() const;
    std::int64_t lost_host_ns() const;
    // Virtual with a cap: the furthest machine time the cap allows at
    // host time `host`.
    std::int64_t cap_at(std::int64_t host) const;

private:
    ElasticClock read_elastic() const;
    void write_elastic(const ElasticClock& e);

    TimeMode mode_ = TimeMode::live;
    double speed_ = 1.0;
    bool capped_ = false;
    std::int64_t start_host_ = 0;
    // Virtual and manual time.
    std::atomic<std::int64_t> now_{0};
    // The live clock, behind a sequence counter: written by one thread,
    // read by any (signal handlers too) without a lock.
    std::atomic<std::uint32_t> sequence_{0};
    std::atomic<std::int64_t> e_anchor_host_{0}, e_anchor_machine_{0}, e_frozen_host_{0}, e_frozen_machine_{0},
        e_lost_{0};
    std::atomic<bool> e_frozen_{false};
};

}  // namespace machine
