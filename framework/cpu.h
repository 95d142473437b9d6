/*
 * cpu.h --
 *
 *	Which processor features the package's fast paths may use. The
 *	processor is asked once, by ZovCpuInit (run by the package's
 *	initialisation, never by a static initialiser); until then, and while
 *	a test forces the portable paths, every feature reads as absent, so
 *	a caller always has a correct path to take.
 *
 *	A codec asks once per run of input, not per byte:
 *
 *	    if (ZovCpuHas(ZOV_CPU_AVX2)) { ...wide loop... }
 *	    ...portable loop for the rest...
 *
 *	A function using a feature is compiled for it with
 *	__attribute__((target("avx2"))) and must only be reached through
 *	such a test.
 */

#ifndef ZOV_CPU_H
#define ZOV_CPU_H

/*
 * Features, one bit each; ZovCpuHas takes one or several (all must hold).
 * SSE2 is always there on x86-64; it is a feature here all the same, so
 * that forcing the portable paths turns its loops off too.
 */
enum {
    ZOV_CPU_SSE2 = 1u << 5,
    ZOV_CPU_SSSE3 = 1u << 0,
    ZOV_CPU_SSE41 = 1u << 1,
    ZOV_CPU_AVX2 = 1u << 2,
    ZOV_CPU_BMI2 = 1u << 3,
    ZOV_CPU_PCLMUL = 1u << 4,
};

/*
 * Asks the processor for its features. Safe to call any number of times
 * and from several threads at once; later calls change nothing.
 */
void ZovCpuInit(void);

/* Whether every feature in `features` may be used now. Cheap. */
bool ZovCpuHas(unsigned features);

/*
 * For tests only: while `portable` is true every feature reads as absent,
 * so the portable paths run on any machine. The package never calls it.
 */
void ZovCpuForcePortable(bool portable);

#endif
