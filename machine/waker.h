// A device thread's sleep that another thread, or a port handler running
// inside an interrupt, can cut short. wake() is async-signal-safe.
#pragma once

#include <signal.h>

#include <cstdint>

namespace machine {

class Waker {
public:
    Waker();
    ~Waker();
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

    void wake();
    // Sleeps until host monotonic time host_ns (or forever if negative),
    // or until woken, with the signal mask `mask` (null: the thread's own).
    // Returns true when woken.
    bool wait_until(std::int64_t host_ns, const sigset_t* mask = nullptr);

private:
    int fd_;
};

}  // namespace machine
