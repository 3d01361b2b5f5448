// Sound Blaster DSP (version 1.x behaviour): the reset handshake, the
// command port with its busy bit, and 8-bit single-cycle DMA playback
// timed by the machine clock.
//
// Port handlers run on the demo thread, often inside an interrupt handler.
// A transfer is played by the card's event (machine/scheduler.h): chunk
// by chunk, at the machine time each chunk's first byte plays, it reads
// its DMA channel, hands the bytes to the host's audio sink, and at the
// time the last byte has played it raises the IRQ line.
#pragma once

#include <atomic>
#include <cstdint>

namespace machine {

// A transfer started within this long after the previous one ended goes on
// from the previous end, as the DSP's small FIFO would, so that the timing
// of the interrupt handler does not make the card drift.
inline constexpr std::int64_t kContinueWindowNs = 25'000'000;

// Machine time at which a transfer asked for at `now` plays its first
// byte, given the end of the previous one when that has ended (idle).
constexpr std::int64_t transfer_start_time(bool idle_after_a_transfer, std::int64_t last_end, std::int64_t now) {
    return idle_after_a_transfer && now >= last_end && now - last_end <= kContinueWindowNs ? last_end : now;
}

struct Dsp {
    // Where the card sits: set before attach().
    std::uint16_t base = 0x220;
    int irq = 5;
    int dma_channel = 1;

    // ---- port side (demo thread) ----
    std::atomic<bool> in_reset{false};          // base+6 bit 0 high
    std::atomic<bool> data_available{false};    // base+0xE bit 7
    std::atomic<std::uint8_t> read_data{0xFF};  // what base+0xA gives
    std::atomic<int> busy_reads{0};             // status reads left that report busy
    std::uint8_t command = 0;                   // command being collected
    int arguments_wanted = 0;
    int arguments_seen = 0;
    std::uint8_t arguments[2] = {};

    std::atomic<bool> speaker_on{false};
    std::atomic<std::uint8_t> time_constant{0};
    std::atomic<bool> irq_pending{false};       // cleared by reading base+0xE

    // The program's last request: a serial number that changes with every
    // 0x14 command or reset, and whether it was a reset.
    std::atomic<std::uint32_t> request_serial{0};
    std::atomic<bool> request_is_reset{false};

    // ---- card side, readable by tests ----
    std::atomic<std::uint64_t> bytes_played{0};
    std::atomic<std::uint64_t> transfers_done{0};
    std::atomic<bool> playing{false};
    // Machine times of the running (or last) transfer's first byte and of
    // the last transfer's end.
    std::atomic<std::int64_t> transfer_start_ns{0};
    std::atomic<std::int64_t> transfer_end_ns{0};

    // Registers base+6, +0xA, +0xC, +0xE; a card sits at one base port
    // only, and nothing answers at any other.
    void attach();
    void detach();
    // Power-on state: speaker off, no data, nothing playing.
    void reset();

    // The card's event: the next chunk, or the end of the transfer, due
    // at `due`.
    static void event(std::int64_t due);

    // What the registered port handlers do, by offset from the base; tests
    // call them to watch the bus without replacing the chip.
    std::uint8_t read_port(std::uint16_t offset);
    void write_port(std::uint16_t offset, std::uint8_t value);

    void write_reset(std::uint8_t value);
    void write_command(std::uint8_t value);
    std::uint8_t read_write_status();
    std::uint8_t read_data_port();
    std::uint8_t read_status();

private:
    void start_transfer(std::uint32_t length);
    void play_due(std::int64_t due);
    // The transfer under way (device lock).
    bool active_ = false;
    bool stalled_ = false;   // the DMA channel stopped delivering
    bool have_end_ = false;  // a transfer has ended since the last reset
    std::int64_t last_end_ = 0;
    std::int64_t start_ = 0;
    std::int64_t next_ = 0;  // the time of the event posted
    std::uint32_t length_ = 0;
    std::uint32_t done_ = 0;
    double rate_ = 8000;
};

extern Dsp dsp;

}  // namespace machine
