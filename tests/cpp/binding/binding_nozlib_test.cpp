// binding_nozlib_test.cpp -- a process in which "zlib.dll" cannot be
// opened: every zlib user fails, first with the loader's reason, then
// with the bare failure mark and no new attempt; bz2 is not affected.
#include "tcl_env.h"
#include "zovInt.h"
#include "../../../binding/binding.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(NoZlib, FailsAtEveryUseWithoutRetrying)
{
    const Zov_LibraryName missing[] = {
	{"zlib.dll", "/no/such/dir/libz.so.1", ""},
	{nullptr, nullptr, nullptr},
    };
    const Zov_LibraryName *saved = ZovSetLibraryNames(missing);
    Tcl_Interp *interp = ZovTestInterpWithPackage();

    std::string first = ZovTestEval(interp, "zip -mode compress abc");
    EXPECT_EQ(first.rfind("ERROR: cannot open zlib.dll: ", 0), 0u) << first;
    EXPECT_EQ(zf[0], ZOV_LOAD_FAILED);
    EXPECT_EQ(ZovTestEval(interp, "set errorCode"), "ZOV LIBRARY zlib.dll");

    // The real library is back in the table, yet nothing tries it again.
    ZovSetLibraryNames(saved);
    for (const char *script : {"zip -mode compress abc",
	    "zip -mode decompress abc", "zip -attach stdout"}) {
	EXPECT_EQ(ZovTestEval(interp, script), "ERROR: cannot open zlib.dll")
		<< script;
    }
    if (ZovTestEval(interp, "info commands crc-zlib") == "crc-zlib") {
	EXPECT_EQ(ZovTestEval(interp, "crc-zlib abc"),
		"ERROR: cannot open zlib.dll");
	EXPECT_EQ(ZovTestEval(interp, "adler abc"),
		"ERROR: cannot open zlib.dll");
    }
    EXPECT_EQ(ZovTestEval(interp,
	    "string length [bz2 -mode decompress [bz2 -mode compress abc]]"),
	    "3");
    Tcl_DeleteInterp(interp);
}

} // namespace
