// The block scheme of sound output, in one place: what the sound card
// plays, block by block, from the start of sound on. The sound driver runs
// the same sequence from its interrupt; the XM tool and the tests run it
// here to get the card's byte stream.
#pragma once

#include <cstdint>

namespace brimvale {

// Card rate in Hz for a nominal mixing rate, as the DSP's time constant
// makes it: 8000, 16129 and 21277 for 8000, 16000 and 21000.
std::uint32_t card_playback_rate(std::uint32_t rate);

class BlockScheme {
public:
    // Sound start: player_start, build_mix_tables, block_length from rate
    // and bpm, both output buffers' first block_length bytes silent. The
    // module must be loaded. Points mix_buffer at this object's own
    // accumulators.
    void start(std::uint32_t rate);

    // The bytes of the transfer that sound start begins: block_length
    // bytes of silence.
    const std::uint8_t* first_transfer(std::uint32_t* length) const;

    // One end of transfer: switch buffers, start the next transfer with the
    // current count, player_tick, mix the following block into the other
    // buffer. Returns the bytes of the transfer started here (the card
    // plays them while the following block is computed).
    const std::uint8_t* end_of_transfer(std::uint32_t* length);

private:
    std::uint8_t output_[2][16000];
    std::int16_t accumulators_[16000];
    std::uint8_t buffer_index_ = 0;
    std::uint32_t transfer_bytes_ = 0;  // transfer count + 1
};

}  // namespace brimvale
