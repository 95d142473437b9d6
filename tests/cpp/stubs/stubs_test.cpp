// stubs_test.cpp -- the stub library: Zov_InitStubs binds the table that the
// loaded package hands out and refuses anything else, and calls made
// through the macros of zov.h reach the package, the algorithm cores and
// tables included.
#include <gtest/gtest.h>

#include <string>

// Last: with the core names, the stub macros take words such as errnum.
#include "tcl_env.h"
#define ZOV_CORE_NAMES
#include "zov.h"

namespace {

// The -errorcode of the error the interpreter holds.
std::string ErrorCode(Tcl_Interp *interp)
{
    Tcl_Obj *options = Tcl_GetReturnOptions(interp, TCL_ERROR);
    Tcl_Obj *key = Tcl_NewStringObj("-errorcode", -1);
    Tcl_Obj *code = nullptr;
    Tcl_IncrRefCount(options);
    Tcl_IncrRefCount(key);
    Tcl_DictObjGet(nullptr, options, key, &code);
    std::string text = code ? Tcl_GetString(code) : "";
    Tcl_DecrRefCount(key);
    Tcl_DecrRefCount(options);
    return text;
}

// Each test starts with no table bound, as an extension does.
class StubsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
	zovStubsPtr = nullptr;
	zovIntStubsPtr = nullptr;
	interp = ZovTestInterp();
    }
    void TearDown() override { Tcl_DeleteInterp(interp); }
    Tcl_Interp *interp = nullptr;
};

TEST_F(StubsTest, BindsThePackagesTable)
{
    const char *version = Zov_InitStubs(interp, ZOV_VERSION, 0);

    ASSERT_NE(version, nullptr) << Tcl_GetStringResult(interp);
    EXPECT_STREQ(version, "2.0");
    ASSERT_NE(zovStubsPtr, nullptr);
    EXPECT_EQ(zovStubsPtr->magic, TCL_STUB_MAGIC);
    ASSERT_NE(zovIntStubsPtr, nullptr);
    EXPECT_EQ(zovIntStubsPtr->magic, TCL_STUB_MAGIC);
    EXPECT_EQ(zovIntStubsPtr->hooks, nullptr);
    // The macros go through the bound table into the loaded package.
    EXPECT_EQ(Zov_IsInitialized(interp), 1);
    EXPECT_NE(Zov_ConverterOptions(), nullptr);
    unsigned char reg[4] = {1, 2, 3, 4};
    Zov_FlipRegisterLong(reg, 4);
    EXPECT_EQ(reg[0], 4);
}

TEST_F(StubsTest, RegistersThroughTheTable)
{
    ASSERT_NE(Zov_InitStubs(interp, ZOV_VERSION, 0), nullptr);
    // A transformation without options or codec state: a plain copy.
    static Zov_CodecProcs copy = {
	[](ClientData wcd, Zov_WriteProc *write, ClientData, Tcl_Interp *,
		ClientData) -> ClientData {
	    return new std::pair<ClientData, Zov_WriteProc *>(wcd, write);
	},
	[](ClientData control, ClientData) {
	    delete static_cast<std::pair<ClientData, Zov_WriteProc *> *>(
		    control);
	},
	nullptr,
	[](ClientData control, unsigned char *bytes, int n, Tcl_Interp *interp,
		ClientData) {
	    auto *sink = static_cast<std::pair<ClientData, Zov_WriteProc *> *>(
		    control);
	    return sink->second(sink->first, bytes, n, interp);
	},
	[](ClientData, Tcl_Interp *, ClientData) { return TCL_OK; },
	[](ClientData, ClientData) {},
	nullptr,
    };
    static Zov_TransformSpec spec = {"stubcopy", nullptr, nullptr, copy, copy,
	    {1, 1}};
    ASSERT_EQ(Zov_Register(interp, &spec), TCL_OK);
    EXPECT_EQ(ZovTestEval(interp, "stubcopy abc"), "abc");
    EXPECT_EQ(Zov_Register(interp, &spec), TCL_ERROR);
}

// Every function and table the header declares is a slot: an extension
// that links only the stub library reaches each of them.
TEST_F(StubsTest, ReachesTheCoresThroughTheTable)
{
    ASSERT_NE(Zov_InitStubs(interp, ZOV_VERSION, 0), nullptr);
    const void *slots[] = {
	reinterpret_cast<const void *>(Zov_Init),
	reinterpret_cast<const void *>(Zov_SafeInit),
	reinterpret_cast<const void *>(ZovTransformOptions),
	reinterpret_cast<const void *>(RefExecuteCallback),
	reinterpret_cast<const void *>(ZovMerge4to3),
	reinterpret_cast<const void *>(ZovReverseEncoding),
	reinterpret_cast<const void *>(ZovDumpHex),
	reinterpret_cast<const void *>(ZovDumpShort),
	reinterpret_cast<const void *>(sha_stream),
	reinterpret_cast<const void *>(sha_print),
	reinterpret_cast<const void *>(haval_start),
	reinterpret_cast<const void *>(haval_hash),
	reinterpret_cast<const void *>(haval_end),
	reinterpret_cast<const void *>(haval_hash_block),
	reinterpret_cast<const void *>(haval_file),
	reinterpret_cast<const void *>(ripemd160_MDinit),
	reinterpret_cast<const void *>(ripemd160_compress),
	reinterpret_cast<const void *>(ripemd160_MDfinish),
	reinterpret_cast<const void *>(ripemd128_MDinit),
	reinterpret_cast<const void *>(ripemd128_compress),
	reinterpret_cast<const void *>(ripemd128_MDfinish),
	reinterpret_cast<const void *>(gfadd),
	reinterpret_cast<const void *>(gfmul),
	reinterpret_cast<const void *>(gfinv),
	reinterpret_cast<const void *>(gfexp),
	reinterpret_cast<const void *>(evalpoly),
	reinterpret_cast<const void *>(syndrome),
	reinterpret_cast<const void *>(errnum),
	reinterpret_cast<const void *>(polysolve),
	zf, bz, md2f, sha1f, md5f, v2e, zstdf, lzmaf,
    };
    for (const void *slot : slots) {
	EXPECT_NE(slot, nullptr);
    }
    EXPECT_EQ(ZovTransformOptions(), zovStubsPtr->zovTransformOptions());

    // An extension may set the package up in an interpreter of its own.
    for (auto init : {Zov_Init, Zov_SafeInit}) {
	Tcl_Interp *child = Tcl_CreateInterp();
	EXPECT_EQ(init(child), TCL_OK) << Tcl_GetStringResult(child);
	EXPECT_EQ(ZovTestEval(child, "hex -mode encode abc"), "616263");
	Tcl_DeleteInterp(child);
    }

    // The compressors' option tables, each with its own levels.
    struct {
	Zov_OptionProcs *table;
	const char *message;
    } compressors[] = {
	{ZovZIPOptions(), "level out of range 1..9"},
	{ZovBZ2Options(), "level out of range 1..9"},
	{ZovZSTDOptions(), "level out of range 1..19"},
	{ZovXZOptions(), "level out of range 0..9"},
    };
    for (const auto &c : compressors) {
	ClientData block = c.table->makeProc(nullptr);
	Tcl_Obj *level = Tcl_NewIntObj(99);
	Tcl_IncrRefCount(level);
	EXPECT_EQ(c.table->setValueProc(block, interp, "-level", level,
		nullptr), TCL_ERROR);
	EXPECT_EQ(std::string(Tcl_GetStringResult(interp)), c.message);
	Tcl_ResetResult(interp);
	Tcl_DecrRefCount(level);
	c.table->freeProc(block, nullptr);
    }

    // The 6-bit helpers: "Man" is TWFu.
    unsigned char values[4];
    unsigned char man[] = "Man";
    ZovSplit3to4(man, values, 3);
    ZovApplyEncoding(values, 4,
	    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(values), 4), "TWFu");

    // SHA-0 of "abc", and HAVAL of "HAVAL", the published values.
    Zov_ShaContext sha;
    sha_init(&sha);
    sha_update(&sha, reinterpret_cast<const unsigned char *>("abc"), 3);
    sha_final(&sha);
    EXPECT_EQ(sha.digest[0], 0x0164b8a9u);
    unsigned char fingerprint[32];
    haval_string("HAVAL", fingerprint);
    EXPECT_EQ(fingerprint[0], 0x91);
    EXPECT_EQ(fingerprint[31], 0xcc);

    // Reed-Solomon: one byte changed in a codeword is corrected.
    unsigned char message[249], word[255], back[249];
    for (int i = 0; i < 249; i++) {
	message[i] = static_cast<unsigned char>(i * 7);
    }
    EXPECT_EQ(rsencode(message, word), 0);
    word[100] ^= 0x5A;
    int status = -1;
    EXPECT_EQ(rsdecode(word, back, &status), 0);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(back), 249),
	    std::string(reinterpret_cast<char *>(message), 249));
    EXPECT_EQ(e2v[1], 2);
    EXPECT_EQ(gfmul(e2v[1], e2v[2]), e2v[3]);
}

TEST_F(StubsTest, RefusesAPackageWithoutATable)
{
    // Another package under the name: no client data at all, then a
    // record without the magic number.
    struct { int magic; void *hooks; } fake = {0x12345678, nullptr};
    for (void *clientData : {static_cast<void *>(nullptr),
	    static_cast<void *>(&fake)}) {
	Tcl_Interp *other = ZovTestInterp();
	Tcl_PkgProvideEx(other, "Zov", "2.0", clientData);
	EXPECT_EQ(Zov_InitStubs(other, "2.0", 0), nullptr);
	EXPECT_EQ(std::string(Tcl_GetStringResult(other)),
		"package \"Zov\" 2.0 provides no stub table (wrong magic or "
		"none at all)");
	EXPECT_EQ(ErrorCode(other), "ZOV STUBS");
	EXPECT_EQ(zovStubsPtr, nullptr);
	Tcl_DeleteInterp(other);
    }
}

TEST_F(StubsTest, ReportsAVersionThatIsNotThere)
{
    EXPECT_EQ(Zov_InitStubs(interp, "3.0", 0), nullptr);
    EXPECT_NE(std::string(Tcl_GetStringResult(interp)).find("Zov"),
	    std::string::npos);
    EXPECT_EQ(zovStubsPtr, nullptr);
    EXPECT_EQ(Zov_InitStubs(interp, "1.0", 1), nullptr);
    EXPECT_NE(Zov_InitStubs(interp, "2.0", 1), nullptr);
}

} // namespace
