// transform_test.cpp -- the callback runner of transform as other
// extensions call it: each transmit kind, what it leaves in the
// interpreter, and the names the shared library exports.
#include "tcl_env.h"
#include "zovInt.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Drives RefExecuteCallback with a Tcl procedure as the callback and checks where each answer ends
// up: in the write procedure, in the state's maxRead or ratio, or in an interpreter's result.
// Runner builds the state, and Collect gathers written bytes in this string, which all tests share
// and each new Runner empties. The last two tests look at the option table and at the symbols of
// the built library.
std::string collected;

int Collect(ClientData, unsigned char *bytes, int count, Tcl_Interp *)
{
    collected.append(reinterpret_cast<char *>(bytes), count);
    return TCL_OK;
}

struct Runner {
    Tcl_Interp *interp = ZovTestInterpWithPackage();
    TransformState state{};

    // The state holds its own reference to the prefix, released in the destructor. A maxRead of -1
    // differs from the 12 that the number test expects.
    explicit Runner(const char *prefix)
    {
	state.writeProc = Collect;
	state.command = Tcl_NewStringObj(prefix, -1);
	Tcl_IncrRefCount(state.command);
	state.interp = interp;
	state.maxRead = -1;
	collected.clear();
    }
    ~Runner()
    {
	Tcl_DecrRefCount(state.command);
	Tcl_DeleteInterp(interp);
    }
    // Without a caller an error has no interpreter to be reported in, as inside a channel. The
    // length comes from strlen, so data ends at its first zero byte.
    int Run(const char *op, int transmit, int preserve,
	    Tcl_Interp *caller = nullptr, const char *data = "")
    {
	return RefExecuteCallback(&state, caller, op,
		reinterpret_cast<unsigned char *>(const_cast<char *>(data)),
		static_cast<int>(strlen(data)), transmit, preserve);
    }
    std::string Result() { return Tcl_GetStringResult(interp); }
};

// The operation picks the kind of answer; any other operation echoes its arguments, so write with
// ab returns <write:ab>.
const char *kAnswer = "proc answer {op data} {"
	" switch -- $op {"
	"  num {return 12} notnum {return x} ratio {return {3 4}}"
	"  short {return 3} bad {return {a b}} fail {error oops {} {MY CODE}}"
	"  default {return <$op:$data>}"
	" }"
	"}";

TEST(RefExecuteCallback, DataGoesToTheWriteProcAndTheResultIsRestored)
{
    Runner r("answer");
    ZovTestEval(r.interp, kAnswer);
    // Seeded after the procedure is defined, because that evaluation sets the result too.
    Tcl_SetResult(r.interp, const_cast<char *>("before"), TCL_STATIC);
    EXPECT_EQ(TCL_OK, r.Run("write", TRANSMIT_DATA, 1, nullptr, "ab"));
    EXPECT_EQ("<write:ab>", collected);
    EXPECT_EQ("before", r.Result());
}

TEST(RefExecuteCallback, WithoutPreserveASuccessLeavesAnEmptyResult)
{
    Runner r("answer");
    ZovTestEval(r.interp, kAnswer);
    Tcl_SetResult(r.interp, const_cast<char *>("before"), TCL_STATIC);
    // The callback returns <create/write:>, which must reach neither the result nor collected.
    EXPECT_EQ(TCL_OK, r.Run("create/write", TRANSMIT_NOTHING, 0));
    EXPECT_EQ("", r.Result());
    EXPECT_EQ("", collected);
}

TEST(RefExecuteCallback, NumberAnswersSetMaxReadOnlyWhenIntegers)
{
    Runner r("answer");
    ZovTestEval(r.interp, kAnswer);
    EXPECT_EQ(TCL_OK, r.Run("num", TRANSMIT_NUM, 1));
    EXPECT_EQ(12, r.state.maxRead);
    // An answer of x is no integer: the call still succeeds and the earlier 12 stays.
    EXPECT_EQ(TCL_OK, r.Run("notnum", TRANSMIT_NUM, 1));
    EXPECT_EQ(12, r.state.maxRead);
}

TEST(RefExecuteCallback, RatioAnswers)
{
    Runner r("answer");
    ZovTestEval(r.interp, kAnswer);
    struct { const char *op; int up, down; } cases[] = {
	{"ratio", 3, 4}, {"short", 0, 0}, {"bad", 0, 0},
    };
    for (auto &c : cases) {
	// Starting from 9 and 9 shows that a one-element or non-numeric answer is stored as 0 and 0,
	// not skipped.
	r.state.ratio = Zov_Ratio{9, 9};
	r.Run(c.op, TRANSMIT_RATIO, 1, r.interp);
	EXPECT_EQ(c.up, r.state.ratio.upBytes) << c.op;
	EXPECT_EQ(c.down, r.state.ratio.downBytes) << c.op;
    }
}

TEST(RefExecuteCallback, AFailureInsideAChannelLeavesTheInterpreterAlone)
{
    Runner r("answer");
    ZovTestEval(r.interp, kAnswer);
    ZovTestEval(r.interp, "set ::errorCode NONE");
    Tcl_SetResult(r.interp, const_cast<char *>("before"), TCL_STATIC);
    EXPECT_EQ(TCL_ERROR, r.Run("fail", TRANSMIT_DATA, 1));
    // Checked before errorCode is read, since that evaluation replaces the result.
    EXPECT_EQ("before", r.Result());
    EXPECT_EQ("NONE", ZovTestEval(r.interp, "set ::errorCode"));
}

TEST(RefExecuteCallback, AFailingDataStepReachesTheCaller)
{
    Runner r("answer");
    ZovTestEval(r.interp, kAnswer);
    Tcl_Interp *other = ZovTestInterp();
    EXPECT_EQ(TCL_ERROR, r.Run("fail", TRANSMIT_DATA, 1, other));
    EXPECT_EQ("oops", std::string(Tcl_GetStringResult(other)));
    EXPECT_EQ("MY CODE", ZovTestEval(other, "set ::errorCode"));
    // With the callback's own interpreter as caller, the error message wins over the preserve
    // flag.
    EXPECT_EQ(TCL_ERROR, r.Run("fail", TRANSMIT_DATA, 1, r.interp));
    EXPECT_EQ("oops", r.Result());
    Tcl_DeleteInterp(other);
}

TEST(RefExecuteCallback, APrefixThatIsNoListFails)
{
    // The open brace keeps the prefix from being parsed as a list, so the call fails with or
    // without a caller.
    Runner r("answer {");
    Tcl_Interp *other = ZovTestInterp();
    EXPECT_EQ(TCL_ERROR, r.Run("create/read", TRANSMIT_NOTHING, 0, other));
    EXPECT_EQ("unmatched open brace in list",
	    std::string(Tcl_GetStringResult(other)));
    EXPECT_EQ(TCL_ERROR, r.Run("write", TRANSMIT_DATA, 1));
    Tcl_DeleteInterp(other);
}

TEST(TransformOptions, TableShape)
{
    Zov_OptionProcs *procs = ZovTransformOptions();
    ASSERT_NE(nullptr, procs);
    EXPECT_EQ(nullptr, procs->setStringProc);
    EXPECT_NE(nullptr, procs->setValueProc);
    EXPECT_NE(nullptr, procs->ratioProc);
}

TEST(TransformExports, TheSharedLibraryExportsTheNames)
{
    const char *dir = getenv("ZOV_BUILD_DIR");
    // Stops here when the variable is unset, as a string cannot be built from a null pointer.
    ASSERT_NE(nullptr, dir);
    std::string path = std::string(dir) + "/zov2.0/libzov2.0.so";
    // Lazy binding puts off resolving functions until they are called, and the test only looks
    // names up.
    void *lib = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(nullptr, lib) << dlerror();
    for (const char *name : {"RefExecuteCallback", "ZovTransformOptions",
	    "ZovInit_Transform"}) {
	EXPECT_NE(nullptr, dlsym(lib, name)) << name;
    }
    dlclose(lib);
}

} // namespace
