#include "machine/sound_card.h"

#include "machine/dma.h"
#include "machine/dsp.h"

namespace machine {

// The DMA controller always answers; the DSP answers at the host's
// configured port, interrupt line and DMA channel only.
void sound_card_power_on(const Config& config) {
    dma.reset();
    dma.attach();
    dsp.stop();
    dsp.reset();
    dsp.base = config.sb_port;
    dsp.irq = config.sb_irq;
    dsp.dma_channel = config.sb_dma & 3;
    dsp.attach();
    dsp.start();
}

void sound_card_power_off() {
    dsp.stop();
    dsp.detach();
    dma.detach();
}

}  // namespace machine
