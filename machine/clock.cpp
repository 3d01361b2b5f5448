#include "machine/clock.h"

#include <cerrno>
#include <cmath>
#include <ctime>

#include "machine/scheduler.h"

namespace machine {

// ---- the elastic clock ----

void ElasticClock::start(double speed, std::int64_t host, std::int64_t machine) {
    speed_ = speed > 0 ? speed : 1.0;
    anchor_host_ = host;
    anchor_machine_ = machine;
    frozen_ = false;
    frozen_host_ = frozen_machine_ = 0;
    lost_ = 0;
}

std::int64_t ElasticClock::at(std::int64_t host) const {
    if (frozen_) return frozen_machine_;
    if (host <= anchor_host_) return anchor_machine_;
    return anchor_machine_ + std::int64_t(double(host - anchor_host_) * speed_);
}

std::int64_t ElasticClock::host_at(std::int64_t t) const {
    const std::int64_t from = frozen_ ? frozen_machine_ : anchor_machine_;
    const std::int64_t base = frozen_ ? frozen_host_ : anchor_host_;
    if (t <= from) return base;
    return base + std::int64_t(std::ceil(double(t - from) / speed_));
}

void ElasticClock::freeze(std::int64_t host) {
    if (frozen_) return;
    frozen_machine_ = at(host);
    frozen_host_ = host;
    frozen_ = true;
}

void ElasticClock::thaw(std::int64_t host) {
    if (!frozen_) return;
    frozen_ = false;
    const std::int64_t stopped = host - frozen_host_;
    // Made up: the clock rejoins its line, which it never fell far behind.
    if (stopped <= kMakeUpHostNs) return;
    // Lost: it goes on from where it stood.
    lost_ += host - anchor_host_ - std::int64_t(double(frozen_machine_ - anchor_machine_) / speed_);
    anchor_host_ = host;
    anchor_machine_ = frozen_machine_;
}

// ---- the machine clock ----

std::int64_t Clock::host_now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void Clock::start(TimeMode mode, double speed, bool capped) {
    mode_ = mode;
    speed_ = speed > 0 ? speed : 1.0;
    capped_ = capped;
    start_host_ = host_now();
    now_ = 0;
    ElasticClock e;
    e.start(speed_, start_host_, 0);
    write_elastic(e);
}

ElasticClock Clock::read_elastic() const {
    ElasticClock e;
    for (;;) {
        const std::uint32_t before = sequence_.load(std::memory_order_acquire);
        if (before & 1) continue;
        e.speed_ = speed_;
        e.anchor_host_ = e_anchor_host_.load(std::memory_order_relaxed);
        e.anchor_machine_ = e_anchor_machine_.load(std::memory_order_relaxed);
        e.frozen_host_ = e_frozen_host_.load(std::memory_order_relaxed);
        e.frozen_machine_ = e_frozen_machine_.load(std::memory_order_relaxed);
        e.frozen_ = e_frozen_.load(std::memory_order_relaxed);
        e.lost_ = e_lost_.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (sequence_.load(std::memory_order_relaxed) == before) return e;
    }
}

void Clock::write_elastic(const ElasticClock& e) {
    const std::uint32_t s = sequence_.load(std::memory_order_relaxed);
    sequence_.store(s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    e_anchor_host_.store(e.anchor_host_, std::memory_order_relaxed);
    e_anchor_machine_.store(e.anchor_machine_, std::memory_order_relaxed);
    e_frozen_host_.store(e.frozen_host_, std::memory_order_relaxed);
    e_frozen_machine_.store(e.frozen_machine_, std::memory_order_relaxed);
    e_frozen_.store(e.frozen_, std::memory_order_relaxed);
    e_lost_.store(e.lost_, std::memory_order_relaxed);
    sequence_.store(s + 2, std::memory_order_release);
}

std::int64_t Clock::now() const {
    if (mode_ != TimeMode::live) return now_.load(std::memory_order_acquire);
    return read_elastic().at(host_now());
}

std::int64_t Clock::host_time(std::int64_t t) const {
    switch (mode_) {
    case TimeMode::live: return read_elastic().host_at(t);
    case TimeMode::virtual_time:
        if (capped_) return start_host_ + std::int64_t(std::ceil(double(t) / speed_));
        return host_now();
    case TimeMode::manual: break;
    }
    return host_now();
}

std::int64_t Clock::cap_at(std::int64_t host) const {
    if (!capped_) return INT64_MAX;
    return std::int64_t(double(host - start_host_) * speed_);
}

void Clock::sleep_until(std::int64_t t) const {
    if (mode_ != TimeMode::live) {
        machine_wait_until(t);
        return;
    }
    for (;;) {
        if (now() >= t) return;
        std::int64_t host = host_time(t);
        // A stopped clock: look again shortly.
        if (host <= host_now()) host = host_now() + 200'000;
        timespec ts{time_t(host / 1000000000), long(host % 1000000000)};
        // A signal (an interrupt delivered to the demo thread) runs its
        // handler and the sleep goes on.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
    }
}

void Clock::advance(std::int64_t t) {
    if (t > now_.load(std::memory_order_relaxed)) now_.store(t, std::memory_order_release);
}

void Clock::freeze() {
    ElasticClock e = read_elastic();
    e.freeze(host_now());
    write_elastic(e);
}

void Clock::thaw() {
    ElasticClock e = read_elastic();
    e.thaw(host_now());
    write_elastic(e);
}

bool Clock::frozen() const { return e_frozen_.load(std::memory_order_relaxed); }
std::int64_t Clock::lost_host_ns() const { return e_lost_.load(std::memory_order_relaxed); }

}  // namespace machine
