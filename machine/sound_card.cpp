#include "machine/sound_card.h"

#include <time.h>

#include "machine/clock.h"
#include "machine/cpu.h"
#include "machine/dma.h"
#include "machine/dsp.h"
#include "machine/machine.h"
#include "machine/pic.h"

namespace machine {

namespace {

// What the watch saw last: the card's progress and when it last moved.
struct Watch {
    std::uint64_t bytes = 0;
    std::uint64_t transfers = 0;
    std::uint32_t serial = 0;
    std::int64_t machine_ns = 0;
    std::int64_t host_ns = 0;
};
Watch watch;

constexpr std::int64_t kQuietHostNs = 2'000'000'000;
constexpr std::int64_t kQuietMachineNs = 1'000'000'000;

}  // namespace

// The DMA controller always answers; the DSP answers at the host's
// configured port, interrupt line and DMA channel only.
void sound_card_power_on(const Config& config) {
    dma.reset();
    dma.programmed_channel = -1;
    dma.attach();
    dsp.reset();
    dsp.base = config.sb_port;
    dsp.irq = config.sb_irq;
    dsp.dma_channel = config.sb_dma & 3;
    dsp.attach();
}

void sound_card_power_off() {
    dsp.detach();
    dma.detach();
}

bool sound_card_stalled(CardStall* stall) {
    const std::uint64_t bytes = dsp.bytes_played.load();
    const std::uint64_t transfers = dsp.transfers_done.load();
    const std::uint32_t serial = dsp.request_serial.load();
    const std::int64_t machine_now = clock().now();
    const std::int64_t host_now = Clock::host_now();
    if (bytes != watch.bytes || transfers != watch.transfers || serial != watch.serial ||
        machine_now < watch.machine_ns) {
        watch = {bytes, transfers, serial, machine_now, host_now};
        return false;
    }
    if (serial == 0 || dsp.request_is_reset.load()) return false;
    if (host_now - watch.host_ns < kQuietHostNs || machine_now - watch.machine_ns < kQuietMachineNs)
        return false;

    // The program's handler: a device line (2-7), open at the controller,
    // whose vector names the program's code; the card's own line first.
    auto hooked = [](int line) {
        return get_vector(std::uint8_t(pic.vector_base + line)).selector == kProgramCodeSelector &&
               (pic.imr.load() & (1u << line)) == 0;
    };
    int program_irq = -1;
    if (dsp.irq >= 2 && dsp.irq <= 7 && hooked(dsp.irq)) program_irq = dsp.irq;
    for (int line = 2; line <= 7 && program_irq < 0; ++line)
        if (hooked(line)) program_irq = line;
    const int program_dma = dma.programmed_channel.load();
    const bool irq_elsewhere = program_irq >= 0 && program_irq != dsp.irq;
    const bool dma_elsewhere = program_dma >= 0 && program_dma != dsp.dma_channel;
    if (!irq_elsewhere && !dma_elsewhere) return false;
    if (stall) *stall = {dsp.base, dsp.irq, dsp.dma_channel, program_irq < 0 ? dsp.irq : program_irq,
                         program_dma < 0 ? dsp.dma_channel : program_dma};
    return true;
}

}  // namespace machine
