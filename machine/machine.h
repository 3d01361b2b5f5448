// The virtual PC: one machine, its devices and the CPU's interrupt
// delivery. The demo reaches it only through platform/pc.h; the host
// (window, audio, terminal) reaches it through this header.
//
// Threads: the demo runs on its own thread, the only one on which the IRQ
// signal is unblocked. The machine's event thread (the devices' timed
// events, machine/scheduler.h) and the host's threads only raise lines on
// the PIC; the signal handler on the demo thread is the CPU's interrupt
// acknowledge and runs the handler that the vector names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "machine/board.h"

namespace machine {

// Starts the machine: memory, BIOS data area and vectors, devices, and the
// event thread. Call once, before any other thread of the process starts
// (it blocks the IRQ signal process-wide).
void power_on(const Config& config);

// Stops the event thread. Safe to call more than once.
void power_off();

// Starts the demo's entry point on the demo thread, the one thread on
// which interrupts are delivered.
void start_demo(std::function<void()> entry);
// True once the demo's entry point has returned.
bool demo_finished();
// Waits for the demo thread to end.
void join_demo();

void set_console(ConsoleInput* console);
void set_audio_sink(AudioSink* sink);

// ---- what the host reads and feeds ----

// Video: the current BIOS mode (0x03 or 0x13).
std::uint8_t video_mode();

// A frame as the VGA scans it out: 320x200 palette indices and the DAC.
struct Frame {
    std::uint8_t pixels[64000];
    std::uint8_t dac[768];   // 6-bit values
    std::uint64_t number;    // retrace count at which it was taken
};
// Copies display memory and the DAC. Called by the host at a retrace.
void capture_frame(Frame& frame);

// Told of every retrace as it begins in machine time, in order, none left
// out (in mode 03h too): on the machine's event thread, or in virtual time
// on the demo thread outside its signal handlers. In virtual time the
// machine waits while a watcher works.
class RetraceWatcher {
public:
    virtual ~RetraceWatcher() = default;
    // Retrace number k (from 0) begins now, at machine time t.
    virtual void retrace(std::uint64_t k, std::int64_t t) = 0;
};
// Up to four at once. unwatch waits for a call under way.
void watch_retraces(RetraceWatcher* watcher);
void unwatch_retraces(RetraceWatcher* watcher);

// Machine time (ns) at which retrace number k starts.
std::int64_t retrace_start_time(std::uint64_t k);
// Number of the first retrace that starts after machine time t.
std::uint64_t next_retrace(std::int64_t t);

// Keyboard: queue one set-1 scancode byte (make or break) from the host.
void key_event(std::uint8_t scancode);

// The keystrokes (character, scancode words) in the BIOS keyboard buffer,
// oldest first, taken out of it.
std::size_t take_bios_keystrokes(std::uint16_t* out, std::size_t capacity);

// What the machine did since power-on, for a run's closing figures.
struct MachineStats {
    std::int64_t machine_ns = 0;       // machine time now
    std::uint64_t timer_ticks = 0;     // IRQ 0 edges the timer raised while the demo ran
    std::uint64_t timer_taken = 0;     // IRQ 0 interrupts the demo took
    std::uint64_t card_blocks = 0;     // transfers the card played to their end
    std::uint64_t card_taken = 0;      // interrupts taken on the card's line
    std::uint64_t clock_stops = 0;     // live: the clock stood for an untaken interrupt
    std::int64_t clock_lost_ns = 0;    // live: host time those stops cost the machine
};
MachineStats machine_stats();

// Sound card watch: a program that was told another interrupt line or DMA
// channel than the card's waits for ever for a block that never ends.
struct CardStall {
    std::uint16_t port;
    int card_irq, card_dma;        // where the card is set
    int program_irq, program_dma;  // where the program's handler and transfer are
};
// True when the program's last command to the card was a transfer, its
// interrupt handler sits on another line or its transfer on another
// channel than the card's, and nothing has played or ended since for two
// seconds (and at least one second of machine time). Fills *stall then.
// Call it often, from one thread.
bool sound_card_stalled(CardStall* stall);


}  // namespace machine
