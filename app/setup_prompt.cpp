#include "app/setup_prompt.h"

#include <cstdio>

#include "platform/pc.h"

namespace brimvale {

namespace {

// The key's character code is the low byte of what DOS returns. The
// cursor waits after each question, so the text must be out before the
// key is read.
std::uint8_t read_answer() {
    std::fflush(stdout);
    return pc::dos_read_key();
}

}  // namespace

bool sound_setup_prompt(SoundSettings* settings) {
    std::printf("Brimvale\n\n");
    std::printf("Sound Setup \n\n");
    std::printf("The Sound System Only Supports Sound Blaster DSP 1.0+ Compatible Cards\n");
    std::printf("It will not run without sound\n");
    std::printf("Sound Blaster Base Address 2x0\n");
    const std::uint8_t port_key = read_answer();
    std::printf("Interrupt Number(hex)\n");
    const std::uint8_t irq_key = read_answer();
    std::printf("DMA Channel(hex)\n");
    const std::uint8_t dma_key = read_answer();
    std::printf("Sound Quality\n");
    std::printf("1 - 8000hz\n");
    std::printf("2 - 16000hz\n");
    std::printf("3 - 22000hz\nn");
    const std::uint8_t quality_key = read_answer();

    // All four keys are in before the first is tested.
    const std::uint8_t port_digit = std::uint8_t(port_key - 0x30);
    if (port_digit > 8) {
        std::printf(" Base Addres Must be Between 0x200 - 0x280\n");
        std::fflush(stdout);
        return false;
    }
    settings->base_port = std::uint16_t(0x200 + 0x10 * port_digit);

    const std::int16_t irq = std::int16_t(irq_key - 0x30);
    if (irq < 0 || irq > 16) {
        std::printf("Legal Irq numbers are 0 - 16\n");
        std::fflush(stdout);
        return false;
    }
    settings->interrupt_number = irq;

    const std::int16_t dma = std::int16_t(dma_key - 0x30);
    if (dma < 0 || dma > 16) {
        std::printf("Legal DMA numbers are 0 - 16\n");
        std::fflush(stdout);
        return false;
    }
    settings->dma_channel = dma;

    switch (quality_key) {
    case '1': settings->mixing_rate = 8000; break;
    case '2': settings->mixing_rate = 16000; break;
    case '3': settings->mixing_rate = 21000; break;  // the menu says 22000
    default:
        std::printf("Select 1, 2, or 3 Fool\n");
        std::fflush(stdout);
        return false;
    }

    std::printf("Port:%x IRQ:%x DMA:%X Mixing:%i\n", unsigned(settings->base_port),
                unsigned(settings->interrupt_number), unsigned(settings->dma_channel),
                int(settings->mixing_rate));
    std::fflush(stdout);
    return true;
}

}  // namespace brimvale
