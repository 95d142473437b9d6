// binding_nosymbol_test.cpp -- a process whose "zlib.dll" lacks crc32,
// the last required name: zlib cannot be bound at all, so zip fails too.
#include "tcl_env.h"
#include "zovInt.h"
#include "../../../binding/binding.h"

#include <gtest/gtest.h>

namespace {

TEST(NoCrc32, ZlibCannotBeBound)
{
    const Zov_LibraryName probe[] = {
	{"zlib.dll", ZOV_PROBE_LIB, ""},
	{nullptr, nullptr, nullptr},
    };
    ZovSetLibraryNames(probe);
    Tcl_Interp *interp = ZovTestInterpWithPackage();

    EXPECT_EQ(ZovTestEval(interp, "zip -mode compress abc"),
	    "ERROR: cannot open zlib.dll: symbol \"crc32\" not found");
    EXPECT_EQ(zf[0], ZOV_LOAD_FAILED);
    EXPECT_NE(zf[ZOV_ZF_ADLER32], nullptr);	// filled before the failure
    EXPECT_EQ(ZovTestEval(interp, "zip -mode compress abc"),
	    "ERROR: cannot open zlib.dll");
    Tcl_DeleteInterp(interp);
}

} // namespace
