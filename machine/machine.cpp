#include "machine/machine.h"

#include <atomic>
#include <cstring>
#include <future>
#include <memory>

#include "machine/bios.h"
#include "machine/cpu.h"
#include "machine/cpu_model.h"
#include "machine/dos_memory.h"
#include "machine/dsp.h"
#include "machine/io.h"
#include "machine/keyboard.h"
#include "machine/pic.h"
#include "machine/pit.h"
#include "machine/scheduler.h"
#include "machine/sound_card.h"
#include "machine/vga.h"

namespace machine {

namespace {
Clock machine_clock_;
std::atomic<ConsoleInput*> console{nullptr};
std::atomic<AudioSink*> audio_sink{nullptr};
bool powered = false;
}  // namespace

const Clock& clock() { return machine_clock_; }
Clock& machine_clock() { return machine_clock_; }

void power_on(const Config& config) {
    if (powered) power_off();
    cpu_power_on();
    const double units = config.cpu_units_per_second;
    if (units > 0 && config.host_ns_per_unit > 0) {
        cpu_set_pace_ratio(1e9 / (config.host_ns_per_unit * units));
    } else if (units > 0) {
        // Measured on a thread of its own beside the start-up (files, the
        // prompt, the music), which needs no ratio: the model takes over
        // only when the first part takes the timer. Each frame is timed as
        // the main flow will run: after a rest where it holds in host time
        // (live, or a capped virtual clock); back to back in uncapped
        // virtual time, which never holds it.
        const bool holds = config.time != TimeMode::virtual_time || config.capped;
        const std::int64_t rest_ns = holds ? kHoldRestNs : 0;
        auto measured = std::make_shared<std::future<double>>(
            std::async(std::launch::async, [rest_ns] { return calibrate_host(thread_cpu_ns, 9, rest_ns); }));
        cpu_set_pace_ratio_source([measured, units] {
            const double host_ns = measured->get();
            return host_ns > 0 ? 1e9 / (host_ns * units) : 0.0;
        });
    } else {
        cpu_set_pace_ratio(0);
    }
    cpu_set_work_clock(config.work_clock);
    machine_clock_.start(config.time, config.speed, config.capped);
    events_reset();
    std::memset(memory(), 0, kMemorySize);
    for (int p = 0; p < 65536; ++p) unregister_port(std::uint16_t(p));
    pic.reset();
    pic.attach();
    pit.reset();
    pit.attach();
    vga.reset();
    vga.attach();
    keyboard.reset();
    keyboard.attach();
    dos_memory_reset();
    bios_power_on();
    sound_card_power_on(config);
    events_start();
    powered = true;
}

void power_off() {
    if (!powered) return;
    events_stop();
    sound_card_power_off();
    powered = false;
}

void start_demo(std::function<void()> entry) { start_demo_thread(std::move(entry)); }
bool demo_finished() { return demo_thread_finished(); }
void join_demo() { join_demo_thread(); }

void set_console(ConsoleInput* c) { console = c; }
void set_audio_sink(AudioSink* sink) { audio_sink = sink; }
AudioSink* current_audio_sink() { return audio_sink.load(); }

// With no console attached, input has ended.
std::uint8_t console_read_key() {
    MainFlowWait wait;
    ConsoleInput* c = console.load();
    return c ? c->read_key() : 0x1A;
}

std::uint8_t video_mode() { return vga.mode.load(); }

std::int64_t retrace_start_time(std::uint64_t k) { return retrace_time(k); }
std::uint64_t next_retrace(std::int64_t t) { return retraces_begun(t); }

void key_event(std::uint8_t scancode) { keyboard.push(scancode); }

void capture_frame(Frame& frame) {
    std::memcpy(frame.pixels, memory() + kGraphicsMemory, sizeof frame.pixels);
    std::memcpy(frame.dac, vga.dac, sizeof frame.dac);
    frame.number = retraces_begun(machine_clock_.now());
}

MachineStats machine_stats() {
    MachineStats s;
    s.machine_ns = machine_clock_.now();
    s.timer_ticks = pit.ticks_for_demo.load();
    s.timer_taken = cpu_interrupts_taken(0);
    s.card_blocks = dsp.transfers_done.load();
    s.card_taken = cpu_interrupts_taken(dsp.irq);
    const EventStats e = event_stats();
    s.clock_stops = e.stops;
    s.clock_lost_ns = e.lost_host_ns;
    return s;
}

std::size_t take_bios_keystrokes(std::uint16_t* out, std::size_t capacity) {
    std::size_t n = 0;
    std::uint16_t word;
    while (n < capacity && bios_take_key(&word)) out[n++] = word;
    return n;
}

}  // namespace machine
