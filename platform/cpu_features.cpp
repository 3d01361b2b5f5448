#include "platform/cpu_features.h"

// Where the C library has looked at the processor already, its findings are
// read: no second look, which costs a short run more than its mixing where
// the processor is virtual. Its header is C (its _Bool is an extension only
// GCC takes in C++).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define BRIMVALE_X86_FEATURES 1
#if !defined(__clang__) && __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define BRIMVALE_GLIBC_CPU_FEATURES 1
#endif
#endif

namespace brimvale {

bool cpu_has_avx2() {
#if defined(BRIMVALE_GLIBC_CPU_FEATURES)
    return CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(BMI2);
#elif defined(BRIMVALE_X86_FEATURES)
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
    }();
    return has;
#else
    return false;
#endif
}

bool cpu_has_avx512bw() {
#if defined(BRIMVALE_GLIBC_CPU_FEATURES)
    return cpu_has_avx2() && CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW);
#elif defined(BRIMVALE_X86_FEATURES)
    static const bool has = [] {
        __builtin_cpu_init();
        return cpu_has_avx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    }();
    return has;
#else
    return false;
#endif
}

}  // namespace brimvale
