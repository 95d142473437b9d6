// compress_test.cpp -- the compressors' codecs driven piece by piece, as an
// attached channel drives them: output that fills the codec's output
// buffer exactly as a piece of input runs out, the size of the pieces handed to
// the write procedure, byte-wise input, resets and a failing sink.
#include "tcl_env.h"
#include "zovInt.h"
#include "../../../framework/channel.h"
#include "../../../compress/compress.h"

#include <gtest/gtest.h>
#include <zlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kPiece = kCompressBuffer;

struct Sink {
    std::string data;
    std::vector<int> pieces;
    int failAfter = -1;		// fail the call with this index
};

int
Collect(ClientData cd, unsigned char *bytes, int count, Tcl_Interp *)
{
    Sink *sink = static_cast<Sink *>(cd);
    if (static_cast<int>(sink->pieces.size()) == sink->failAfter) {
	return TCL_ERROR;
    }
    sink->pieces.push_back(count);
    sink->data.append(reinterpret_cast<char *>(bytes), count);
    return TCL_OK;
}

// One codec of a registered transformation, with its option block.
struct Codec {
    Tcl_Interp *interp;
    const Zov_TransformSpec *spec;
    const Zov_CodecProcs *procs = nullptr;
    ClientData control = nullptr;
    Sink sink;

    Codec(const char *name, std::vector<std::pair<const char *, const char *>> options)
	: interp(ZovTestInterpWithPackage())
    {
	Tcl_HashEntry *h = Tcl_FindHashEntry(ZovGetRegistry(interp)->table, name);
	spec = static_cast<Zov_RegistryEntry *>(Tcl_GetHashValue(h))->spec;
	ClientData block = spec->options->makeProc(nullptr);
	for (auto &[opt, value] : options) {
	    EXPECT_EQ(spec->options->setValueProc(block, interp, opt,
		    Tcl_NewStringObj(value, -1), nullptr), TCL_OK);
	}
	Zov_GenericOptions generic = {};
	EXPECT_EQ(spec->options->validateProc(block, interp, &generic, nullptr),
		TCL_OK);
	procs = spec->options->isEncoderProc(block, nullptr) ? &spec->encoder
		: &spec->decoder;
	control = procs->createProc(&sink, Collect, block, interp, nullptr);
	spec->options->freeProc(block, nullptr);
    }
    ~Codec()
    {
	procs->deleteProc(control, nullptr);
	Tcl_DeleteInterp(interp);
    }
    int Feed(const std::string &bytes)
    {
	std::string copy = bytes;
	return procs->convertBufProc(control,
		reinterpret_cast<unsigned char *>(copy.data()),
		static_cast<int>(copy.size()), interp, nullptr);
    }
    int Flush() { return procs->flushProc(control, interp, nullptr); }
    std::string Result() { return Tcl_GetStringResult(interp); }
};

// A bare deflate block stored as it is (RFC 1951, 3.2.4): output equals
// input, so a piece can be cut to end exactly where the output fills.
std::string
StoredBlock(const std::string &data, bool final)
{
    std::string block;
    unsigned len = static_cast<unsigned>(data.size());
    block += static_cast<char>(final ? 1 : 0);
    block += static_cast<char>(len & 0xFF);
    block += static_cast<char>(len >> 8);
    block += static_cast<char>(~len & 0xFF);
    block += static_cast<char>((~len >> 8) & 0xFF);
    return block + data;
}

// The same for any amount: as many stored blocks as 65535 bytes allow.
std::string
StoredBlocks(const std::string &data, bool final)
{
    std::string blocks;
    size_t at = 0;
    do {
	size_t size = std::min<size_t>(data.size() - at, 65535);
	blocks += StoredBlock(data.substr(at, size),
		final && at + size == data.size());
	at += size;
    } while (at < data.size());
    return blocks;
}

std::string
Pattern(size_t size)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; i++) {
	s[i] = static_cast<char>(i * 7 + (i >> 9));
    }
    return s;
}

std::string
Compress(const char *name, const std::string &data,
	std::vector<std::pair<const char *, const char *>> options = {})
{
    options.push_back({"-mode", "compress"});
    Codec c(name, options);
    EXPECT_EQ(c.Feed(data), TCL_OK) << c.Result();
    EXPECT_EQ(c.Flush(), TCL_OK) << c.Result();
    return c.sink.data;
}

TEST(Zip, OutputFillsTheBufferExactlyAsInputRunsOut)
{
    for (int pieces : {1, 2}) {
	std::string data = Pattern(kPiece * pieces);
	Codec c("zip", {{"-mode", "decompress"}, {"-nowrap", "1"}});
	for (int i = 0; i < pieces; i++) {
	    std::string piece = data.substr(i * kPiece, kPiece);
	    ASSERT_EQ(c.Feed(StoredBlocks(piece, false)), TCL_OK)
		    << c.Result();
	}
	ASSERT_EQ(c.Feed(StoredBlock("", true)), TCL_OK) << c.Result();
	ASSERT_EQ(c.Flush(), TCL_OK) << c.Result();
	EXPECT_EQ(c.sink.data, data);
	EXPECT_EQ(c.sink.pieces, std::vector<int>(pieces, kPiece));
    }
}

TEST(Zip, FullBufferAtTheEndOfInputBeforeTheFlush)
{
    // A stream that stops after a block filling the buffer, without its
    // final block: the flush delivers nothing more and reports the cut.
    Codec c("zip", {{"-mode", "decompress"}, {"-nowrap", "1"}});
    std::string data = Pattern(kPiece);
    ASSERT_EQ(c.Feed(StoredBlocks(data, false)), TCL_OK) << c.Result();
    EXPECT_EQ(c.Flush(), TCL_ERROR);
    EXPECT_EQ(c.Result(),
	    "zlib error (decompressor/flush): no progress was possible");
    EXPECT_EQ(c.sink.data, data);
}

TEST(Zip, PiecesAreFullBuffersButTheLast)
{
    std::string data = Pattern(5 * kPiece + 123);
    std::string packed = Compress("zip", data);
    Codec c("zip", {{"-mode", "decompress"}});
    ASSERT_EQ(c.Feed(packed), TCL_OK);
    ASSERT_EQ(c.Flush(), TCL_OK);
    EXPECT_EQ(c.sink.data, data);
    std::vector<int> expected(5, kPiece);
    expected.push_back(123);
    EXPECT_EQ(c.sink.pieces, expected);
}

TEST(Zip, ByteWiseInputGivesTheSameStream)
{
    std::string data = Pattern(3000);
    Codec c("zip", {{"-mode", "compress"}});
    for (unsigned char b : data) {
	ASSERT_EQ(c.procs->convertProc(c.control, b, c.interp, nullptr), TCL_OK);
    }
    ASSERT_EQ(c.Flush(), TCL_OK);
    EXPECT_EQ(c.sink.data, Compress("zip", data));

    std::string packed = c.sink.data;
    Codec d("zip", {{"-mode", "decompress"}});
    for (unsigned char b : packed + "trailing") {
	ASSERT_EQ(d.procs->convertProc(d.control, b, d.interp, nullptr), TCL_OK);
    }
    ASSERT_EQ(d.Flush(), TCL_OK);
    EXPECT_EQ(d.sink.data, data);
}

TEST(Zip, ClearStartsANewStream)
{
    Codec c("zip", {{"-mode", "compress"}});
    ASSERT_EQ(c.Feed("discarded"), TCL_OK);
    c.procs->clearProc(c.control, nullptr);
    c.sink = Sink();
    ASSERT_EQ(c.Feed("kept"), TCL_OK);
    ASSERT_EQ(c.Flush(), TCL_OK);
    EXPECT_EQ(c.sink.data, Compress("zip", "kept"));

    // A decoder past its stream's end takes a new stream after the reset.
    Codec d("zip", {{"-mode", "decompress"}});
    ASSERT_EQ(d.Feed(Compress("zip", "one")), TCL_OK);
    d.procs->clearProc(d.control, nullptr);
    ASSERT_EQ(d.Feed(Compress("zip", "two")), TCL_OK);
    ASSERT_EQ(d.Flush(), TCL_OK);
    EXPECT_EQ(d.sink.data, "onetwo");
}

TEST(Compress, FailingSinkStopsAtOnce)
{
    for (const char *name : {"zip", "bz2", "zstd", "xz"}) {
	std::string packed = Compress(name, Pattern(4 * kPiece));
	Codec c(name, {{"-mode", "decompress"}});
	c.sink.failAfter = 1;
	EXPECT_EQ(c.Feed(packed), TCL_ERROR) << name;
	EXPECT_EQ(c.sink.pieces.size(), 1u) << name;
    }
}

TEST(Steps, ByteWiseInputGivesTheSameData)
{
    // Frames and streams handed over one byte at a time, in both
    // directions, with a second frame or stream behind the first.
    std::string data = Pattern(5000);
    for (const char *name : {"zstd", "xz"}) {
	Codec c(name, {{"-mode", "compress"}});
	for (unsigned char b : data) {
	    ASSERT_EQ(c.procs->convertProc(c.control, b, c.interp, nullptr),
		    TCL_OK) << name;
	}
	ASSERT_EQ(c.Flush(), TCL_OK) << name;
	Codec d(name, {{"-mode", "decompress"}});
	for (unsigned char b : c.sink.data + c.sink.data) {
	    ASSERT_EQ(d.procs->convertProc(d.control, b, d.interp, nullptr),
		    TCL_OK) << name << ": " << d.Result();
	}
	ASSERT_EQ(d.Flush(), TCL_OK) << name << ": " << d.Result();
	EXPECT_EQ(d.sink.data, data + data) << name;
    }
}

TEST(Steps, ZstdDecoderWithAndWithoutItsOwnAllocator)
{
    // A small frame, then one whose window the decoder must allocate
    // anew (larger), in pieces; the same where the library has no
    // decoder with an allocator of the caller's own.
    std::string small = Pattern(3000), large = Pattern(3 << 20);
    std::string frames = Compress("zstd", small) + Compress("zstd", large);
    void *placed = zstdf[ZOV_ZSTD_CREATE_DCTX_ADVANCED];
    ASSERT_NE(placed, nullptr);
    for (void *slot : {placed, static_cast<void *>(nullptr)}) {
	zstdf[ZOV_ZSTD_CREATE_DCTX_ADVANCED] = slot;
	Codec d("zstd", {{"-mode", "decompress"}});
	for (size_t at = 0; at < frames.size(); at += 4096) {
	    ASSERT_EQ(d.Feed(frames.substr(at, 4096)), TCL_OK) << d.Result();
	}
	ASSERT_EQ(d.Flush(), TCL_OK) << d.Result();
	EXPECT_TRUE(d.sink.data == small + large) << (slot ? "own" : "library's");
    }
    zstdf[ZOV_ZSTD_CREATE_DCTX_ADVANCED] = placed;
}

TEST(Steps, InputAfterTheEncoderEndedIsDropped)
{
    for (const char *name : {"zstd", "xz"}) {
	Codec c(name, {{"-mode", "compress"}});
	ASSERT_EQ(c.Feed("kept"), TCL_OK);
	ASSERT_EQ(c.Flush(), TCL_OK);
	ASSERT_EQ(c.Feed("dropped"), TCL_OK);
	ASSERT_EQ(c.Flush(), TCL_OK);
	EXPECT_EQ(c.sink.data, Compress(name, "kept")) << name;
    }
}

TEST(Steps, ClearStartsANewStream)
{
    for (const char *name : {"zstd", "xz"}) {
	Codec c(name, {{"-mode", "compress"}});
	ASSERT_EQ(c.Feed("discarded"), TCL_OK);
	c.procs->clearProc(c.control, nullptr);
	c.sink = Sink();
	ASSERT_EQ(c.Feed("kept"), TCL_OK);
	ASSERT_EQ(c.Flush(), TCL_OK);
	EXPECT_EQ(c.sink.data, Compress(name, "kept")) << name;

	// A decoder in the middle of a frame takes a new one after the reset.
	std::string one = Compress(name, "one");
	Codec d(name, {{"-mode", "decompress"}});
	ASSERT_EQ(d.Feed(one.substr(0, 8)), TCL_OK) << name;
	d.procs->clearProc(d.control, nullptr);
	ASSERT_EQ(d.Feed(Compress(name, "two")), TCL_OK) << name;
	ASSERT_EQ(d.Flush(), TCL_OK) << name << ": " << d.Result();
	EXPECT_EQ(d.sink.data, "two") << name;
    }
}

TEST(Bz2, EndOfStreamExactlyAtAPieceBoundary)
{
    // One piece of output ends the stream: the call after it would be a
    // sequence error, so none is made.
    for (size_t size : {size_t(kPiece), size_t(2 * kPiece)}) {
	std::string data(size, 'q');
	std::string packed = Compress("bz2", data);
	Codec c("bz2", {{"-mode", "decompress"}});
	ASSERT_EQ(c.Feed(packed), TCL_OK) << c.Result();
	ASSERT_EQ(c.Flush(), TCL_OK) << c.Result();
	EXPECT_EQ(c.sink.data, data);
    }
}

TEST(Bz2, SignatureOfTheNextStreamSplitAcrossPieces)
{
    std::string a = Compress("bz2", "first ");
    std::string b = Compress("bz2", "second");
    std::string all = a + b + "tail";
    for (size_t cut = a.size() - 1; cut <= a.size() + 5; cut++) {
	Codec c("bz2", {{"-mode", "decompress"}});
	ASSERT_EQ(c.Feed(all.substr(0, cut)), TCL_OK) << cut;
	ASSERT_EQ(c.Feed(all.substr(cut)), TCL_OK) << cut;
	ASSERT_EQ(c.Flush(), TCL_OK) << cut;
	EXPECT_EQ(c.sink.data, "first second") << cut;
    }
}

// The sum straight from its definition (RFC 1950), byte by byte.
uint32_t
AdlerByDefinition(uint32_t adler, const unsigned char *bytes, size_t length)
{
    uint32_t s1 = adler & 0xffff, s2 = adler >> 16;
    for (size_t i = 0; i < length; i++) {
	s1 = (s1 + bytes[i]) % 65521;
	s2 = (s2 + s1) % 65521;
    }
    return s2 << 16 | s1;
}

TEST(Adler32, AgreesWithTheDefinition)
{
    // Lengths around a step of 32 bytes and around a reduction (5552),
    // unaligned starts, all-ones bytes (the largest lane sums) and
    // starting sums just below the modulus.
    Tcl_Interp *interp = ZovTestInterpWithPackage();
    ASSERT_EQ(ZovLoadZlib(interp), TCL_OK);
    std::vector<unsigned char> random(40000), ones(40000, 0xff);
    unsigned int seed = 5;
    for (auto &b : random) {
	seed = seed * 1103515245 + 12345;
	b = static_cast<unsigned char>(seed >> 16);
    }
    for (const auto *data : {&random, &ones}) {
	for (size_t length : {0, 1, 31, 32, 33, 63, 64, 65, 5520, 5551, 5552,
		5553, 11104, 11137, 39990}) {
	    for (size_t offset : {0, 1, 7}) {
		for (uint32_t start : {1u, 65520u << 16 | 65520u, 12345u}) {
		    const unsigned char *bytes = data->data() + offset;
		    EXPECT_EQ(ZovAdler32(start, bytes, length),
			    AdlerByDefinition(start, bytes, length))
			    << length << " " << offset << " " << start;
		}
	    }
	}
    }
}

} // namespace

namespace {

// The read buffer of the transformation attached to the named channel.
int
Buffered(Tcl_Interp *interp, const char *name)
{
    Tcl_Channel chan = Tcl_GetChannel(interp, name, nullptr);
    auto *state = static_cast<Zov_ChannelState *>(
	    Tcl_GetChannelInstanceData(Tcl_GetTopChannel(chan)));
    return ZovBufferSize(&state->readBuffer);
}

// Reads an attached decompressor to its end in 1 MiB reads, the channel
// buffer as large, and returns the most its read buffer held.
int
MostBuffered(Tcl_Interp *interp, const std::string &path, const char *cmd,
	Tcl_WideInt *total)
{
    std::string name = ZovTestEval(interp, "set f [open " + path + " rb]; "
	    "fconfigure $f -buffersize 1048576; " + cmd + " -attach $f; set f");
    int most = 0;
    *total = 0;
    for (;;) {
	std::string got = ZovTestEval(interp, "string length [read $f 1048576]");
	int n = std::stoi(got);
	if (n == 0) {
	    break;
	}
	*total += n;
	most = std::max(most, Buffered(interp, name.c_str()));
    }
    ZovTestEval(interp, "close $f");
    return most;
}

// Named after the process: several builds may run their suites at once.
std::string
TempPath(const char *name)
{
    return std::string(testing::TempDir()) + std::to_string(getpid()) + "-"
	    + name;
}

TEST(Attached, ZipBombStreamsInBoundedPieces)
{
    Tcl_Interp *interp = ZovTestInterpWithPackage();
    std::string path = TempPath("zov-bomb.z");
    // 64 MiB of zeros deflate to about 64 KiB.
    ZovTestEval(interp, "set f [open " + path + " wb]; zip -level 9 -attach $f; "
	    "set z [string repeat \\0 1048576]; "
	    "for {set i 0} {$i < 64} {incr i} {puts -nonewline $f $z}; close $f");
    Tcl_WideInt total = 0;
    int most = MostBuffered(interp, path, "zip", &total);
    EXPECT_EQ(total, Tcl_WideInt(64) << 20);
    EXPECT_LE(most, 3 << 20);
    remove(path.c_str());
    Tcl_DeleteInterp(interp);
}

TEST(Attached, ZstdAndXzBombsStreamInBoundedPieces)
{
    // 64 MiB of zeros pack into a few kilobytes; the reads never hold
    // much more than a piece or two of it.
    for (const char *name : {"zstd", "xz"}) {
	Tcl_Interp *interp = ZovTestInterpWithPackage();
	std::string path = TempPath("zov-bomb.bin");
	EXPECT_EQ(ZovTestEval(interp, std::string("set f [open ") + path
		+ " wb]; " + name + " -level 1 -attach $f; "
		"set z [string repeat \\0 1048576]; "
		"for {set i 0} {$i < 64} {incr i} {puts -nonewline $f $z}; "
		"close $f"), "") << name;
	EXPECT_LT(std::stoi(ZovTestEval(interp, "file size " + path)), 50000)
		<< name;
	Tcl_WideInt total = 0;
	int most = MostBuffered(interp, path, name, &total);
	EXPECT_EQ(total, Tcl_WideInt(64) << 20) << name;
	EXPECT_LE(most, 3 << 20) << name;
	remove(path.c_str());
	Tcl_DeleteInterp(interp);
    }
}

TEST(Attached, Bz2BombStreamsInBoundedPieces)
{
    Tcl_Interp *interp = ZovTestInterpWithPackage();
    std::string path = TempPath("zov-bomb.bz2");
    // Eight streams of 8 MiB of zeros each, about 50 bytes apiece: the
    // decoder cannot stop inside one, but holds no more than about one.
    ZovTestEval(interp, "set s [bz2 -mode compress [string repeat \\0 8388608]]; "
	    "set f [open " + path + " wb]; puts -nonewline $f [string repeat $s 8]; "
	    "close $f");
    Tcl_WideInt total = 0;
    int most = MostBuffered(interp, path, "bz2", &total);
    EXPECT_EQ(total, Tcl_WideInt(64) << 20);
    EXPECT_LE(most, 17 << 20);
    remove(path.c_str());
    Tcl_DeleteInterp(interp);
}

// ---------------------------------------------------------------------------
// -threads: the block engine.

constexpr size_t kDeflateBlock = 128 * 1024;

// deflate as bound, and a stand-in that fails the first call on every
// block whose input begins with 'F' and runs deflate for the others.
void *gRealDeflate;

int
DeflateFailingOnF(z_stream *stream, int flush)
{
    if (stream->avail_in == kDeflateBlock && stream->next_in[0] == 'F') {
	return Z_MEM_ERROR;
    }
    return reinterpret_cast<decltype(&deflate)>(gRealDeflate)(stream, flush);
}

// Swaps zf's deflate for the failing stand-in while it lives. The engine
// copies the slot when a codec is made, so only codecs made meanwhile fail.
struct FailingDeflate {
    FailingDeflate()
    {
	gRealDeflate = zf[ZOV_ZF_DEFLATE];
	zf[ZOV_ZF_DEFLATE] = reinterpret_cast<void *>(DeflateFailingOnF);
    }
    ~FailingDeflate() { zf[ZOV_ZF_DEFLATE] = gRealDeflate; }
};

// Bytes that do not compress (xorshift), none of them 'F'.
std::string
Noise(size_t size, uint32_t seed)
{
    std::string s(size, '\0');
    uint32_t x = seed | 1;
    for (size_t i = 0; i < size; i++) {
	x ^= x << 13;
	x ^= x >> 17;
	x ^= x << 5;
	s[i] = static_cast<char>(x >> 24);
	if (s[i] == 'F') {
	    s[i] = 'G';
	}
    }
    return s;
}

// Pattern blocks, the block numbered `failing` beginning with 'F'.
std::string
BlocksWithFailure(int blocks, int failing)
{
    std::string data = Pattern(blocks * kDeflateBlock);
    std::replace(data.begin(), data.end(), 'F', 'G');
    if (failing >= 0) {
	data[failing * kDeflateBlock] = 'F';
    }
    return data;
}

TEST(Threads, AFailingBlockFailsTheStreamWithTheLibrarysMessage)
{
    std::string good = Compress("zip", BlocksWithFailure(12, -1),
	    {{"-threads", "4"}});
    FailingDeflate failing;
    Codec c("zip", {{"-mode", "compress"}, {"-threads", "4"}});
    int fed = c.Feed(BlocksWithFailure(12, 5));
    int status = fed == TCL_OK ? c.Flush() : fed;
    EXPECT_EQ(status, TCL_ERROR);
    EXPECT_EQ(c.Result(), "zlib error (compressor): not enough memory available");
    // What was written is the start of the stream: the blocks before.
    EXPECT_GT(c.sink.data.size(), 2u);
    EXPECT_LT(c.sink.data.size(), good.size() / 2);
    EXPECT_EQ(good.compare(0, c.sink.data.size(), c.sink.data), 0);
    // The stream stays failed.
    EXPECT_EQ(c.Feed("more"), TCL_ERROR);
    EXPECT_EQ(c.Flush(), TCL_ERROR);
}

TEST(Threads, AFailingBlockFailsAnAttachedWriter)
{
    Tcl_Interp *interp = ZovTestInterpWithPackage();
    std::string path = TempPath("zov-failing.z");
    Tcl_SetVar2Ex(interp, "data", nullptr, Tcl_NewByteArrayObj(
	    reinterpret_cast<const unsigned char *>(
	    BlocksWithFailure(12, 3).data()), 12 * kDeflateBlock), 0);
    {
	FailingDeflate failing;
	ZovTestEval(interp, "set f [open " + path + " wb]; "
		"zip -mode compress -threads 3 -attach $f");
    }
    std::string result = ZovTestEval(interp, "list [catch {"
	    "puts -nonewline $f $data; flush $f}] [catch {close $f}]");
    EXPECT_NE(result, "0 0");
    EXPECT_EQ(ZovTestEval(interp, "file channels file*"), "");
    remove(path.c_str());
    Tcl_DeleteInterp(interp);
}

TEST(Threads, AFailingSinkStopsTheStreamWhileWorkersAreBusy)
{
    Codec c("zip", {{"-mode", "compress"}, {"-threads", "8"}});
    c.sink.failAfter = 3;
    EXPECT_EQ(c.Feed(Noise(40 * kDeflateBlock, 7)), TCL_ERROR);
    EXPECT_EQ(c.sink.pieces.size(), 3u);
    EXPECT_EQ(c.Feed("more"), TCL_ERROR);
    EXPECT_EQ(c.Flush(), TCL_ERROR);
    // Deleting the codec (in the destructor) joins the busy workers.
}

TEST(Threads, TheBlocksInFlightStayBounded)
{
    // Blocks that do not compress: each writes about its own size.
    Codec c("zip", {{"-mode", "compress"}, {"-level", "1"}, {"-threads", "2"}});
    for (int i = 0; i < 50; i++) {
	ASSERT_EQ(c.Feed(Noise(kDeflateBlock, i)), TCL_OK);
	// Two threads keep at most four blocks back.
	EXPECT_GE(c.sink.data.size() + 4 * (kDeflateBlock + kDeflateBlock / 16),
		(i + 1) * kDeflateBlock) << "after block " << i;
    }
    EXPECT_EQ(c.Flush(), TCL_OK);
}

TEST(Threads, ClearDropsTheBlocksInFlight)
{
    std::string data = BlocksWithFailure(6, -1);
    Codec c("zip", {{"-mode", "compress"}, {"-threads", "4"}});
    ASSERT_EQ(c.Feed(data), TCL_OK);
    c.procs->clearProc(c.control, nullptr);
    c.sink.data.clear();
    ASSERT_EQ(c.Feed(data), TCL_OK);
    ASSERT_EQ(c.Flush(), TCL_OK);
    EXPECT_EQ(c.sink.data, Compress("zip", data, {{"-threads", "4"}}));
}

} // namespace
