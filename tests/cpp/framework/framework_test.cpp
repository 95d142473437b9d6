// framework_test.cpp -- what scripts cannot reach: the registry, the stub
// table, registration through Zov_Register, and the result buffer.
#include "tcl_env.h"
#include "zovInt.h"
#include "../../../framework/channel.h"

#include <climits>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A test transformation that upper-cases letters, with per-call counters
// so a test can see which codec path the framework drove.
struct Calls {
    int convert = 0;
    int convertBuf = 0;
    int flush = 0;
    int created = 0;
    int deleted = 0;
};
Calls calls;

struct UpperState {
    Zov_WriteProc *write;
    ClientData writeData;
};

ClientData UpperCreate(ClientData wcd, Zov_WriteProc *write, ClientData,
	Tcl_Interp *, ClientData)
{
    calls.created++;
    return new UpperState{write, wcd};
}
void UpperDelete(ClientData control, ClientData)
{
    calls.deleted++;
    delete static_cast<UpperState *>(control);
}
int UpperConvert(ClientData control, unsigned int c, Tcl_Interp *interp,
	ClientData)
{
    calls.convert++;
    auto *s = static_cast<UpperState *>(control);
    unsigned char b = static_cast<unsigned char>(c);
    if (b >= 'a' && b <= 'z') {
	b = static_cast<unsigned char>(b - 32);
    }
    return s->write(s->writeData, &b, 1, interp);
}
int UpperConvertBuf(ClientData control, unsigned char *buf, int len,
	Tcl_Interp *interp, ClientData)
{
    calls.convertBuf++;
    auto *s = static_cast<UpperState *>(control);
    std::vector<unsigned char> out(buf, buf + len);
    for (auto &b : out) {
	if (b >= 'a' && b <= 'z') {
	    b = static_cast<unsigned char>(b - 32);
	}
    }
    return s->write(s->writeData, out.data(), len, interp);
}
int UpperFlush(ClientData control, Tcl_Interp *interp, ClientData)
{
    calls.flush++;
    auto *s = static_cast<UpperState *>(control);
    unsigned char mark = '.';
    return s->write(s->writeData, &mark, 1, interp);
}
void UpperClear(ClientData, ClientData) {}

Zov_TransformSpec MakeUpperSpec(const char *name, bool withRuns)
{
    Zov_CodecProcs procs = {UpperCreate, UpperDelete, UpperConvert,
	    withRuns ? UpperConvertBuf : nullptr, UpperFlush, UpperClear,
	    nullptr};
    return Zov_TransformSpec{name, nullptr, nullptr, procs, procs, {1, 1}};
}

class Framework : public ::testing::Test {
protected:
    void SetUp() override { calls = Calls{}; }
};

TEST_F(Framework, RegistryExistsOnlyAfterInit)
{
    Tcl_Interp *interp = ZovTestInterp();
    EXPECT_EQ(Zov_IsInitialized(interp), 0);
    EXPECT_EQ(ZovPeekForRegistry(interp), nullptr) << "query must not create";
    ASSERT_EQ(Zov_Init(interp), TCL_OK);
    EXPECT_EQ(Zov_IsInitialized(interp), 1);
    Zov_Registry *registry = ZovPeekForRegistry(interp);
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(registry->coreVariant, 1) << "8.6 stacks channels itself";
    EXPECT_NE(Tcl_FindHashEntry(registry->table, "hex"), nullptr);

    // A second initialisation keeps the same registry.
    ASSERT_EQ(Zov_Init(interp), TCL_OK);
    EXPECT_EQ(ZovPeekForRegistry(interp), registry);
    EXPECT_EQ(ZovGetRegistry(interp), registry);
    Tcl_DeleteInterp(interp);
}

TEST_F(Framework, PackageClientDataIsTheStubTable)
{
    Tcl_Interp *interp = ZovTestInterpWithPackage();
    const void *clientData = nullptr;
    const char *version = Tcl_PkgRequireEx(interp, "Zov", "2.0", 0,
	    const_cast<void **>(&clientData));
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version, "2.0");
    EXPECT_EQ(clientData, &zovStubs);
    Tcl_DeleteInterp(interp);
}

TEST_F(Framework, StubTableLayout)
{
    EXPECT_EQ(static_cast<unsigned>(zovStubs.magic), 0xFCA3BACFu);
    ASSERT_NE(zovStubs.hooks, nullptr);
    EXPECT_EQ(zovStubs.hooks->zovIntStubs, &zovIntStubs);
    EXPECT_EQ(static_cast<unsigned>(zovIntStubs.magic), 0xFCA3BACFu);
    EXPECT_EQ(zovIntStubs.hooks, nullptr);
    EXPECT_EQ(zovStubs.zov_IsInitialized, &Zov_IsInitialized);
    EXPECT_EQ(zovStubs.zov_Register, &Zov_Register);
    EXPECT_EQ(zovStubs.zov_ConverterOptions, &Zov_ConverterOptions);
    EXPECT_EQ(zovStubs.zov_XorBuffer, &Zov_XorBuffer);
    EXPECT_EQ(zovStubs.zov_ShiftRegister, &Zov_ShiftRegister);
    EXPECT_EQ(zovStubs.zov_FlipRegisterLong, &Zov_FlipRegisterLong);
    EXPECT_EQ(zovStubs.zov_FlipRegisterShort, &Zov_FlipRegisterShort);
    // The slot order is part of the binary interface.
    EXPECT_EQ(offsetof(ZovStubs, zov_IsInitialized), 2 * sizeof(void *));
    EXPECT_EQ(offsetof(ZovStubs, zov_FlipRegisterShort), 11 * sizeof(void *));
}

TEST_F(Framework, InfoAndBinioCreateNothing)
{
    Tcl_Interp *interp = ZovTestInterp();
    int before = std::stoi(ZovTestEval(interp, "llength [info commands]"));
    EXPECT_EQ(ZovInit_Info(interp), TCL_OK);
    EXPECT_EQ(ZovInit_Binio(interp), TCL_OK);
    EXPECT_EQ(std::stoi(ZovTestEval(interp, "llength [info commands]")),
	    before);
    Tcl_DeleteInterp(interp);
}

TEST_F(Framework, RunsOfBytesGoToConvertBufProc)
{
    static Zov_TransformSpec spec = MakeUpperSpec("upper_runs", true);
    Tcl_Interp *interp = ZovTestInterpWithPackage();
    ASSERT_EQ(Zov_Register(interp, &spec), TCL_OK);
    EXPECT_EQ(ZovTestEval(interp, "upper_runs abc"), "ABC.");
    EXPECT_EQ(calls.convert, 0);
    EXPECT_EQ(calls.convertBuf, 1);
    EXPECT_EQ(calls.flush, 1);
    EXPECT_EQ(calls.created, calls.deleted);
    Tcl_DeleteInterp(interp);
}

// Another extension's transformation with the converter options goes
// the general way (option block allocated, options given as text) and
// answers as the built-ins do.
TEST_F(Framework, ConverterOptionsServeTransformationsFromOutside)
{
    static Zov_TransformSpec spec = MakeUpperSpec("upper_conv", true);
    spec.options = Zov_ConverterOptions();
    Tcl_Interp *interp = ZovTestInterpWithPackage();
    ASSERT_EQ(Zov_Register(interp, &spec), TCL_OK);
    const std::pair<const char *, const char *> cases[] = {
	{"upper_conv -mode encode abc", "ABC."},
	{"upper_conv -m d abc", "ABC."},
	{"upper_conv abc", "ERROR: mode not defined"},
	{"upper_conv -mode x abc", "ERROR: unknown mode 'x'"},
	{"upper_conv -mo encode -x 1 abc", "ERROR: unknown option '-x'"},
	{"catch {upper_conv -mode x abc} - o; dict get $o -errorcode",
		"ZOV OPTION VALUE"},
    };
    for (const auto &[script, expected] : cases) {
	EXPECT_EQ(ZovTestEval(interp, script), expected) << script;
    }
    EXPECT_EQ(calls.created, calls.deleted);
    Tcl_DeleteInterp(interp);
}

TEST_F(Framework, WithoutConvertBufProcEveryByteComesSingly)
{
    static Zov_TransformSpec spec = MakeUpperSpec("upper_bytes", false);
    Tcl_Interp *interp = ZovTestInterpWithPackage();
    ASSERT_EQ(Zov_Register(interp, &spec), TCL_OK);
    EXPECT_EQ(ZovTestEval(interp, "upper_bytes abcd"), "ABCD.");
    EXPECT_EQ(calls.convert, 4);
    EXPECT_EQ(calls.convertBuf, 0);
    Tcl_DeleteInterp(interp);
}

TEST_F(Framework, WithoutOptionTableAnyOtherOptionFailsSilently)
{
    static Zov_TransformSpec spec = MakeUpperSpec("upper_noopt", true);
    Tcl_Interp *interp = ZovTestInterpWithPackage();
    ASSERT_EQ(Zov_Register(interp, &spec), TCL_OK);
    EXPECT_EQ(ZovTestEval(interp, "upper_noopt -mode encode x"), "ERROR: ");
    EXPECT_EQ(ZovTestEval(interp, "upper_noopt {}"), ".");
    Tcl_DeleteInterp(interp);
}

// An option table of a transformation without options of its own leaves
// both setters null: any word beyond the generic ones is unknown.
TEST_F(Framework, OptionTableWithoutSettersRefusesOtherWords)
{
    static Zov_OptionProcs options = {
	[](ClientData) -> ClientData { return Tcl_Alloc(8); },
	[](ClientData block, ClientData) { Tcl_Free(static_cast<char *>(block)); },
	[](ClientData, Tcl_Interp *, Zov_GenericOptions *, ClientData) {
	    return TCL_OK;
	},
	nullptr, nullptr,
	[](ClientData, ClientData) { return 1; },
	nullptr,
    };
    static Zov_TransformSpec spec = MakeUpperSpec("upper_nosetters", true);
    spec.options = &options;
    Tcl_Interp *interp = ZovTestInterpWithPackage();
    ASSERT_EQ(Zov_Register(interp, &spec), TCL_OK);
    EXPECT_EQ(ZovTestEval(interp, "upper_nosetters abc"), "ABC.");
    EXPECT_EQ(ZovTestEval(interp, "upper_nosetters -x 1 abc"),
	    "ERROR: unknown option '-x'");
    EXPECT_EQ(ZovTestEval(interp,
	    "catch {upper_nosetters -x 1 abc} - o; dict get $o -errorcode"),
	    "ZOV OPTION UNKNOWN");
    EXPECT_EQ(calls.created, calls.deleted);
    Tcl_DeleteInterp(interp);
}

TEST_F(Framework, DuplicateNameIsRefusedWithoutMessage)
{
    static Zov_TransformSpec spec = MakeUpperSpec("upper_dup", true);
    Tcl_Interp *interp = ZovTestInterpWithPackage();
    ASSERT_EQ(Zov_Register(interp, &spec), TCL_OK);
    Tcl_ResetResult(interp);
    EXPECT_EQ(Zov_Register(interp, &spec), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "");
    // Once the command is gone the name can be registered again.
    ZovTestEval(interp, "rename upper_dup {}");
    EXPECT_EQ(Zov_Register(interp, &spec), TCL_OK);
    EXPECT_EQ(ZovTestEval(interp, "upper_dup q"), "Q.");
    Tcl_DeleteInterp(interp);
}

TEST_F(Framework, RenamedCommandKeepsItsRegistryKey)
{
    static Zov_TransformSpec spec = MakeUpperSpec("upper_ren", true);
    Tcl_Interp *interp = ZovTestInterpWithPackage();
    ASSERT_EQ(Zov_Register(interp, &spec), TCL_OK);
    ZovTestEval(interp, "rename upper_ren other");
    EXPECT_EQ(Zov_Register(interp, &spec), TCL_ERROR);
    EXPECT_EQ(ZovTestEval(interp, "other"), "ERROR: other: wrong # args");
    Tcl_DeleteInterp(interp);
}

// ---- Codec memory --------------------------------------------------------

// A pass-through codec whose control takes blocks of ZovCodecAlloc of
// several sizes, more in all than an immediate run keeps in its frame,
// each filled with its own byte; every procedure checks that none was
// overwritten. "nest" in the data makes the codec run itself once more
// from inside its run, so that two runs' blocks live at once.
constexpr size_t kBlockSizes[] = {16, 200, 700, 3000};
constexpr int kBlocks = sizeof(kBlockSizes) / sizeof(kBlockSizes[0]);

struct MemoryState {
    Zov_WriteProc *write;
    ClientData writeData;
    unsigned char *blocks[kBlocks];
};
bool memoryIntact = true;

void CheckBlocks(MemoryState *s)
{
    for (int i = 0; i < kBlocks; i++) {
	for (size_t k = 0; k < kBlockSizes[i]; k++) {
	    if (s->blocks[i][k] != 'a' + i) {
		memoryIntact = false;
	    }
	}
    }
}

ClientData MemoryCreate(ClientData wcd, Zov_WriteProc *write, ClientData,
	Tcl_Interp *, ClientData)
{
    auto *s = static_cast<MemoryState *>(
	    ZovCodecAlloc(write, wcd, sizeof(MemoryState)));
    s->write = write;
    s->writeData = wcd;
    for (int i = 0; i < kBlocks; i++) {
	s->blocks[i] = static_cast<unsigned char *>(
		ZovCodecAlloc(write, wcd, kBlockSizes[i]));
	for (size_t k = 0; k < kBlockSizes[i]; k++) {
	    memoryIntact = memoryIntact && s->blocks[i][k] == 0;
	}
	memset(s->blocks[i], 'a' + i, kBlockSizes[i]);
    }
    return s;
}
void MemoryDelete(ClientData control, ClientData)
{
    auto *s = static_cast<MemoryState *>(control);
    CheckBlocks(s);
    for (int i = kBlocks - 1; i >= 0; i--) {
	ZovCodecFree(s->blocks[i]);
    }
    ZovCodecFree(s);
}
int MemoryConvertBuf(ClientData control, unsigned char *buf, int len,
	Tcl_Interp *interp, ClientData)
{
    auto *s = static_cast<MemoryState *>(control);
    std::string data(reinterpret_cast<char *>(buf), len);
    if (data.find("nest") != std::string::npos) {
	Tcl_Obj *inner = Tcl_NewStringObj("memory_codec inner", -1);
	Tcl_IncrRefCount(inner);
	int status = Tcl_EvalObjEx(interp, inner, 0);
	Tcl_DecrRefCount(inner);
	if (status != TCL_OK || std::string(Tcl_GetStringResult(interp))
		!= "inner") {
	    memoryIntact = false;
	}
	Tcl_ResetResult(interp);
    }
    CheckBlocks(s);
    return s->write(s->writeData, buf, len, interp);
}
int MemoryConvert(ClientData control, unsigned int c, Tcl_Interp *interp,
	ClientData cd)
{
    unsigned char b = static_cast<unsigned char>(c);
    return MemoryConvertBuf(control, &b, 1, interp, cd);
}
int MemoryFlush(ClientData control, Tcl_Interp *, ClientData)
{
    CheckBlocks(static_cast<MemoryState *>(control));
    return TCL_OK;
}

TEST_F(Framework, CodecMemoryIsZeroedKeptApartAndReleased)
{
    static Zov_TransformSpec spec = {"memory_codec", nullptr, nullptr,
	    {MemoryCreate, MemoryDelete, MemoryConvert, MemoryConvertBuf,
		    MemoryFlush, UpperClear, nullptr},
	    {MemoryCreate, MemoryDelete, MemoryConvert, MemoryConvertBuf,
		    MemoryFlush, UpperClear, nullptr},
	    {1, 1}};
    memoryIntact = true;
    Tcl_Interp *interp = ZovTestInterpWithPackage();
    ASSERT_EQ(Zov_Register(interp, &spec), TCL_OK);
    // Immediate (a small and a large value), nested, to a channel, and
    // attached to one.
    EXPECT_EQ(ZovTestEval(interp, "memory_codec abc"), "abc");
    EXPECT_EQ(ZovTestEval(interp,
	    "string length [memory_codec [string repeat x 70000]]"), "70000");
    EXPECT_EQ(ZovTestEval(interp, "memory_codec nest"), "nest");
    EXPECT_EQ(ZovTestEval(interp, "set f [file tempfile name]\n"
	    "memory_codec -out $f nest\n"
	    "memory_codec -attach $f\n"
	    "puts -nonewline $f xyz\n"
	    "close $f\n"
	    "set f [open $name rb]\n"
	    "set got [read $f]\n"
	    "close $f\n"
	    "file delete $name\n"
	    "set got"), "nestxyz");
    EXPECT_TRUE(memoryIntact);
    Tcl_DeleteInterp(interp);
}

// ---- Option words --------------------------------------------------------

// A word keeps the outcome of its last match with the table it was
// matched against; another table, or a word that has another internal
// form (which is never thrown away for this), is matched afresh.
TEST(MatchWordObj, KeepsTheOutcomePerTableAndLeavesOtherFormsAlone)
{
    static constexpr Zov_Word kFirst[] = {{"-alpha", 2}, {"-beta", 2}};
    static constexpr Zov_Word kSecond[] = {{"-bravo", 3}, {"-beta", 3}};
    Tcl_Interp *interp = ZovTestInterp();
    Tcl_Obj *word = Tcl_NewStringObj("-be", -1);
    Tcl_IncrRefCount(word);
    EXPECT_EQ(ZovMatchWordObj(word, kFirst), 1);
    EXPECT_EQ(ZovMatchWordObj(word, kFirst), 1);
    EXPECT_EQ(ZovMatchWordObj(word, kSecond), 1);
    EXPECT_EQ(ZovMatchWordObj(word, kFirst), 1);
    Tcl_SetStringObj(word, "-b", -1);
    EXPECT_EQ(ZovMatchWordObj(word, kSecond), -1) << "too short for kSecond";
    EXPECT_EQ(ZovMatchWordObj(word, kSecond), -1);
    EXPECT_EQ(ZovMatchWordObj(word, kFirst), 1);
    Tcl_Obj *copy = Tcl_DuplicateObj(word);
    Tcl_IncrRefCount(copy);
    EXPECT_EQ(ZovMatchWordObj(copy, kFirst), 1);
    EXPECT_EQ(ZovMatchWordObj(copy, kSecond), -1);
    Tcl_DecrRefCount(copy);
    Tcl_DecrRefCount(word);

    Tcl_Obj *list = Tcl_NewStringObj("-alpha", -1);
    Tcl_IncrRefCount(list);
    int count = 0;
    ASSERT_EQ(Tcl_ListObjLength(nullptr, list, &count), TCL_OK);
    const Tcl_ObjType *listType = list->typePtr;
    EXPECT_EQ(ZovMatchWordObj(list, kFirst), 0);
    EXPECT_EQ(list->typePtr, listType);
    Tcl_DecrRefCount(list);
    Tcl_DeleteInterp(interp);
}

// ---- Result buffer -------------------------------------------------------

class ResultBuffer : public ::testing::Test {
protected:
    void SetUp() override
    {
	interp_ = ZovTestInterp();
	ZovBufferInit(&buf_);
    }
    void TearDown() override
    {
	ZovBufferRelease(&buf_);
	Tcl_DeleteInterp(interp_);
    }
    void Append(int n, unsigned char value = 'x')
    {
	std::vector<unsigned char> bytes(n, value);
	ZovBufferAppend(&buf_, bytes.data(), n);
    }
    Tcl_Interp *interp_ = nullptr;
    Zov_ResultBuffer buf_;
};

TEST_F(ResultBuffer, GrowsWithSlackOf512)
{
    Append(0);
    EXPECT_EQ(buf_.capacity, 512);
    EXPECT_EQ(ZovBufferSize(&buf_), 0);
    ZovBufferRelease(&buf_);
    Append(10);
    EXPECT_EQ(buf_.capacity, 522);
    Append(600);
    EXPECT_EQ(buf_.capacity, 1634);
    EXPECT_EQ(ZovBufferSize(&buf_), 610);
}

TEST_F(ResultBuffer, TakeMoreThanHeldKeepsStorage)
{
    Append(30);
    unsigned char out[100];
    EXPECT_EQ(ZovBufferTake(&buf_, out, 100), 30);
    EXPECT_EQ(ZovBufferSize(&buf_), 0);
    EXPECT_NE(buf_.data, nullptr);
    EXPECT_EQ(ZovBufferTake(&buf_, out, 100), 0);
}

TEST_F(ResultBuffer, TakeDeliversOldestFirst)
{
    const unsigned char text[] = "abcdef";
    ZovBufferAppend(&buf_, text, 6);
    unsigned char out[4] = {};
    EXPECT_EQ(ZovBufferTake(&buf_, out, 4), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 4), "abcd");
    EXPECT_EQ(ZovBufferTake(&buf_, out, 4), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 2), "ef");
}

TEST_F(ResultBuffer, SkipPastTheEndEmptiesAndKeepsStorage)
{
    Append(30);
    ZovBufferSkip(&buf_, 10);
    EXPECT_EQ(ZovBufferSize(&buf_), 20);
    ZovBufferSkip(&buf_, 31);
    EXPECT_EQ(ZovBufferSize(&buf_), 0);
    EXPECT_NE(buf_.data, nullptr);
    EXPECT_EQ(buf_.start, 0);
}

// Taking from the front moves an offset only; the held bytes move to the
// front when an append needs the room and no more are held than were
// taken, so draining a large queue in small pieces costs what it
// delivers.
TEST_F(ResultBuffer, TakesFromTheFrontWithoutMovingTheRest)
{
    std::vector<unsigned char> bytes(100000);
    for (size_t i = 0; i < bytes.size(); i++) {
	bytes[i] = static_cast<unsigned char>(i * 7);
    }
    ZovBufferAppend(&buf_, bytes.data(), static_cast<int>(bytes.size()));
    unsigned char *storage = buf_.data;
    unsigned char out[100];
    std::vector<unsigned char> drained;
    while (ZovBufferSize(&buf_) > 60000) {
	int n = ZovBufferTake(&buf_, out, 100);
	drained.insert(drained.end(), out, out + n);
    }
    EXPECT_EQ(buf_.start, 40000);
    EXPECT_EQ(buf_.data, storage);
    // More held than taken: growing keeps the offset.
    Append(int(buf_.capacity - buf_.start - buf_.length) + 1, 1);
    EXPECT_EQ(buf_.start, 40000);
    // Drain below what was taken, then an append that needs room
    // moves the rest to the front.
    while (ZovBufferSize(&buf_) > 30000) {
	int n = ZovBufferTake(&buf_, out, 100);
	drained.insert(drained.end(), out, out + n);
    }
    int held = ZovBufferSize(&buf_);
    int room = buf_.capacity - buf_.start - buf_.length;
    storage = buf_.data;
    Append(room, 2);
    EXPECT_EQ(buf_.start, 0);
    EXPECT_EQ(buf_.data, storage) << "the room in front sufficed";
    EXPECT_EQ(ZovBufferSize(&buf_), held + room);
    EXPECT_TRUE(std::equal(drained.begin(), drained.end(), bytes.begin()));
    unsigned char first = 0;
    ZovBufferTake(&buf_, &first, 1);
    EXPECT_EQ(first, bytes[drained.size()]);
}

// A buffer whose bytes would pass what an int counts grows no further:
// the append fails and what it holds stays as it was. (The buffer here
// only claims to hold that much: nothing is read or written.)
TEST(ResultBufferLimit, RefusesToGrowPastTheLargestInt)
{
    unsigned char memory[16];
    Zov_ResultBuffer buf = {memory, INT_MAX - 50, 10, INT_MAX - 100,
	    nullptr, 1};
    int room = -1;
    EXPECT_EQ(ZovBufferReserve(&buf, 131072, &room), nullptr);
    EXPECT_EQ(room, 0);
    EXPECT_EQ(ZovBufferAppend(&buf, memory, 131072), TCL_ERROR);
    EXPECT_EQ(buf.data, memory);
    EXPECT_EQ(buf.start, 10);
    EXPECT_EQ(buf.length, INT_MAX - 100);
    EXPECT_EQ(buf.capacity, INT_MAX - 50);
}

TEST_F(ResultBuffer, PrependUsesTheRoomInFront)
{
    const unsigned char text[] = "abcdef";
    ZovBufferAppend(&buf_, text, 6);
    unsigned char out[4];
    ZovBufferTake(&buf_, out, 4);
    ZovBufferPrepend(&buf_, reinterpret_cast<const unsigned char *>("XY"), 2);
    EXPECT_EQ(buf_.start, 2);
    ZovBufferPrepend(&buf_, reinterpret_cast<const unsigned char *>("123"),
	    3);
    unsigned char all[16];
    int n = ZovBufferTake(&buf_, all, 16);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(all), n), "123XYef");
}

// A buffer in borrowed memory hands out an object of its final size, and
// moves what it holds into an object once it outgrows that memory,
// bytes taken from the front staying taken.
TEST_F(ResultBuffer, BorrowedMemoryIsCopiedOutNeverFreed)
{
    unsigned char memory[8];
    ZovBufferBorrow(&buf_, memory, sizeof(memory));
    ZovBufferAppend(&buf_, reinterpret_cast<const unsigned char *>("abcd"), 4);
    EXPECT_EQ(buf_.data, memory);
    Tcl_Obj *small = ZovBufferToObject(&buf_);
    int length = 0;
    unsigned char *bytes = Tcl_GetByteArrayFromObj(small, &length);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), length), "abcd");
    Tcl_IncrRefCount(small);
    Tcl_DecrRefCount(small);

    ZovBufferBorrow(&buf_, memory, sizeof(memory));
    ZovBufferAppend(&buf_, reinterpret_cast<const unsigned char *>("abcdef"),
	    6);
    unsigned char out[2];
    ZovBufferTake(&buf_, out, 2);
    ZovBufferAppend(&buf_, reinterpret_cast<const unsigned char *>("ghij"), 4);
    EXPECT_NE(buf_.data, memory);
    EXPECT_NE(buf_.storage, nullptr);
    Tcl_Obj *grown = ZovBufferToObject(&buf_);
    bytes = Tcl_GetByteArrayFromObj(grown, &length);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), length),
	    "cdefghij");
    Tcl_IncrRefCount(grown);
    Tcl_DecrRefCount(grown);

    // Released while still borrowed: the memory is only forgotten.
    ZovBufferBorrow(&buf_, memory, sizeof(memory));
    ZovBufferAppend(&buf_, reinterpret_cast<const unsigned char *>("x"), 1);
    ZovBufferRelease(&buf_);
    EXPECT_EQ(buf_.data, nullptr);
    EXPECT_EQ(buf_.borrowed, 0);
}

} // namespace
