// The sound card's stream as a WAV file: the 44-byte header of 8-bit
// unsigned mono PCM, as the card plays it. Written by the host's sound
// capture and recorder and by the XM tool's render.
#pragma once

#include <array>
#include <cstdint>

namespace brimvale {

inline constexpr std::size_t kWavHeaderBytes = 44;

// riff_bytes is the RIFF chunk's size (36 + data, plus a pad byte after an
// odd data chunk); a stream of unknown length gives both sizes as large as
// its reader accepts. Allocates nothing: a signal handler may call it.
inline std::array<std::uint8_t, kWavHeaderBytes> card_wav_header(std::uint32_t rate, std::uint32_t data_bytes,
                                                                 std::uint32_t riff_bytes) {
    std::array<std::uint8_t, kWavHeaderBytes> h{};
    std::size_t at = 0;
    const auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) h[at++] = std::uint8_t(v >> (8 * i));
    };
    const auto u16 = [&](std::uint16_t v) {
        h[at++] = std::uint8_t(v);
        h[at++] = std::uint8_t(v >> 8);
    };
    const auto text = [&](const char* t) {
        for (int i = 0; i < 4; ++i) h[at++] = std::uint8_t(t[i]);
    };
    text("RIFF");
    u32(riff_bytes);
    text("WAVE");
    text("fmt ");
    u32(16);
    u16(1);     // PCM
    u16(1);     // mono
    u32(rate);  // samples per second
    u32(rate);  // bytes per second
    u16(1);     // block align
    u16(8);     // bits per sample
    text("data");
    u32(data_bytes);
    return h;
}

}  // namespace brimvale
