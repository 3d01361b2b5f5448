// What the devices of the machine share: the machine clock, the
// configuration they are built from, and the two places where the outside
// world plugs in (the console's keys and the card's sound). The host's
// front of the machine is machine/machine.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "machine/clock.h"

namespace machine {

// One key from the text console (DOS function 08h). Provided by the host.
class ConsoleInput {
public:
    virtual ~ConsoleInput() = default;
    // Blocks until a key is there; returns its code. Function and cursor
    // keys come as 0 and then a second code. At end of input returns 0x1A.
    virtual std::uint8_t read_key() = 0;
};

// Where the sound card's output goes. Called with the bytes the card
// begins to play (8-bit unsigned mono), at the machine time they begin,
// and its true playback rate: from the machine's event thread, or in
// virtual time from the demo thread outside its signal handlers, one call
// at a time. A sink may take its time: in virtual time the machine waits
// for it. Provided by the host.
class AudioSink {
public:
    virtual ~AudioSink() = default;
    virtual void play(const std::uint8_t* bytes, std::size_t count, double rate_hz) = 0;
    // False while play would do nothing with the bytes: the card then
    // spares the call (in virtual time a hand-over to the event thread).
    virtual bool wants_bytes() const { return true; }
};

struct Config {
    // How machine time passes (machine/clock.h): live follows the host,
    // virtual follows the demo thread's work and jumps over its waits.
    TimeMode time = TimeMode::live;
    double speed = 1.0;            // machine clock factor; in virtual time a cap, if capped
    bool capped = false;           // virtual time: no faster than speed times host time
    std::uint16_t sb_port = 0x220;  // sound card base port
    std::uint8_t sb_irq = 5;
    std::uint8_t sb_dma = 1;
    // The processor the main flow runs on: reference units per machine
    // second (machine/cpu_model.h); 0 runs it flat out.
    double cpu_units_per_second = 0;
    // Host ns per reference unit; 0 measures it at power-on.
    double host_ns_per_unit = 0;
    // Virtual time: the demo thread's CPU time in ns, by which its work is
    // counted; null for the thread's own CPU clock. A test gives a fake one.
    std::int64_t (*work_clock)() = nullptr;
};

const Clock& clock();
Clock& machine_clock();  // the machine's own side: the event queue moves it

AudioSink* current_audio_sink();  // the sound card's output, if any

// DOS function 08h: the next key from the console; 0x1A once input ended.
std::uint8_t console_read_key();

}  // namespace machine
