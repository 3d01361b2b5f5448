// Keyboard controller: port 0x60 gives the set-1 make and break codes of
// host key events, one per IRQ 1.
#pragma once

#include <atomic>
#include <cstdint>

namespace machine {

struct Keyboard {
    // A bounded multi-producer queue (host event loop, signal handlers);
    // the demo thread consumes through port 0x60.
    static constexpr unsigned kSize = 256;
    struct Slot {
        std::atomic<unsigned> sequence;
        std::uint8_t code;
    };
    Slot slots[kSize];
    std::atomic<unsigned> enqueue_pos{0};
    unsigned dequeue_pos = 0;
    std::atomic<unsigned> unread{0};  // codes queued and not yet read at port 0x60
    std::uint8_t output = 0;          // the byte port 0x60 shows

    bool push(std::uint8_t code);  // false when the queue is full (key lost)
    std::uint8_t read_data();      // port 0x60

    void attach();
    void reset();
};

extern Keyboard keyboard;

}  // namespace machine
