#include "machine/dsp.h"

#include <algorithm>
#include <cstring>

#include "machine/board.h"
#include "machine/cpu.h"
#include "machine/dma.h"
#include "machine/io.h"
#include "machine/scheduler.h"
#include "platform/dsp_rate.h"

namespace machine {

Dsp dsp;

namespace {

// Ports, as offsets from the base.
constexpr std::uint16_t kReset = 0x6;       // write: bit 0 is the reset line
constexpr std::uint16_t kReadData = 0xA;    // read: next byte from the DSP
constexpr std::uint16_t kWrite = 0xC;       // write: command or data; read: bit 7 busy
constexpr std::uint16_t kReadStatus = 0xE;  // read: bit 7 data available; acknowledges the IRQ

// The card moves its bytes to the host in chunks of this much playing time.
constexpr std::int64_t kChunkNs = 2'000'000;
int arguments_of(std::uint8_t command) {
    switch (command) {
    case 0x10: return 1;  // direct 8-bit output
    case 0x14: return 2;  // 8-bit single-cycle DMA output: count - 1, low byte first
    case 0x24: return 2;  // 8-bit single-cycle DMA input
    case 0x40: return 1;  // set time constant
    default: return 0;
    }
}

std::int64_t ns_for(std::uint64_t bytes, double rate) {
    return std::int64_t(double(bytes) * 1e9 / rate);
}

std::uint8_t read_p(void* device, std::uint16_t port) {
    Dsp& d = *static_cast<Dsp*>(device);
    return d.read_port(std::uint16_t(port - d.base));
}
void write_p(void* device, std::uint16_t port, std::uint8_t value) {
    Dsp& d = *static_cast<Dsp*>(device);
    d.write_port(std::uint16_t(port - d.base), value);
}

}  // namespace

void Dsp::attach() {
    register_port(std::uint16_t(base + kReset), this, nullptr, write_p);
    register_port(std::uint16_t(base + kReadData), this, read_p, nullptr);
    register_port(std::uint16_t(base + kWrite), this, read_p, write_p);
    register_port(std::uint16_t(base + kReadStatus), this, read_p, nullptr);
}

std::uint8_t Dsp::read_port(std::uint16_t offset) {
    DeviceLock lock;
    switch (offset) {
    case kReadData: return read_data_port();
    case kWrite: return read_write_status();
    case kReadStatus: return read_status();
    default: return 0xFF;
    }
}

void Dsp::write_port(std::uint16_t offset, std::uint8_t value) {
    DeviceLock lock;
    if (offset == kReset) write_reset(value);
    else if (offset == kWrite) write_command(value);
}

void Dsp::detach() {
    for (std::uint16_t offset : {kReset, kReadData, kWrite, kReadStatus})
        unregister_port(std::uint16_t(base + offset));
}

void Dsp::reset() {
    DeviceLock lock;
    in_reset = false;
    data_available = false;
    read_data = 0xFF;
    busy_reads = 0;
    command = 0;
    arguments_wanted = arguments_seen = 0;
    speaker_on = false;
    time_constant = 0;
    irq_pending = false;
    request_is_reset = false;
    bytes_played = 0;
    transfers_done = 0;
    playing = false;
    transfer_start_ns = 0;
    transfer_end_ns = 0;
    active_ = stalled_ = have_end_ = false;
    last_end_ = start_ = 0;
    next_ = kNoEvent;
    length_ = done_ = 0;
    set_event_handler(kCardEvent, &Dsp::event);
    cancel_event(kCardEvent);
}

void Dsp::write_reset(std::uint8_t value) {
    if (value & 1) {
        in_reset = true;
        return;
    }
    if (!in_reset.exchange(false)) return;
    // The falling edge ends the reset: the DSP drops what it was doing,
    // turns the speaker off and answers 0xAA.
    command = 0;
    arguments_wanted = arguments_seen = 0;
    speaker_on = false;
    irq_pending = false;
    read_data = 0xAA;
    data_available = true;
    request_is_reset = true;
    request_serial.fetch_add(1, std::memory_order_release);
    active_ = false;
    have_end_ = false;
    playing = false;
    next_ = kNoEvent;
    cancel_event(kCardEvent);
}

void Dsp::write_command(std::uint8_t value) {
    if (in_reset) return;
    // The DSP takes a moment over every byte: the next status read says busy.
    busy_reads = 1;
    if (arguments_seen < arguments_wanted) {
        arguments[arguments_seen++] = value;
        if (arguments_seen < arguments_wanted) return;
    } else {
        command = value;
        arguments_wanted = arguments_of(value);
        arguments_seen = 0;
        if (arguments_wanted > 0) return;
    }
    arguments_wanted = arguments_seen = 0;
    switch (command) {
    case 0xD1: speaker_on = true; break;
    case 0xD3: speaker_on = false; break;
    case 0x40: time_constant = arguments[0]; break;
    case 0x14: start_transfer(std::uint32_t(arguments[0] | (arguments[1] << 8)) + 1); break;
    default: break;  // other commands are not part of this card
    }
}

std::uint8_t Dsp::read_write_status() {
    if (busy_reads.load() > 0) {
        busy_reads.fetch_sub(1);
        return 0xFF;
    }
    return 0x7F;
}

std::uint8_t Dsp::read_data_port() {
    data_available = false;
    return read_data.load();
}

std::uint8_t Dsp::read_status() {
    irq_pending = false;
    return data_available ? 0xFF : 0x7F;
}

// Device lock held.
void Dsp::start_transfer(std::uint32_t length) {
    request_is_reset = false;
    request_serial.fetch_add(1, std::memory_order_release);
    length_ = length;
    rate_ = brimvale::dsp_playback_rate(time_constant);
    start_ = transfer_start_time(have_end_ && !active_, last_end_, clock().now());
    done_ = 0;
    stalled_ = false;
    active_ = true;
    playing = true;
    transfer_start_ns = start_;
    next_ = start_;
    post_event(kCardEvent, next_);
}

void Dsp::event(std::int64_t due) { dsp.play_due(due); }

// The bytes go to the sink, and the line is raised, outside the lock: the
// sink may take its time (a recording waiting for its encoder).
void Dsp::play_due(std::int64_t due) {
    std::uint8_t chunk[1024];
    std::size_t got = 0;
    bool ended = false;
    double rate = 0;
    {
        DeviceLock lock;
        // A reset or a new transfer since this event was taken.
        if (!active_ || due != next_) return;
        rate = rate_;
        if (done_ < length_) {
            const std::size_t chunk_bytes =
                std::clamp<std::size_t>(std::size_t(rate_ * double(kChunkNs) / 1e9), 1, sizeof chunk);
            const std::size_t want = std::min<std::size_t>(chunk_bytes, length_ - done_);
            got = dma.read(dma_channel, chunk, want);
            if (got > 0) {
                // DMA is back after a stall: the timeline goes on from now.
                if (stalled_) start_ = due - ns_for(done_, rate_);
                stalled_ = false;
                if (!speaker_on) std::memset(chunk, 0x80, got);
                bytes_played += got;
                done_ += std::uint32_t(got);
            }
            if (got < want) {
                // The DMA channel stopped delivering (masked, or its count
                // ran out first): the DSP waits for it, as the chip would.
                stalled_ = true;
                next_ = due + kChunkNs;
            } else {
                next_ = start_ + ns_for(done_ < length_ ? done_ : length_, rate_);
            }
            post_event(kCardEvent, next_);
        } else {
            active_ = false;
            playing = false;
            have_end_ = true;
            last_end_ = due;
            transfer_end_ns = due;
            transfers_done += 1;
            irq_pending = true;
            next_ = kNoEvent;
            ended = true;
        }
    }
    AudioSink* sink = current_audio_sink();
    if (got > 0 && sink != nullptr && sink->wants_bytes()) {
        struct Play {
            AudioSink* sink;
            const std::uint8_t* bytes;
            std::size_t count;
            double rate;
        } play{sink, chunk, got, rate};
        host_call([](void* p) {
            const Play& c = *static_cast<const Play*>(p);
            c.sink->play(c.bytes, c.count, c.rate);
        }, &play);
    }
    if (ended && irq >= 0 && irq <= 7) raise_irq(irq);
}

}  // namespace machine
