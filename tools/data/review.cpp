#include "tools/data/review.h"

#include "tools/data/pictures/pictures.h"

namespace brimvale::data {

std::array<std::uint8_t, 768> blend_palette(int k) {
    std::array<std::uint8_t, 768> p = plasma_palette();
    if (k == 4) {
        for (int i = 128; i < 256; ++i) {
            p[i * 3] = 0;
            p[i * 3 + 1] = 0;
            p[i * 3 + 2] = 63;
        }
    }
    return p;
}

std::vector<std::uint8_t> sample_plasma() {
    // Product of four half-sine factors roughened by one level of noise,
    // with the plasma part's phases some seconds after its start.
    std::int32_t table[181];
    for (int i = 0; i <= 180; ++i) table[i] = static_cast<std::int32_t>(127.0 * dsin(i * kPi / 180.0));
    std::int32_t a = 420, b = 170, phase_c = 330, phase_d = 470;
    std::uint32_t rng = 1;
    std::vector<std::uint8_t> out(kPixels);
    for (int x = 0; x < kWidth; ++x) {
        std::int32_t c = phase_c, d = phase_d;
        for (int y = 0; y < kHeight; ++y) {
            std::int32_t v = (table[a >> 3] * table[b >> 3] * table[c >> 3] * table[d >> 3]) >> 22;
            if (v > 2) {
                rng = rng * 1103515245u + 12345u;
                v -= static_cast<std::int32_t>((rng >> 16) & 0x7FFF) >> 14;
            }
            out[y * kWidth + x] = static_cast<std::uint8_t>(v);
            if (++c > 1440) c = 1;
            if (++d > 1440) d = 1;
        }
        a += 2;
        b += 2;
        if (a > 1440) a = 1;
        if (b > 1440) b = 1;
    }
    return out;
}

std::vector<std::uint8_t> blend_over_sample_plasma(const std::uint8_t* image, int k) {
    std::vector<std::uint8_t> plasma = sample_plasma();
    std::vector<std::uint8_t> out(kPixels);
    for (int i = 0; i < kPixels; ++i) {
        if (k == 4)
            out[i] = image[i] != 0 ? image[i] : plasma[i];
        else
            out[i] = static_cast<std::uint8_t>((plasma[i] + image[i]) >> 1);
    }
    return out;
}

}  // namespace brimvale::data
