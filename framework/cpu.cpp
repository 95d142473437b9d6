/*
 * cpu.cpp --
 *
 *	The processor features, asked once. See cpu.h.
 */

#include "cpu.h"

#include <atomic>

namespace {

/* The features found by ZovCpuInit; 0 before it ran. */
std::atomic<unsigned> cpuFeatures{0};
std::atomic<bool> cpuForcedPortable{false};

unsigned
AskProcessor()
{
    unsigned found = 0;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2")) {
	found |= ZOV_CPU_SSE2;
    }
    if (__builtin_cpu_supports("ssse3")) {
	found |= ZOV_CPU_SSSE3;
    }
    if (__builtin_cpu_supports("sse4.1")) {
	found |= ZOV_CPU_SSE41;
    }
    if (__builtin_cpu_supports("avx2")) {
	found |= ZOV_CPU_AVX2;
    }
    if (__builtin_cpu_supports("bmi2")) {
	found |= ZOV_CPU_BMI2;
    }
    if (__builtin_cpu_supports("pclmul")) {
	found |= ZOV_CPU_PCLMUL;
    }
#endif
    return found;
}

} // namespace

void
ZovCpuInit(void)
{
    if (cpuFeatures.load(std::memory_order_relaxed) == 0) {
	/* Racing callers compute and store the same value. */
	cpuFeatures.store(AskProcessor(), std::memory_order_relaxed);
    }
}

bool
ZovCpuHas(unsigned features)
{
    return !cpuForcedPortable.load(std::memory_order_relaxed)
	    && (cpuFeatures.load(std::memory_order_relaxed) & features)
		    == features;
}

void
ZovCpuForcePortable(bool portable)
{
    cpuForcedPortable.store(portable, std::memory_order_relaxed);
}
