#include "runtime/cpu/float_environment.h"

#include <cfenv>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace vanrix {

void InstallDefaultFloatEnvironment() {
    std::fesetenv(FE_DFL_ENV);
#if defined(__x86_64__) || defined(__i386__)
    // FE_DFL_ENV does not promise to clear flush-to-zero (bit 15) and
    // denormals-are-zero (bit 6) of the SSE control register.
    constexpr unsigned kFlushToZero = 0x8000;
    constexpr unsigned kDenormalsAreZero = 0x0040;
    _mm_setcsr(_mm_getcsr() & ~(kFlushToZero | kDenormalsAreZero));
#endif
}

}  // namespace vanrix
