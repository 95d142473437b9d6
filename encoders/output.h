/*
 * output.h --
 *
 *	ZovOutput: how an encoder's run procedure collects what one call
 *	produces and hands it to the write target in pieces of at most
 *	kZovOutputPiece bytes: one write per call for the small runs of a
 *	channel; for a large value a piece buffer that stays in cache instead
 *	of a second copy of the whole output. When the target collects in
 *	memory and has the room (an immediate result), the output is built
 *	straight in its storage instead and no piece is copied at all; so
 *	while one is in use, all output of the call must go through it.
 */

#ifndef ZOV_ENCODERS_OUTPUT_H
#define ZOV_ENCODERS_OUTPUT_H

#include "zovInt.h"

constexpr int kZovOutputPiece = 1 << 20;
constexpr int kZovOutputInline = 8192;

struct ZovOutput {
    Zov_WriteProc *writeProc;
    ClientData writeClientData;
    Tcl_Interp *interp;
    unsigned char *data;
    int length;
    int capacity;
    bool inSink;		/* data lies in the target's own storage */
    unsigned char inlineData[kZovOutputInline];

    /* Room for `expected` bytes (capped at kZovOutputPiece in pieces). */
    ZovOutput(Zov_WriteProc *proc, ClientData cd, Tcl_Interp *ip,
	    long long expected)
	: writeProc(proc), writeClientData(cd), interp(ip), data(inlineData),
	  length(0), capacity(kZovOutputInline), inSink(false)
    {
	int room = 0;
	if (expected <= kZovOutputInline) {
	    /* Built in an immediate result that has the room: no copy. */
	    unsigned char *place = expected > 0
		    ? ZovResultRoom(proc, cd, &room) : nullptr;
	    if (place != nullptr && room >= expected) {
		data = place;
		capacity = static_cast<int>(expected);
		inSink = true;
	    }
	    return;
	}
	unsigned char *place = ZovSinkRoom(proc, cd, &room);
	if (place != nullptr && room >= kZovOutputInline) {
	    data = place;
	    capacity = expected < room ? static_cast<int>(expected) : room;
	    inSink = true;
	    return;
	}
	capacity = expected < kZovOutputPiece ? static_cast<int>(expected)
		: kZovOutputPiece;
	data = reinterpret_cast<unsigned char *>(Tcl_Alloc(capacity));
    }
    ~ZovOutput()
    {
	if (!inSink && data != inlineData) {
	    Tcl_Free(reinterpret_cast<char *>(data));
	}
    }
    ZovOutput(const ZovOutput &) = delete;
    ZovOutput &operator=(const ZovOutput &) = delete;

    int Room() const { return capacity - length; }
    unsigned char *End() { return data + length; }

    /*
     * Writes what is collected; returns the write status. Output built in
     * the target's storage is only counted there, and what follows goes
     * to a piece buffer once that room is used up.
     */
    int Deliver()
    {
	if (length == 0) {
	    return TCL_OK;
	}
	if (inSink) {
	    ZovSinkCommit(writeProc, writeClientData, length);
	    data += length;
	    capacity -= length;
	    length = 0;
	    if (capacity < kZovOutputInline) {
		inSink = false;
		data = inlineData;
		capacity = kZovOutputInline;
	    }
	    return TCL_OK;
	}
	int status = writeProc(writeClientData, data, length, interp);
	length = 0;
	return status;
    }

    /* Makes room for `count` bytes (count <= kZovOutputInline). */
    int Reserve(int count)
    {
	return Room() < count ? Deliver() : TCL_OK;
    }
};

#endif /* ZOV_ENCODERS_OUTPUT_H */
