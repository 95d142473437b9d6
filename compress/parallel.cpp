/*
 * parallel.cpp --
 *
 *	Compression on several threads for zip and bz2. The input is cut
 *	into blocks of a fixed size; worker threads compress the blocks
 *	side by side and the thread that owns the codec writes their output
 *	in the order of the input, so whatever has been written is always
 *	the beginning of a valid stream.
 *
 *	deflate: each block is compressed as bare deflate data with the
 *	32 KiB of input before it as its dictionary and ends on a byte
 *	boundary (a sync flush), the last one with the final block; joined,
 *	they are one deflate stream, framed as zlib data or left bare, with
 *	the blocks' checksums combined into the trailer.
 *
 *	bzip2: each block becomes a complete stream of its own; decoders
 *	read concatenated streams as one.
 *
 *	The workers touch neither the interpreter nor Tcl's allocator: they
 *	see only their jobs and the library entry points copied into the
 *	engine when it was made. Everything else (the write procedure,
 *	error messages, the checksum of the whole) happens on the owner's
 *	thread inside the codec's procedures. Workers start as blocks fill
 *	up; while none runs (the data fits in one block, or no thread could
 *	be started) the owner compresses the blocks itself when it waits.
 *	Otherwise it only feeds and writes: a thread that compresses
 *	cannot hand out the next block meanwhile, and the workers would
 *	wait for it.
 */

#include "compress.h"

#include <bzlib.h>
#include <sched.h>
#include <zlib.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

/* Above this many threads, more cannot be told apart from waiting. */
constexpr int kMaxThreads = 256;

/* Jobs each thread may have in flight: one compressing, one waiting. */
constexpr int kJobsPerThread = 2;

constexpr char kNoMemory[] = "not enough memory available";

/* The library entry points a block compressor calls, copied at creation. */
struct LibraryCalls {
    decltype(&::deflateInit2_) deflateInit2_;
    decltype(&::deflateReset) deflateReset;
    decltype(&::deflateSetDictionary) deflateSetDictionary;
    decltype(&::deflate) deflate;
    decltype(&::deflateEnd) deflateEnd;
    decltype(&::adler32) adler32;
    decltype(&::crc32) crc32;
    uLong (*adler32Combine)(uLong, uLong, z_off_t);
    uLong (*crc32Combine)(uLong, uLong, z_off_t);
    decltype(&::BZ2_bzCompressInit) bzCompressInit;
    decltype(&::BZ2_bzCompress) bzCompress;
    decltype(&::BZ2_bzCompressEnd) bzCompressEnd;
};

/* One block: its input (after `history` bytes of the input before it). */
struct Job {
    Bytes input;
    size_t history;
    bool last;
    Bytes output;
    uint32_t check;		/* deflate: Adler-32 of the block's bytes */
    const char *error;		/* the library's complaint, or null */
    bool done;			/* written by the thread that compressed it */
};

/* What one compressing thread keeps between blocks. */
struct WorkerState {
    bool ready;
    z_stream stream;
};

struct Engine;

/*
 * One compressed format. `compress` runs on any thread, touching only
 * the job, the worker state and the engine's constant fields; the
 * others run on the owner's thread.
 */
struct BlockFormat {
    const char *library;	/* for messages: "zlib", "bz2lib" */
    size_t (*blockSize)(const Engine &engine);
    /*
     * How many of `count` bytes the block being filled takes; sets
     * `full` when the block ends after them, and then `carry` to the
     * number of its last bytes that belong to the next block instead.
     */
    size_t (*fit)(Engine *engine, const unsigned char *bytes, size_t count,
	    bool *full, size_t *carry);
    size_t history;		/* input bytes a block sees before its own */
    bool emptyLastBlock;	/* the stream needs a last block, even empty */
    void (*compress)(const Engine &engine, WorkerState *worker, Job *job);
    void (*release)(const Engine &engine, WorkerState *worker);
    Bytes (*header)(const Engine &engine);
    Bytes (*trailer)(const Engine &engine);
};

/*
 * Where the stream stands, as seen from the owner's thread.
 */
enum class Mode {
    kStarting,			/* nothing written yet: the header is due */
    kRunning,			/* the header is out, blocks follow it */
    kEnded,			/* the trailer is out; input is dropped */
    kFailed			/* a block or a write failed; all calls fail */
};

struct Engine {
    /* Fixed at creation; read by the workers. */
    const BlockFormat *format;
    LibraryCalls calls;
    int level;
    int framing;		/* deflate: kFormatZlib, kFormatRaw or kFormatGzip */

    /* The owner's side. */
    Zov_WriteProc *writeProc;
    ClientData writeClientData;
    size_t blockSize;
    int workersWanted;
    size_t jobsInFlight;	/* most jobs submitted and not written */
    Mode mode;
    Job *filling;		/* the block the input goes into */
    std::vector<Job *> spare;
    WorkerState owner;		/* for the blocks the owner compresses */
    uint32_t check;		/* checksum of what was written */
    int runByte;		/* bzip2: the byte of the current run, or -1 */
    size_t runLength;
    size_t blockBytes;		/* bzip2: the block's size after run coding */
    uint64_t length;		/* input bytes written so far */
    const char *failure;	/* what made the stream fail */

    /* Shared with the workers, under `lock`. */
    std::mutex lock;
    std::condition_variable workReady;
    std::condition_variable jobDone;
    std::deque<Job *> queue;	/* submitted, not taken yet */
    std::deque<Job *> inOrder;	/* submitted, not written yet */
    bool stopping;
    std::vector<std::thread> workers;
};

/* The processors this process may run on. */
int
ProcessorCount()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
	int count = CPU_COUNT(&set);
	if (count > 0) {
	    return count;
	}
    }
    unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? static_cast<int>(count) : 1;
}

/* ------------------------------------------------------------------ */
/* deflate blocks */

/* The operating system gzip's header names: Unix. */
constexpr unsigned char kGzipUnix = 3;

constexpr int kWindowBits = 15;
constexpr int kMemLevel = 9;
constexpr size_t kDeflateBlock = 128 * 1024;
constexpr size_t kDeflateWindow = 32 * 1024;

size_t
DeflateBlockSize(const Engine &)
{
    return kDeflateBlock;
}

size_t
DeflateFit(Engine *engine, const unsigned char *, size_t count, bool *full,
	size_t *carry)
{
    const Job *job = engine->filling;
    size_t room = engine->blockSize - (job->input.size() - job->history);
    *full = count >= room;
    *carry = 0;
    return *full ? room : count;
}

/*
 * Runs deflate over what the stream points at with one flush mode until
 * that is done, growing the output as needed. Returns zlib's code.
 */
int
DeflateInto(const Engine &engine, z_stream *stream, Bytes *out, int flush)
{
    size_t used = 0;
    for (;;) {
	if (out->size() - used < 64) {
	    out->resize(out->size() + out->size() / 2 + 4096);
	}
	stream->next_out = out->data() + used;
	stream->avail_out = static_cast<uInt>(out->size() - used);
	int code = engine.calls.deflate(stream, flush);
	used = out->size() - stream->avail_out;
	if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) {
	    return code;
	}
	if (stream->avail_out == 0) {
	    continue;
	}
	/* Room left over: a flush is complete, a finish must have ended. */
	out->resize(used);
	if (flush == Z_FINISH && code != Z_STREAM_END) {
	    return Z_STREAM_ERROR;
	}
	return Z_OK;
    }
}

void
DeflateCompress(const Engine &engine, WorkerState *worker, Job *job)
{
    z_stream *stream = &worker->stream;
    int code;

    if (!worker->ready) {
	*stream = z_stream();
	code = engine.calls.deflateInit2_(stream, engine.level, Z_DEFLATED,
		-kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY, ZLIB_VERSION,
		static_cast<int>(sizeof(z_stream)));
	if (code != Z_OK) {
	    job->error = code == Z_MEM_ERROR ? kNoMemory
		    : "cannot start the compressor";
	    return;
	}
	worker->ready = true;
    } else {
	engine.calls.deflateReset(stream);
    }

    unsigned char *bytes = job->input.data() + job->history;
    size_t count = job->input.size() - job->history;
    if (job->history > 0) {
	engine.calls.deflateSetDictionary(stream, job->input.data(),
		static_cast<uInt>(job->history));
    }
    job->check = static_cast<uint32_t>(engine.framing == kFormatGzip
	    ? engine.calls.crc32(0, bytes, static_cast<uInt>(count))
	    : engine.calls.adler32(1, bytes, static_cast<uInt>(count)));
    stream->next_in = bytes;
    stream->avail_in = static_cast<uInt>(count);
    job->output.resize(count + count / 64 + 256);
    code = DeflateInto(engine, stream, &job->output,
	    job->last ? Z_FINISH : Z_SYNC_FLUSH);
    if (code != Z_OK) {
	job->error = stream->msg != nullptr ? stream->msg
		: code == Z_MEM_ERROR ? kNoMemory : "compression failed";
    }
}

void
DeflateRelease(const Engine &engine, WorkerState *worker)
{
    if (worker->ready) {
	engine.calls.deflateEnd(&worker->stream);
	worker->ready = false;
    }
}

/* The bytes deflateInit2 would write for this level and format. */
Bytes
DeflateHeader(const Engine &engine)
{
    int level = engine.level == Z_DEFAULT_COMPRESSION ? 6 : engine.level;
    if (engine.framing == kFormatGzip) {
	/* No name, no time; the extra flags tell the fastest and smallest. */
	unsigned char extra = level == 9 ? 2 : level < 2 ? 4 : 0;
	return Bytes{0x1f, 0x8b, 8, 0, 0, 0, 0, 0, extra, kGzipUnix};
    }
    if (engine.framing != kFormatZlib) {
	return Bytes();
    }
    unsigned flevel = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned header = (0x78u << 8) | (flevel << 6);
    header += 31 - header % 31;
    return Bytes{static_cast<unsigned char>(header >> 8),
	    static_cast<unsigned char>(header & 0xff)};
}

Bytes
DeflateTrailer(const Engine &engine)
{
    uint32_t sum = engine.check;
    if (engine.framing == kFormatGzip) {
	/* The CRC-32 and the length modulo 2^32, least significant first. */
	uint32_t length = static_cast<uint32_t>(engine.length);
	return Bytes{static_cast<unsigned char>(sum),
		static_cast<unsigned char>(sum >> 8),
		static_cast<unsigned char>(sum >> 16),
		static_cast<unsigned char>(sum >> 24),
		static_cast<unsigned char>(length),
		static_cast<unsigned char>(length >> 8),
		static_cast<unsigned char>(length >> 16),
		static_cast<unsigned char>(length >> 24)};
    }
    if (engine.framing != kFormatZlib) {
	return Bytes();
    }
    return Bytes{static_cast<unsigned char>(sum >> 24),
	    static_cast<unsigned char>(sum >> 16),
	    static_cast<unsigned char>(sum >> 8),
	    static_cast<unsigned char>(sum)};
}

/* ------------------------------------------------------------------ */
/* bzip2 blocks */

constexpr int kBzipVerbosity = 0;
constexpr int kBzipWorkFactor = 0;
constexpr size_t kBzipInputFactor = 4;

/*
 * bzip2 fills a block with this many bytes (after its run-length step)
 * at a level: input of that size rarely spills into a second block.
 */
size_t
BzipBlockSize(const Engine &engine)
{
    return static_cast<size_t>(engine.level) * 100000 - 19;
}

/*
 * bzip2 counts a block's size after its first step, which turns every
 * run of 4 to 255 equal bytes into 5 bytes; a run is counted once it
 * ends, and the block is full when the count reaches its size. The run
 * still open then goes to the next block. Counting the same way cuts the
 * input where the one-stream compressor ends its blocks, so the streams
 * hold what its blocks hold. Runs could make a block take 50 times its
 * size in input; to keep the memory in flight bounded a block takes at
 * most kBzipInputFactor times its size.
 */
size_t
BzipFit(Engine *engine, const unsigned char *bytes, size_t count, bool *full,
	size_t *carry)
{
    size_t blockBytes = engine->blockBytes;
    size_t runLength = engine->runLength;
    int runByte = engine->runByte;
    size_t taken = engine->filling->input.size();
    size_t most = kBzipInputFactor * engine->blockSize;
    size_t i;

    *full = count >= most - taken;
    if (*full) {
	count = most - taken;
    }
    for (i = 0; i < count && blockBytes < engine->blockSize; i++) {
	if (bytes[i] != runByte || runLength == 255) {
	    blockBytes += runLength < 4 ? runLength : 5;
	    runByte = bytes[i];
	    runLength = 1;
	} else {
	    runLength++;
	}
    }
    if (blockBytes >= engine->blockSize) {
	*full = true;
    }
    *carry = runLength;
    engine->blockBytes = *full ? 0 : blockBytes;
    engine->runLength = runLength;
    engine->runByte = runByte;
    return i;
}

void
BzipCompress(const Engine &engine, WorkerState *, Job *job)
{
    bz_stream stream = bz_stream();
    int code = engine.calls.bzCompressInit(&stream, engine.level,
	    kBzipVerbosity, kBzipWorkFactor);
    if (code != BZ_OK) {
	job->error = code == BZ_MEM_ERROR ? kNoMemory
		: "cannot start the compressor";
	return;
    }
    size_t count = job->input.size() - job->history;
    stream.next_in = reinterpret_cast<char *>(job->input.data() + job->history);
    stream.avail_in = static_cast<unsigned>(count);
    job->output.resize(count + count / 64 + 1024);
    size_t used = 0;
    for (;;) {
	if (job->output.size() - used < 64) {
	    job->output.resize(job->output.size() * 3 / 2);
	}
	stream.next_out = reinterpret_cast<char *>(job->output.data() + used);
	stream.avail_out = static_cast<unsigned>(job->output.size() - used);
	code = engine.calls.bzCompress(&stream, BZ_FINISH);
	used = job->output.size() - stream.avail_out;
	if (code == BZ_STREAM_END) {
	    break;
	}
	if (code != BZ_FINISH_OK) {
	    job->error = "compression failed";
	    break;
	}
    }
    job->output.resize(used);
    engine.calls.bzCompressEnd(&stream);
}

void
BzipRelease(const Engine &, WorkerState *)
{
}

Bytes
NoBytes(const Engine &)
{
    return Bytes();
}

const BlockFormat kDeflateFormat = {
    "zlib", DeflateBlockSize, DeflateFit, kDeflateWindow, true,
    DeflateCompress, DeflateRelease, DeflateHeader, DeflateTrailer,
};

const BlockFormat kBzipFormat = {
    "bz2lib", BzipBlockSize, BzipFit, 0, false,
    BzipCompress, BzipRelease, NoBytes, NoBytes,
};

/* ------------------------------------------------------------------ */
/* The engine */

/* Compresses one job; never throws. */
void
RunJob(const Engine &engine, WorkerState *worker, Job *job)
{
    try {
	engine.format->compress(engine, worker, job);
    } catch (const std::bad_alloc &) {
	job->error = kNoMemory;
    }
}

void
WorkerMain(Engine *engine)
{
    WorkerState worker = WorkerState();
    std::unique_lock<std::mutex> hold(engine->lock);

    for (;;) {
	engine->workReady.wait(hold, [engine] {
	    return engine->stopping || !engine->queue.empty();
	});
	if (engine->stopping) {
	    break;
	}
	Job *job = engine->queue.front();
	engine->queue.pop_front();
	hold.unlock();
	RunJob(*engine, &worker, job);
	hold.lock();
	job->done = true;
	engine->jobDone.notify_one();
    }
    hold.unlock();
    engine->format->release(*engine, &worker);
}

Job *
TakeJob(Engine *engine)
{
    Job *job;
    if (!engine->spare.empty()) {
	job = engine->spare.back();
	engine->spare.pop_back();
    } else {
	job = new Job();
	job->input.reserve(engine->format->history + engine->blockSize);
    }
    job->input.clear();
    job->history = 0;
    job->last = false;
    job->error = nullptr;
    job->done = false;
    return job;
}

void
GiveBack(Engine *engine, Job *job)
{
    engine->spare.push_back(job);
}

/*
 * Queues a filled job and, while fewer workers run than wanted, starts
 * one. A thread that cannot be started is no failure: the owner does
 * the work while it waits.
 */
void
Submit(Engine *engine, Job *job, bool mayStart)
{
    {
	std::lock_guard<std::mutex> hold(engine->lock);
	engine->queue.push_back(job);
	engine->inOrder.push_back(job);
    }
    engine->workReady.notify_one();
    if (mayStart
	    && engine->workers.size() < static_cast<size_t>(engine->workersWanted)) {
	try {
	    engine->workers.emplace_back(WorkerMain, engine);
	} catch (const std::system_error &) {
	    engine->workersWanted = static_cast<int>(engine->workers.size());
	}
    }
}

/*
 * Waits until the oldest submitted job is compressed, compressing
 * queued jobs on this thread meanwhile when no worker runs. With `wait`
 * false only reports whether it is done.
 */
bool
FrontDone(Engine *engine, bool wait)
{
    std::unique_lock<std::mutex> hold(engine->lock);
    Job *front = engine->inOrder.front();

    while (!front->done) {
	if (!wait) {
	    return false;
	}
	if (engine->workers.empty() && !engine->queue.empty()) {
	    Job *job = engine->queue.front();
	    engine->queue.pop_front();
	    hold.unlock();
	    RunJob(*engine, &engine->owner, job);
	    hold.lock();
	    job->done = true;
	    continue;
	}
	engine->jobDone.wait(hold);
    }
    return true;
}

int
Fail(Engine *engine, Tcl_Interp *interp, const char *text)
{
    engine->mode = Mode::kFailed;
    engine->failure = text;
    ZovCompressError(interp, engine->format->library, "compressor", text);
    return TCL_ERROR;
}

int
WriteBytes(Engine *engine, const Bytes &bytes, Tcl_Interp *interp)
{
    if (bytes.empty()) {
	return TCL_OK;
    }
    int status = engine->writeProc(engine->writeClientData,
	    const_cast<unsigned char *>(bytes.data()),
	    static_cast<int>(bytes.size()), interp);
    if (status != TCL_OK) {
	/* The write procedure has said why; later calls only repeat it. */
	engine->mode = Mode::kFailed;
	engine->failure = "the output could not be written";
    }
    return status;
}

/*
 * Writes the oldest job's output (after the header, for the first),
 * adds its checksum to the whole and recycles it. The job must be done.
 */
int
WriteFront(Engine *engine, Tcl_Interp *interp)
{
    Job *job;
    {
	std::lock_guard<std::mutex> hold(engine->lock);
	job = engine->inOrder.front();
	engine->inOrder.pop_front();
    }
    int status = TCL_OK;
    if (job->error != nullptr) {
	status = Fail(engine, interp, job->error);
    } else {
	if (engine->mode == Mode::kStarting) {
	    engine->mode = Mode::kRunning;
	    status = WriteBytes(engine, engine->format->header(*engine), interp);
	}
	size_t count = job->input.size() - job->history;
	if (status == TCL_OK && engine->format == &kDeflateFormat) {
	    auto combine = engine->framing == kFormatGzip
		    ? engine->calls.crc32Combine : engine->calls.adler32Combine;
	    engine->check = static_cast<uint32_t>(combine(engine->check,
		    job->check, static_cast<z_off_t>(count)));
	}
	engine->length += count;
	if (status == TCL_OK) {
	    status = WriteBytes(engine, job->output, interp);
	}
    }
    GiveBack(engine, job);
    return status;
}

/*
 * Writes every finished job at the front; with `keep` jobs at most left
 * in flight, waiting for the oldest while more are.
 */
int
WriteFinished(Engine *engine, size_t keep, Tcl_Interp *interp)
{
    for (;;) {
	size_t inFlight;
	{
	    std::lock_guard<std::mutex> hold(engine->lock);
	    inFlight = engine->inOrder.size();
	}
	if (inFlight == 0) {
	    return TCL_OK;
	}
	if (!FrontDone(engine, inFlight > keep)) {
	    return TCL_OK;
	}
	int status = WriteFront(engine, interp);
	if (status != TCL_OK) {
	    return status;
	}
    }
}

int
Refuse(Engine *engine, Tcl_Interp *interp)
{
    ZovCompressError(interp, engine->format->library, "compressor",
	    engine->failure);
    return TCL_ERROR;
}

/*
 * Takes input into the block being filled, submitting every block that
 * fills up and writing what is done.
 */
int
Take(Engine *engine, const unsigned char *bytes, size_t count,
	Tcl_Interp *interp)
{
    size_t history = engine->format->history;

    while (count > 0) {
	Job *job = engine->filling;
	bool full;
	size_t carry;
	size_t step = engine->format->fit(engine, bytes, count, &full,
		&carry);
	job->input.insert(job->input.end(), bytes, bytes + step);
	bytes += step;
	count -= step;
	if (!full) {
	    break;
	}

	/* Full: the next block sees this one's last bytes, or takes them. */
	Job *next = TakeJob(engine);
	if (history > 0) {
	    next->input.insert(next->input.end(),
		    job->input.end() - history, job->input.end());
	    next->history = history;
	}
	if (carry > 0) {
	    next->input.insert(next->input.end(),
		    job->input.end() - carry, job->input.end());
	    job->input.resize(job->input.size() - carry);
	}
	engine->filling = next;
	Submit(engine, job, true);
	int status = WriteFinished(engine, engine->jobsInFlight - 1, interp);
	if (status != TCL_OK) {
	    return status;
	}
    }
    return TCL_OK;
}

/* Ends the stream: the last block, everything in flight, the trailer. */
int
Finish(Engine *engine, Tcl_Interp *interp)
{
    Job *job = engine->filling;
    bool submitted = engine->mode != Mode::kStarting
	    || !engine->inOrder.empty();

    engine->filling = nullptr;
    if (job->input.size() > job->history || engine->format->emptyLastBlock
	    || !submitted) {
	job->last = true;
	Submit(engine, job, false);
    } else {
	GiveBack(engine, job);
    }
    int status = WriteFinished(engine, 0, interp);
    if (status == TCL_OK) {
	status = WriteBytes(engine, engine->format->trailer(*engine), interp);
    }
    if (status == TCL_OK) {
	engine->mode = Mode::kEnded;
    }
    engine->filling = TakeJob(engine);
    return status;
}

/* The checksum of no data: Adler-32 starts at 1, CRC-32 at 0. */
uint32_t
FirstCheck(const Engine &engine)
{
    return engine.format == &kDeflateFormat && engine.framing != kFormatGzip
	    ? 1 : 0;
}

/*
 * Waits for the jobs in flight and drops them with the block being
 * filled: the engine is as new, its workers kept.
 */
void
DropAll(Engine *engine)
{
    {
	std::unique_lock<std::mutex> hold(engine->lock);
	for (Job *job : engine->queue) {
	    job->done = true;
	}
	engine->queue.clear();
	for (Job *job : engine->inOrder) {
	    engine->jobDone.wait(hold, [job] { return job->done; });
	}
    }
    while (!engine->inOrder.empty()) {
	GiveBack(engine, engine->inOrder.front());
	engine->inOrder.pop_front();
    }
    engine->filling->input.clear();
    engine->filling->history = 0;
    engine->runByte = -1;
    engine->runLength = 0;
    engine->blockBytes = 0;
    engine->mode = Mode::kStarting;
    engine->check = FirstCheck(*engine);
    engine->length = 0;
    engine->failure = nullptr;
}

void
DestroyEngine(Engine *engine)
{
    {
	std::lock_guard<std::mutex> hold(engine->lock);
	engine->stopping = true;
	engine->queue.clear();
    }
    engine->workReady.notify_all();
    for (std::thread &worker : engine->workers) {
	worker.join();
    }
    for (Job *job : engine->inOrder) {
	delete job;
    }
    for (Job *job : engine->spare) {
	delete job;
    }
    delete engine->filling;
    engine->format->release(*engine, &engine->owner);
    delete engine;
}

template <typename Fn>
Fn
Slot(void **table, int slot)
{
    return reinterpret_cast<Fn>(table[slot]);
}

/* Copies the entry points; false when the library lacks one. */
bool
BindCalls(const BlockFormat &format, LibraryCalls *calls)
{
    *calls = LibraryCalls();
    if (&format == &kDeflateFormat) {
	calls->deflateInit2_ = Slot<decltype(calls->deflateInit2_)>(zf,
		ZOV_ZF_DEFLATE_INIT2);
	calls->deflateReset = Slot<decltype(calls->deflateReset)>(zf,
		ZOV_ZF_DEFLATE_RESET);
	calls->deflateSetDictionary =
		Slot<decltype(calls->deflateSetDictionary)>(zf,
		ZOV_ZF_DEFLATE_SET_DICTIONARY);
	calls->deflate = Slot<decltype(calls->deflate)>(zf, ZOV_ZF_DEFLATE);
	calls->deflateEnd = Slot<decltype(calls->deflateEnd)>(zf,
		ZOV_ZF_DEFLATE_END);
	calls->adler32 = Slot<decltype(calls->adler32)>(zf, ZOV_ZF_ADLER32);
	calls->crc32 = Slot<decltype(calls->crc32)>(zf, ZOV_ZF_CRC32);
	calls->adler32Combine = Slot<decltype(calls->adler32Combine)>(zf,
		ZOV_ZF_ADLER32_COMBINE);
	calls->crc32Combine = Slot<decltype(calls->crc32Combine)>(zf,
		ZOV_ZF_CRC32_COMBINE);
	return calls->deflateSetDictionary != nullptr
		&& calls->adler32Combine != nullptr
		&& calls->crc32Combine != nullptr;
    }
    calls->bzCompressInit = Slot<decltype(calls->bzCompressInit)>(bz,
	    ZOV_BZ_COMPRESS_INIT);
    calls->bzCompress = Slot<decltype(calls->bzCompress)>(bz,
	    ZOV_BZ_COMPRESS);
    calls->bzCompressEnd = Slot<decltype(calls->bzCompressEnd)>(bz,
	    ZOV_BZ_COMPRESS_END);
    return true;
}

Engine *
NewEngine(const BlockFormat &format, const ZovCompressOptions &options,
	ClientData writeClientData, Zov_WriteProc *writeProc,
	Tcl_Interp *interp)
{
    LibraryCalls calls;
    if (!BindCalls(format, &calls)) {
	ZovCompressError(interp, format.library, "compressor/init",
		"the library cannot compress on several threads");
	return nullptr;
    }
    Engine *engine = new Engine();
    engine->format = &format;
    engine->calls = calls;
    engine->level = options.level;
    engine->framing = options.format;
    engine->writeProc = writeProc;
    engine->writeClientData = writeClientData;
    engine->blockSize = format.blockSize(*engine);

    int threads = ZovCompressWorkers(&options);
    engine->workersWanted = threads;
    engine->jobsInFlight = static_cast<size_t>(kJobsPerThread * threads);
    engine->mode = Mode::kStarting;
    engine->check = FirstCheck(*engine);
    engine->runByte = -1;
    engine->filling = TakeJob(engine);
    return engine;
}

/* ------------------------------------------------------------------ */
/* The encoder procedures */

/*
 * The control of a compressor that may run on several threads: exactly
 * one of `serial` (the one-stream encoder, with its procedures) and
 * `engine` is set.
 */
struct ThreadedControl {
    const Zov_CodecProcs *serialProcs;
    ClientData serial;
    Engine *engine;
};

ThreadedControl *
Control(ClientData control)
{
    return static_cast<ThreadedControl *>(control);
}

const BlockFormat &
FormatOf(ZovBlockKind kind)
{
    return kind == ZOV_BLOCKS_DEFLATE ? kDeflateFormat : kBzipFormat;
}

} // namespace

int
ZovCompressWorkers(const ZovCompressOptions *options)
{
    int threads = options->threads < kMaxThreads ? options->threads
	    : kMaxThreads;
    int processors = ProcessorCount();
    return threads < processors ? threads : processors;
}

ClientData
ZovCreateThreadedEncoder(const Zov_CodecProcs &serial, ZovBlockKind kind,
	ClientData writeClientData, Zov_WriteProc *writeProc, ClientData block,
	Tcl_Interp *interp, ClientData clientData)
{
    const ZovCompressOptions *options =
	    static_cast<const ZovCompressOptions *>(block);
    ThreadedControl *control;

    try {
	control = new ThreadedControl();
	if (options->threads <= 1) {
	    control->serialProcs = &serial;
	    control->serial = serial.createProc(writeClientData, writeProc,
		    block, interp, clientData);
	    if (control->serial == nullptr) {
		delete control;
		return nullptr;
	    }
	    return control;
	}
	control->engine = NewEngine(FormatOf(kind), *options, writeClientData,
		writeProc, interp);
    } catch (const std::bad_alloc &) {
	ZovCompressError(interp, FormatOf(kind).library, "compressor/init",
		kNoMemory);
	return nullptr;
    }
    if (control->engine == nullptr) {
	delete control;
	return nullptr;
    }
    return control;
}

void
ZovThreadedDelete(ClientData control, ClientData clientData)
{
    ThreadedControl *threaded = Control(control);

    if (threaded->engine != nullptr) {
	DestroyEngine(threaded->engine);
    } else {
	threaded->serialProcs->deleteProc(threaded->serial, clientData);
    }
    delete threaded;
}

int
ZovThreadedRun(ClientData control, unsigned char *bytes, int count,
	Tcl_Interp *interp, ClientData clientData)
{
    ThreadedControl *threaded = Control(control);
    Engine *engine = threaded->engine;

    if (engine == nullptr) {
	return threaded->serialProcs->convertBufProc(threaded->serial, bytes,
		count, interp, clientData);
    }
    switch (engine->mode) {
    case Mode::kEnded:
	return TCL_OK;
    case Mode::kFailed:
	return Refuse(engine, interp);
    default:
	break;
    }
    try {
	return Take(engine, bytes, static_cast<size_t>(count), interp);
    } catch (const std::bad_alloc &) {
	return Fail(engine, interp, kNoMemory);
    }
}

int
ZovThreadedFlush(ClientData control, Tcl_Interp *interp,
	ClientData clientData)
{
    ThreadedControl *threaded = Control(control);
    Engine *engine = threaded->engine;

    if (engine == nullptr) {
	return threaded->serialProcs->flushProc(threaded->serial, interp,
		clientData);
    }
    switch (engine->mode) {
    case Mode::kEnded:
	return TCL_OK;
    case Mode::kFailed:
	return Refuse(engine, interp);
    default:
	break;
    }
    try {
	return Finish(engine, interp);
    } catch (const std::bad_alloc &) {
	return Fail(engine, interp, kNoMemory);
    }
}

void
ZovThreadedClear(ClientData control, ClientData clientData)
{
    ThreadedControl *threaded = Control(control);

    if (threaded->engine != nullptr) {
	DropAll(threaded->engine);
    } else {
	threaded->serialProcs->clearProc(threaded->serial, clientData);
    }
}
