// The run sequence: data check, setup prompt, pictures, screen and
// keyboard, music, sound, the visual parts, and the machine handed back.
#include "app/main.h"

#include <cstdio>

#include "app/data_files.h"
#include "platform/demo_state.h"
#include "app/run_sequence.h"
#include "app/setup_prompt.h"
#include "music/sound_blaster.h"
#include "music/xm.h"
#include "parts/parts.h"
#include "platform/display.h"
#include "platform/interrupts.h"
#include "platform/pc.h"

namespace brimvale {

namespace {

// The show, in the order it runs.
constexpr void (*kParts[])() = {part_one, part_two, part_three, part_four};

// Screen and both vectors back, keyboard first: the early stops after the
// screen was taken, and the shutdown.
void give_back_screen_and_vectors() {
    set_text_mode();
    pc::dos_set_vector(kKeyboardVector, demo.saved_keyboard_vector);
    pc::dos_set_vector(kTimerVector, demo.saved_timer_vector);
}

}  // namespace

int main() {
    // Start-up: the extender maps display memory at physical 0xA0000.
    demo.display_memory = pc::physical_memory(0xA0000);

    if (!check_data_files()) {
        std::printf("The Data Files Are In an Extream State of Fucked Up Flux.\n");
        return kExitFailure;
    }
    SoundSettings settings;
    if (!sound_setup_prompt(&settings)) return kExitFailure;
    build_sine_table();
    if (!load_picture_bank()) {
        std::printf("Not enough memory for the pictures.\n");
        return kExitFailure;
    }
    set_graphics_mode();
    demo.saved_keyboard_vector = pc::dos_get_vector(kKeyboardVector);
    install_handler(kKeyboardVector, key_handler);
    demo.saved_timer_vector = pc::dos_get_vector(kTimerVector);

    int loaded = load_module("brimvale.bv1");
    if (loaded != kLoadOk) {
        give_back_screen_and_vectors();
        if (loaded == kLoadFileMissing)
            std::printf("File Missing Put it Fucking Back! Stealing IS bad/n");
        else
            std::printf("Not enough memory for the music.\n");
        return kExitFailure;
    }

    // The prompt lets interrupt lines up to 16 and DMA channels up to 16
    // through; this PC has one interrupt controller and one 8-bit DMA
    // controller, so no card can answer on the others.
    std::uint8_t irq = std::uint8_t(settings.interrupt_number);
    std::uint8_t dma = std::uint8_t(settings.dma_channel);
    int started = kSoundNoCard;
    if (irq <= 7 && dma <= 3) started = sound_start(settings.base_port, irq, dma, settings.mixing_rate);
    if (started != kSoundStarted) {
        give_back_screen_and_vectors();
        if (irq > 7 || dma > 3)
            std::printf("No sound: interrupt %x and DMA channel %X must be 0-7 and 0-3 on this PC.\n", irq, dma);
        else if (started == kSoundNoCard)
            std::printf("No sound card answered at port %x; Brimvale does not run without sound.\n",
                        settings.base_port);
        else
            std::printf("Not enough memory for the sound buffers.\n");
        return kExitFailure;
    }

    // Each part starts with part_end cleared; once Esc has been pressed no
    // further part starts.
    demo.quit_requested = 0;
    for (void (*part)() : kParts) {
        if (demo.quit_requested) break;
        demo.part_end = 0;
        part();
    }

    give_back_screen_and_vectors();
    sound_stop();
    stuff_keyboard_buffer();
    std::printf("Thanks for watching Brimvale.\n");
    return kExitSuccess;
}

}  // namespace brimvale
