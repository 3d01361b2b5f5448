// The portable fast kernel: the common runs with the build's own vectors.
#include "music/mix_runs.h"

namespace brimvale::mixing {

// The runs are functions of their own: inlined into the channel loop they
// leave too few registers for the eight positions of a pass.
struct PortableRuns {
    using Lanes = Lanes8;
    template <bool Wide, bool Backward>
    [[gnu::noinline]] static void run(Voice& v, std::int16_t* out, std::uint32_t n) {
        if (Wide && kHaveProducts && v.product) run_products<Backward>(v, out, n);
        else run_values<Wide, Backward>(v, out, n);
    }
};

void mix_portable(Voice& v, std::int16_t* accumulators, std::uint32_t count) {
    mix_fast<PortableRuns>(v, accumulators, count);
}
void block_portable(std::int16_t* accumulators, std::uint8_t* destination, std::uint32_t count,
                    int channel_count) {
    mix_channels_fast<PortableRuns>(accumulators, count, channel_count);
    convert_fast(accumulators, destination, count);
}

}  // namespace brimvale::mixing
