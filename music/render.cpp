#include "music/render.h"

#include <cstring>

#include "music/mixer.h"
#include "music/player.h"
#include "music/xm.h"

namespace brimvale {

std::uint32_t card_playback_rate(std::uint32_t rate) {
    if (rate == 0) return 0;
    const std::uint32_t time_constant = (256 - 1000000 / rate) & 0xFF;
    const std::uint32_t divisor = 256 - time_constant;
    if (divisor == 0) return 0;
    return (1000000 + divisor / 2) / divisor;
}

void BlockScheme::start(std::uint32_t rate) {
    mixing_rate = rate;
    player_start();
    build_mix_tables();
    block_length = compute_block_length(rate, current_bpm());
    std::memset(accumulators_, 0, sizeof accumulators_);
    mix_buffer = accumulators_;
    std::memset(output_, 0, sizeof output_);
    std::memset(output_[0], 0x80, block_length);
    std::memset(output_[1], 0x80, block_length);
    buffer_index_ = 0;
    transfer_bytes_ = block_length;
}

const std::uint8_t* BlockScheme::first_transfer(std::uint32_t* length) const {
    *length = block_length;
    return output_[0];
}

const std::uint8_t* BlockScheme::end_of_transfer(std::uint32_t* length) {
    buffer_index_ = std::uint8_t(1 - buffer_index_);
    // The transfer goes out with the count as it stood before this tick.
    *length = transfer_bytes_;
    const std::uint8_t* playing = output_[buffer_index_];
    player_tick();
    transfer_bytes_ = block_length;
    // The driver clears the first 16000 bytes of mix_buffer here; mix_block
    // leaves every accumulator it used at zero and nothing else writes them,
    // so the stream is the same without it.
    mix_block(output_[1 - buffer_index_]);
    return playing;
}

}  // namespace brimvale
