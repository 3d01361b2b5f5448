// The window's picture scaled in software, in one pass: each output pixel
// from at most four source pixels, by tables made once for a size. The
// sharp look is the same as an integer nearest upscale followed by one
// bilinear pass, without the upscaled picture ever being made.
#pragma once

#include <cstdint>
#include <vector>

namespace host {

class Scaler {
public:
    // For source src_w x src_h onto dest_w x dest_h. With linear, the
    // source is taken as prescale_x x prescale_y blocks per pixel before
    // the bilinear pass; without, the output is plain nearest.
    void configure(int src_w, int src_h, int dest_w, int dest_h, int prescale_x, int prescale_y, bool linear);
    bool configured_for(int src_w, int src_h, int dest_w, int dest_h, int prescale_x, int prescale_y,
                        bool linear) const;
    // ARGB8888; pitches in bytes.
    void scale(const std::uint32_t* src, int src_pitch, std::uint32_t* dest, int dest_pitch);

private:
    struct Tap {
        int a, b;     // source index of the two neighbours
        unsigned w;   // weight of b, 0..256
    };
    static std::vector<Tap> taps(int src, int dest, int prescale, bool linear);
    void scale_row(const std::uint32_t* src_row, std::uint32_t* out) const;

    int src_w_ = 0, src_h_ = 0, dest_w_ = 0, dest_h_ = 0, prescale_x_ = 0, prescale_y_ = 0;
    bool linear_ = false;
    std::vector<Tap> columns_, rows_;
    std::vector<std::uint32_t> row_a_, row_b_;  // source rows scaled across, reused
};

}  // namespace host
