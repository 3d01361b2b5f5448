#include "music/block_scheme.h"

#include <cstring>

#include "music/mixer.h"
#include "music/player.h"

namespace brimvale {

void start_mixing(std::uint32_t rate) {
    mixing_rate = rate;
    build_mix_tables();
    block_length = compute_block_length(rate, current_bpm());
}

std::uint32_t mix_next_block(std::uint8_t* destination) {
    player_tick();
    // The block's accumulators start at zero. mix_block leaves every one it
    // used at zero again, so clearing just the ones this block uses keeps
    // the stream while sparing the full 16000 bytes per tick.
    std::memset(mix_buffer, 0, std::size_t(block_length + 1) * sizeof mix_buffer[0]);
    mix_block(destination);
    return block_length;
}

void BlockScheme::start(std::uint32_t rate) {
    player_start();
    start_mixing(rate);
    // Each block clears the accumulators it uses before it mixes, and
    // every byte a transfer hands out is mixed (or is this silence) first:
    // the rest of the buffers is never read, and left untouched.
    mix_buffer = accumulators_;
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
    transfer_bytes_ = mix_next_block(output_[1 - buffer_index_]);
    return playing;
}

}  // namespace brimvale
