#include "music/sound_blaster.h"

#include <cstring>

#include "music/block_scheme.h"
#include "music/mixer.h"
#include "music/player.h"
#include "platform/dsp_rate.h"

namespace brimvale {

SoundDriver sound_driver{};
OutputBuffer output_buffers[2]{};
volatile std::uint8_t buffer_index = 0;

namespace {

// DSP ports, as offsets from the base port.
constexpr std::uint16_t kDspReset = 0x6;
constexpr std::uint16_t kDspReadData = 0xA;
constexpr std::uint16_t kDspWrite = 0xC;
constexpr std::uint16_t kDspReadStatus = 0xE;

// DSP commands.
constexpr std::uint8_t kSpeakerOn = 0xD1;
constexpr std::uint8_t kSpeakerOff = 0xD3;
constexpr std::uint8_t kSetTimeConstant = 0x40;
constexpr std::uint8_t kSingleCycleOutput = 0x14;

// 8237 registers of the first DMA controller.
constexpr std::uint16_t kDmaSingleMask = 0x0A;
constexpr std::uint16_t kDmaMode = 0x0B;
constexpr std::uint16_t kDmaClearFlipFlop = 0x0C;
// Single transfer, address increment, no auto-initialisation, read from
// memory (memory to device); plus the channel number.
constexpr std::uint8_t kDmaSingleCycleRead = 0x48;

constexpr std::uint16_t kPicCommand = 0x20;
constexpr std::uint16_t kPicMask = 0x21;
constexpr std::uint8_t kEndOfInterrupt = 0x20;

// A DOS block of twice the size plus a paragraph: room for a whole buffer
// on one side of a 64 KB page boundary whatever the block's address.
constexpr std::uint16_t paragraphs_for(std::uint32_t size) {
    return std::uint16_t((2 * size + 16) / 16);
}

void give_back_blocks(int count) {
    for (int i = 0; i < count; ++i) pc::dpmi_free_dos_memory(sound_driver.selectors[i]);
}

}  // namespace

void dsp_write(std::uint8_t value) {
    const std::uint16_t port = std::uint16_t(sound_driver.base_port + kDspWrite);
    while (pc::inp(port) & 0x80) {
    }
    pc::outp(port, value);
}

bool dsp_reset() {
    const std::uint16_t base = sound_driver.base_port;
    pc::outp(std::uint16_t(base + kDspReset), 1);
    // The DSP wants the reset line high for a few microseconds.
    for (int i = 0; i < 8; ++i) pc::inp(std::uint16_t(base + kDspReset));
    pc::outp(std::uint16_t(base + kDspReset), 0);
    for (int i = 0; i < 100; ++i) {
        if (pc::inp(std::uint16_t(base + kDspReadData)) == 0xAA) return true;
    }
    return false;
}

void start_transfer(std::uint8_t index) {
    const std::uint8_t c = sound_driver.dma_channel;
    const OutputBuffer& buffer = output_buffers[index];
    const std::uint32_t n = sound_driver.transfer_count;
    pc::outp(kDmaSingleMask, std::uint8_t(4 + c));
    pc::outp(kDmaClearFlipFlop, 0);
    pc::outp(kDmaMode, std::uint8_t(kDmaSingleCycleRead + c));
    pc::outp(kDmaAddressPort[c], std::uint8_t(buffer.dma_offset & 0xFF));
    pc::outp(kDmaAddressPort[c], std::uint8_t(buffer.dma_offset >> 8));
    pc::outp(kDmaCountPort[c], std::uint8_t(n & 0xFF));
    pc::outp(kDmaCountPort[c], std::uint8_t((n >> 8) & 0xFF));
    pc::outp(kDmaPagePort[c], buffer.page);
    pc::outp(kDmaSingleMask, c);
    dsp_write(kSingleCycleOutput);
    dsp_write(std::uint8_t(n & 0xFF));
    dsp_write(std::uint8_t((n >> 8) & 0xFF));
}

void sound_interrupt() {
    // Acknowledge the DSP's interrupt.
    pc::inp(std::uint16_t(sound_driver.base_port + kDspReadStatus));

    // The next block goes out at once, before any computing.
    buffer_index = std::uint8_t(1 - buffer_index);
    start_transfer(buffer_index);

    // A tempo change in this tick applies from the next transfer on.
    sound_driver.transfer_count = mix_next_block(output_buffers[1 - buffer_index].data) - 1;

    pc::outp(kPicCommand, kEndOfInterrupt);
}

int sound_start(std::uint16_t base_port, std::uint8_t interrupt_line, std::uint8_t dma_channel,
                std::uint32_t rate) {
    // Only the first interrupt controller and the first DMA
    // controller are driven; other answers get the no-card result before
    // anything is touched.
    if (interrupt_line > 7 || dma_channel > 3 || rate == 0) return kSoundNoCard;

    sound_driver.base_port = base_port;
    sound_driver.interrupt_line = interrupt_line;
    sound_driver.dma_channel = dma_channel;
    sound_driver.rate = rate;
    sound_driver.running = false;
    buffer_index = 0;

    player_start();

    if (!dsp_reset()) return kSoundNoCard;

    const std::uint8_t vector = std::uint8_t(8 + interrupt_line);
    sound_driver.saved_vector = pc::dos_get_vector(vector);
    pc::dos_set_vector(vector, pc::handler_address(sound_interrupt));

    pc::outp(kPicMask, std::uint8_t(pc::inp(kPicMask) & ~(1u << interrupt_line)));

    dsp_write(kSpeakerOn);
    sound_driver.time_constant = dsp_time_constant(rate);
    dsp_write(kSetTimeConstant);
    dsp_write(sound_driver.time_constant);

    start_mixing(rate);
    sound_driver.transfer_count = block_length - 1;

    const std::uint32_t sizes[3] = {kOutputBufferBytes, kOutputBufferBytes, kMixBufferBytes};
    std::uint32_t addresses[3];
    for (int i = 0; i < 3; ++i) {
        std::uint16_t segment = 0;
        if (!pc::dpmi_allocate_dos_memory(paragraphs_for(sizes[i]), &segment,
                                          &sound_driver.selectors[i])) {
            // A failed allocation gives everything back instead
            // of playing from memory the program does not own.
            give_back_blocks(i);
            pc::outp(kPicMask, std::uint8_t(pc::inp(kPicMask) | (1u << interrupt_line)));
            pc::dos_set_vector(vector, sound_driver.saved_vector);
            dsp_write(kSpeakerOff);
            return kSoundOutOfMemory;
        }
        addresses[i] = std::uint32_t(segment) * 16;
    }

    for (int i = 0; i < 2; ++i) {
        std::uint32_t address = addresses[i];
        // The DMA controller cannot cross a 64 KB page, so a
        // buffer that would is moved to the start of the next page, which
        // the double-sized block still holds.
        if ((address & 0xFFFF) + kOutputBufferBytes > 0x10000) address = (address + 0xFFFF) & ~0xFFFFu;
        OutputBuffer& buffer = output_buffers[i];
        buffer.address = address;
        buffer.data = pc::physical_memory(address);
        buffer.dma_offset = std::uint16_t(address & 0xFFFF);
        buffer.page = std::uint8_t((address >> 16) & 0xFF);
        std::memset(buffer.data, 0x80, block_length);
    }
    mix_buffer = reinterpret_cast<std::int16_t*>(pc::physical_memory(addresses[2]));
    std::memset(mix_buffer, 0, kMixBufferBytes);

    sound_driver.running = true;
    start_transfer(0);
    return kSoundStarted;
}

void sound_stop() {
    if (!sound_driver.running) return;
    sound_driver.running = false;
    const std::uint8_t line = sound_driver.interrupt_line;
    pc::outp(kPicMask, std::uint8_t(pc::inp(kPicMask) | (1u << line)));
    pc::dos_set_vector(std::uint8_t(8 + line), sound_driver.saved_vector);
    dsp_write(kSpeakerOff);
    // The channel is masked so that the transfer under way no
    // longer reads blocks that are about to be given back.
    pc::outp(kDmaSingleMask, std::uint8_t(4 + sound_driver.dma_channel));
    give_back_blocks(3);
    mix_buffer = nullptr;
}

}  // namespace brimvale
