#include "machine/waker.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "machine/clock.h"

namespace machine {

Waker::Waker() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Waker::~Waker() {
    if (fd_ >= 0) close(fd_);
}

void Waker::wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof one);
}

bool Waker::wait_until(std::int64_t host_ns, const sigset_t* mask) {
    pollfd p{fd_, POLLIN, 0};
    timespec rel{};
    timespec* timeout = nullptr;
    if (host_ns >= 0) {
        std::int64_t left = host_ns - Clock::host_now();
        if (left < 0) left = 0;
        rel.tv_sec = time_t(left / 1000000000);
        rel.tv_nsec = long(left % 1000000000);
        timeout = &rel;
    }
    int r = ppoll(&p, 1, timeout, mask);
    if (r > 0) {
        std::uint64_t value;
        [[maybe_unused]] ssize_t n = read(fd_, &value, sizeof value);
        return true;
    }
    return false;
}

}  // namespace machine
