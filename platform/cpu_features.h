// What the processor offers beyond the 386's instruction set, asked once.
// The music's mixer and part three's passes pick their vector kernels by it.
#pragma once

namespace brimvale {

// AVX2 with BMI2 (every kernel built for AVX2 may use both). Safe to ask
// while static objects are still being built.
bool cpu_has_avx2();

// AVX-512 F and BW as well.
bool cpu_has_avx512bw();

}  // namespace brimvale
