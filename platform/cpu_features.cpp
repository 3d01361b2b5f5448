#include "platform/cpu_features.h"

namespace brimvale {

bool cpu_has_avx2() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
    }();
    return has;
#else
    return false;
#endif
}

}  // namespace brimvale
