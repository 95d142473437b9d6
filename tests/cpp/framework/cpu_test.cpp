// cpu_test.cpp -- the processor features: asked once, reported as the
// processor has them, and all absent while a test forces the portable
// paths.
#include "tcl_env.h"
#include "../../../framework/cpu.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Compares the bits ZovCpuHas reports with the compiler's own processor checks, then runs with the
// portable paths forced. That switch takes no interpreter and outlasts the call, so a test that
// sets it clears it again before ending.
struct Feature {
    unsigned bit;
    bool present;
};

TEST(Cpu, ReportsWhatTheProcessorHas)
{
    ZovCpuInit();
    ZovCpuInit();
    __builtin_cpu_init();
    const Feature features[] = {
	{ZOV_CPU_SSE2, __builtin_cpu_supports("sse2") != 0},
	{ZOV_CPU_SSSE3, __builtin_cpu_supports("ssse3") != 0},
	{ZOV_CPU_SSE41, __builtin_cpu_supports("sse4.1") != 0},
	{ZOV_CPU_AVX2, __builtin_cpu_supports("avx2") != 0},
	{ZOV_CPU_BMI2, __builtin_cpu_supports("bmi2") != 0},
	{ZOV_CPU_PCLMUL, __builtin_cpu_supports("pclmul") != 0},
    };
    unsigned all = 0;
    bool allPresent = true;
    for (const Feature &f : features) {
	EXPECT_EQ(ZovCpuHas(f.bit), f.present) << f.bit;
	all |= f.bit;
	allPresent = allPresent && f.present;
    }
    // A mask of several bits asks for all of them, so one missing feature makes the answer false.
    EXPECT_EQ(ZovCpuHas(all), allPresent);
    EXPECT_TRUE(ZovCpuHas(0));
}

TEST(Cpu, ForcedPortableHidesEveryFeature)
{
    ZovCpuInit();
    bool avx2 = ZovCpuHas(ZOV_CPU_AVX2);
    ZovCpuForcePortable(true);
    // The walk ends at ZOV_CPU_SSE2; a feature with a higher bit would go unchecked here.
    for (unsigned bit = 1; bit <= ZOV_CPU_SSE2; bit <<= 1) {
	EXPECT_FALSE(ZovCpuHas(bit)) << bit;
    }
    ZovCpuForcePortable(false);
    EXPECT_EQ(ZovCpuHas(ZOV_CPU_AVX2), avx2);
}

// The package's output does not depend on which path ran.
TEST(Cpu, PortablePathsGiveTheSameOutput)
{
    Tcl_Interp *interp = ZovTestInterpWithPackage();
    const std::string script = "base64 -mode encode [string repeat "
	    "\"\\x00\\xFFzov\\x80\" 300]";
    std::string fast = ZovTestEval(interp, script);
    ZovCpuForcePortable(true);
    std::string portable = ZovTestEval(interp, script);
    ZovCpuForcePortable(false);
    EXPECT_EQ(fast, portable);
    // The bytes 00 FF 7A give AP96 and 6F 76 80 give b3aA, which ties both runs to a known answer.
    EXPECT_EQ(fast.compare(0, 8, "AP96b3aA"), 0);
    Tcl_DeleteInterp(interp);
}

} // namespace
