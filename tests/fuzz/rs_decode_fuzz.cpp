// rs_decode_fuzz.cpp -- libFuzzer harness for the Reed-Solomon decoder
// and the rs_ecc stream decoder. Not part of the normal build: see
// tests/fuzz/run.
//
// Input: byte 0 chooses the piece size in which the rest is handed to the
// rs_ecc decoder (0: byte by byte); the first 255 bytes after it, padded
// with zeros, also go to rsdecode directly. Checks: no crash or
// out-of-bounds access (the sanitizers), a status in 0..4, the input left
// unchanged, a clean block delivered as received, up to three errors
// (positions and values from the block's last 6 bytes) placed on the
// codeword of its first 249 bytes corrected exactly, and a stream decoder
// (lenient and strict) that fails at the end exactly when the stream ends
// inside a block and never delivers more than 248 bytes per block; only
// the strict one refuses a block.
#include "fuzz_support.h"
#include "zovInt.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Sink {
    size_t delivered = 0;
    size_t writes = 0;
};

int SinkWrite(ClientData cd, unsigned char *bytes, int count, Tcl_Interp *)
{
    Sink *sink = static_cast<Sink *>(cd);
    if (count <= 0 || count > 248) {
	abort();
    }
    volatile unsigned char touch = bytes[0] ^ bytes[count - 1];
    (void) touch;
    sink->delivered += count;
    sink->writes++;
    return TCL_OK;
}

void Check(bool ok)
{
    if (!ok) {
	abort();
    }
}

// The rs_ecc record, from the registry of the fuzzing interpreter.
const Zov_TransformSpec *RsSpec()
{
    static const Zov_TransformSpec *spec = nullptr;
    if (spec == nullptr) {
	Tcl_HashEntry *h = Tcl_FindHashEntry(
		ZovPeekForRegistry(FuzzInterp())->table, "rs_ecc");
	Check(h != nullptr);
	spec = static_cast<Zov_RegistryEntry *>(Tcl_GetHashValue(h))->spec;
    }
    return spec;
}

// An rs_ecc option block with -strict 0, kept for the whole run.
ClientData LenientOptions()
{
    static ClientData block = nullptr;
    if (block == nullptr) {
	block = RsSpec()->options->makeProc(nullptr);
	Tcl_Obj *zero = Tcl_NewIntObj(0);
	Tcl_IncrRefCount(zero);
	Check(RsSpec()->options->setValueProc(block, FuzzInterp(), "-strict",
		zero, nullptr) == TCL_OK);
	Tcl_DecrRefCount(zero);
    }
    return block;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
	return 0;
    }
    size_t piece = data[0];
    std::vector<unsigned char> stream(data + 1, data + size);

    // The coder on one block.
    unsigned char w[255] = {0};
    if (!stream.empty()) {
	memcpy(w, stream.data(), stream.size() < 255 ? stream.size() : 255);
    }
    unsigned char before[255];
    memcpy(before, w, 255);
    unsigned char m[249];
    int status = -1;
    rsdecode(w, m, &status);
    Check(status >= 0 && status <= 4);
    Check(memcmp(before, w, 255) == 0);
    for (int i = 0; status == 0 && i < 249; i++) {
	Check(m[i] == w[254 - i]);
    }
    unsigned char s[7];
    syndrome(w, s);
    Check((s[0] == 0) == (status == 0));

    // Up to three errors chosen by the input on the codeword of its first
    // 249 bytes must be corrected exactly.
    unsigned char msg[249];
    memcpy(msg, w, 249);
    unsigned char cw[255];
    rsencode(msg, cw);
    int errors = 0;
    for (size_t k = 249; k + 1 < 255 && errors < 3; k += 2) {
	unsigned pos = w[k] % 255;
	if (w[k + 1] != 0) {
	    bool fresh = true;
	    for (size_t j = 249; j < k; j += 2) {
		fresh = fresh && !(w[j] % 255 == pos && w[j + 1] != 0);
	    }
	    if (fresh) {
		cw[pos] ^= w[k + 1];
		errors++;
	    }
	}
    }
    rsdecode(cw, m, &status);
    Check(status == errors);
    Check(memcmp(m, msg, 249) == 0);

    // The stream decoder, lenient (-strict 0) and strict: only the strict
    // one may refuse a block (in a later call than the one that meets it,
    // or in the flush), and then nothing more is fed.
    const Zov_CodecProcs &dec = RsSpec()->decoder;
    for (ClientData block : {LenientOptions(), static_cast<ClientData>(nullptr)}) {
	Sink sink;
	ClientData control = dec.createProc(&sink, SinkWrite, block, nullptr,
		nullptr);
	std::vector<unsigned char> copy = stream;
	bool refused = false;
	for (size_t at = 0; at < copy.size() && !refused;) {
	    size_t n = copy.size() - at < piece ? copy.size() - at : piece;
	    int converted = piece == 0
		    ? dec.convertProc(control, copy[at], nullptr, nullptr)
		    : dec.convertBufProc(control, copy.data() + at,
			    static_cast<int>(n), nullptr, nullptr);
	    at += piece == 0 ? 1 : n;
	    if (converted != TCL_OK) {
		Check(block == nullptr);
		refused = true;
	    }
	}
	Check(copy == stream);
	if (!refused) {
	    // The strict one reports a refused block at the latest here.
	    int flushed = dec.flushProc(control, nullptr, nullptr);
	    Check(flushed != TCL_OK || stream.size() % 255 == 0);
	    Check(block == nullptr || (flushed == TCL_OK)
		    == (stream.size() % 255 == 0));
	}
	Check(sink.writes <= stream.size() / 255);
	Check(sink.delivered <= stream.size() / 255 * 248);
	dec.deleteProc(control, nullptr);
    }
    return 0;
}
