/*
 * output.h --
 *
 *	ZovOutput: how an encoder's run procedure collects what one call
 *	produces and hands it to the write target in pieces of at most
 *	kZovOutputPiece bytes: one write per call for the small runs of a
 *	channel; for a large value a piece buffer that stays in cache instead
 *	of a second copy of the whole output.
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
    unsigned char inlineData[kZovOutputInline];

    /* Room for `expected` bytes (capped at kZovOutputPiece). */
    ZovOutput(Zov_WriteProc *proc, ClientData cd, Tcl_Interp *ip,
	    long long expected)
	: writeProc(proc), writeClientData(cd), interp(ip), data(inlineData),
	  length(0), capacity(kZovOutputInline)
    {
	if (expected > kZovOutputInline) {
	    capacity = expected < kZovOutputPiece ? static_cast<int>(expected)
		    : kZovOutputPiece;
	    data = reinterpret_cast<unsigned char *>(Tcl_Alloc(capacity));
	}
    }
    ~ZovOutput()
    {
	if (data != inlineData) {
	    Tcl_Free(reinterpret_cast<char *>(data));
	}
    }
    ZovOutput(const ZovOutput &) = delete;
    ZovOutput &operator=(const ZovOutput &) = delete;

    int Room() const { return capacity - length; }
    unsigned char *End() { return data + length; }

    /* Writes what is collected; returns the write status. */
    int Deliver()
    {
	if (length == 0) {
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
