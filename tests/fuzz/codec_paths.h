// codec_paths.h -- drives one codec of a registered transformation the two
// ways the framework can: every byte singly through convertProc, or runs
// of a given size through convertBufProc. Used by the encoders' C++ tests
// and by their fuzzing harness to require that both ways give the same
// output, the same messages at the same points and, after an error, the
// same behaviour for whatever input follows.
#ifndef ZOV_CODEC_PATHS_H
#define ZOV_CODEC_PATHS_H

#include "zovInt.h"

#include <string>
#include <vector>

namespace codec_paths {

// The Zov_TransformSpec registered under `name` in the interpreter, or
// nullptr.
inline const Zov_TransformSpec *
FindSpec(Tcl_Interp *interp, const char *name)
{
    Zov_Registry *registry = ZovPeekForRegistry(interp);
    if (registry == nullptr) {
	return nullptr;
    }
    Tcl_HashEntry *hash = Tcl_FindHashEntry(registry->table, name);
    if (hash == nullptr) {
	return nullptr;
    }
    return static_cast<Zov_RegistryEntry *>(Tcl_GetHashValue(hash))->spec;
}

inline int
Collect(ClientData writeClientData, unsigned char *bytes, int count,
	Tcl_Interp *)
{
    static_cast<std::string *>(writeClientData)->append(
	    reinterpret_cast<char *>(bytes), count);
    return TCL_OK;
}

// What a run showed: the output, and at every failure (and at the flush)
// the output so far with the message.
struct Transcript {
    std::string output;
    std::vector<std::string> events;

    bool operator==(const Transcript &other) const
    {
	return output == other.output && events == other.events;
    }
};

inline void
Note(Transcript *t, Tcl_Interp *interp, const char *what, int status)
{
    t->events.push_back(std::string(what) + " " + std::to_string(status)
	    + " [" + t->output + "] "
	    + (status == TCL_OK ? "" : Tcl_GetStringResult(interp)));
    Tcl_ResetResult(interp);
}

// Feeds `input` byte by byte. After a failure the failing byte is taken as
// refused and feeding goes on with the next one, so the state the failure
// left is exercised too. Returns the positions of the failing bytes.
inline std::vector<size_t>
FeedSingly(const Zov_CodecProcs *procs, ClientData cd, Tcl_Interp *interp,
	const std::string &input, Transcript *t)
{
    std::vector<size_t> failures;
    ClientData control = procs->createProc(&t->output, Collect, nullptr,
	    interp, cd);
    for (size_t i = 0; i < input.size(); i++) {
	int status = procs->convertProc(control,
		static_cast<unsigned char>(input[i]), interp, cd);
	if (status != TCL_OK) {
	    Note(t, interp, "byte", status);
	    failures.push_back(i);
	}
    }
    Note(t, interp, "flush", procs->flushProc(control, interp, cd));
    procs->deleteProc(control, cd);
    return failures;
}

// Feeds `input` in runs of `piece` bytes through convertBufProc. A run
// that fails ends where the single-byte feeding failed (`failures`): the
// rest of it is fed as a new run, as the next write to a channel would.
inline void
FeedInRuns(const Zov_CodecProcs *procs, ClientData cd, Tcl_Interp *interp,
	const std::string &input, size_t piece,
	const std::vector<size_t> &failures, Transcript *t)
{
    ClientData control = procs->createProc(&t->output, Collect, nullptr,
	    interp, cd);
    size_t next = 0;
    size_t i = 0;
    while (i < input.size()) {
	size_t end = i + piece < input.size() ? i + piece : input.size();
	if (next < failures.size() && failures[next] < end) {
	    end = failures[next] + 1;
	}
	std::string run = input.substr(i, end - i);
	int status = procs->convertBufProc(control,
		reinterpret_cast<unsigned char *>(&run[0]),
		static_cast<int>(run.size()), interp, cd);
	if (status != TCL_OK) {
	    Note(t, interp, "byte", status);
	    if (next < failures.size() && failures[next] < end) {
		next++;
	    } else {
		t->events.push_back("run failed where bytes did not");
		break;
	    }
	} else if (next < failures.size() && failures[next] == end - 1) {
	    t->events.push_back("run passed where a byte failed");
	    next++;
	}
	i = end;
    }
    Note(t, interp, "flush", procs->flushProc(control, interp, cd));
    procs->deleteProc(control, cd);
}

// Empty when both ways agree for this input and piece size, else a
// description of the first difference.
inline std::string
Compare(Tcl_Interp *interp, const Zov_TransformSpec *spec, bool encoder,
	const std::string &input, size_t piece)
{
    const Zov_CodecProcs *procs = encoder ? &spec->encoder : &spec->decoder;
    if (procs->convertProc == nullptr || procs->convertBufProc == nullptr) {
	return "";
    }
    Transcript singly;
    Transcript runs;
    std::vector<size_t> failures = FeedSingly(procs, spec->clientData,
	    interp, input, &singly);
    FeedInRuns(procs, spec->clientData, interp, input, piece, failures,
	    &runs);
    if (singly == runs) {
	return "";
    }
    std::string text = std::string(spec->name) + (encoder ? " encoder" : " decoder")
	    + ", runs of " + std::to_string(piece) + ":\n  singly:";
    for (const std::string &e : singly.events) {
	text += "\n    " + e;
    }
    text += "\n  runs:";
    for (const std::string &e : runs.events) {
	text += "\n    " + e;
    }
    return text;
}

// Feeds `input` in runs of `piece` bytes through convertBufProc, going on
// with the next run after a failed one, then flushes. Returns the output
// and every failure with the output so far: what must not depend on
// whether a fast path or the portable one ran.
inline std::string
RunTranscript(Tcl_Interp *interp, const Zov_TransformSpec *spec, bool encoder,
	const std::string &input, size_t piece)
{
    const Zov_CodecProcs *procs = encoder ? &spec->encoder : &spec->decoder;
    ClientData cd = spec->clientData;
    Transcript t;
    ClientData control = procs->createProc(&t.output, Collect, nullptr,
	    interp, cd);
    for (size_t i = 0; i < input.size(); i += piece) {
	std::string run = input.substr(i, piece);
	int status = ZovFeedCodec(procs, control,
		reinterpret_cast<unsigned char *>(&run[0]),
		static_cast<int>(run.size()), interp, cd);
	if (status != TCL_OK) {
	    Note(&t, interp, ("run at " + std::to_string(i)).c_str(), status);
	}
    }
    Note(&t, interp, "flush", procs->flushProc(control, interp, cd));
    procs->deleteProc(control, cd);
    std::string text = t.output;
    for (const std::string &e : t.events) {
	text += "\n" + e;
    }
    return text;
}

} // namespace codec_paths

#endif
