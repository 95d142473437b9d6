/*
 * seek.cpp --
 *
 *	Positioning of attached channels. The script sees positions in the
 *	transformed stream (up); the channel below has its own (down). A
 *	transformation with fixed tuple sizes maps one onto the other in
 *	whole tuples. Three policies: the natural ratio (""), "unseekable",
 *	and "identity" (seeks go unchanged to the channel below). Also the
 *	channel options -seekpolicy, -seekcfg and -seekstate; every other
 *	option is answered by the channel below.
 */

#include "channel.h"

#include <cerrno>
#include <cstring>

namespace {

/*
 * CallSeekProc --
 *	Positions one channel through the seek procedure of its own type,
 *	the wide one when the type has it. Returns -1 when it has none.
 */
Tcl_WideInt
CallSeekProc(Tcl_Channel chan, Tcl_WideInt offset, int seekMode,
	int *errorCodePtr)
{
    const Tcl_ChannelType *type = Tcl_GetChannelType(chan);
    ClientData data = Tcl_GetChannelInstanceData(chan);
    Tcl_DriverWideSeekProc *wideSeek = Tcl_ChannelWideSeekProc(type);
    Tcl_DriverSeekProc *seek = Tcl_ChannelSeekProc(type);

    *errorCodePtr = 0;
    if (wideSeek != nullptr) {
	return wideSeek(data, offset, seekMode, errorCodePtr);
    }
    if (seek != nullptr) {
	return seek(data, static_cast<long>(offset), seekMode, errorCodePtr);
    }
    *errorCodePtr = EINVAL;
    return -1;
}

bool
HasSeekProc(Tcl_Channel chan)
{
    const Tcl_ChannelType *type = Tcl_GetChannelType(chan);

    return Tcl_ChannelWideSeekProc(type) != nullptr
	    || Tcl_ChannelSeekProc(type) != nullptr;
}

/*
 * PositionBelow --
 *	The position of the channel below as this layer sees it: bytes that
 *	Tcl pushed back into it when the transformation was stacked are
 *	still to come. -1 when it cannot be asked.
 */
Tcl_WideInt
PositionBelow(Zov_ChannelState *state)
{
    Tcl_Channel below = ZovChannelBelow(state);
    int errorCode = 0;
    Tcl_WideInt pos = CallSeekProc(below, 0, SEEK_CUR, &errorCode);

    if (pos < 0) {
	return -1;
    }
    return pos - Tcl_ChannelBuffered(below);
}

void
SetRatio(Zov_SeekState *seek, Zov_Ratio ratio)
{
    seek->ratio = ratio;
    seek->seekable = ratio.upBytes != 0 && ratio.downBytes != 0;
}

bool
SameRatio(Zov_Ratio a, Zov_Ratio b)
{
    return a.upBytes == b.upBytes && a.downBytes == b.downBytes;
}

constexpr Zov_Ratio kNoRatio = {0, 0};
constexpr Zov_Ratio kIdentityRatio = {1, 1};

/*
 * ZovPolicyName --
 *	The policy in force, as -seekpolicy reports it.
 */
const char *
ZovPolicyName(Zov_ChannelState *state)
{
    if (state->seekCfg.identityForced) {
	return "identity";
    }
    if (state->seekState.seekable
	    || SameRatio(state->seekState.ratio, state->seekCfg.ratioChosen)) {
	return "";
    }
    return "unseekable";
}

Tcl_Obj *
RatioList(Tcl_Interp *interp, Zov_Ratio ratio)
{
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);

    Tcl_ListObjAppendElement(interp, list, Tcl_NewIntObj(ratio.upBytes));
    Tcl_ListObjAppendElement(interp, list, Tcl_NewIntObj(ratio.downBytes));
    return list;
}

void
AppendPair(Tcl_Interp *interp, Tcl_Obj *list, const char *name, Tcl_Obj *value)
{
    Tcl_ListObjAppendElement(interp, list, Tcl_NewStringObj(name, -1));
    Tcl_ListObjAppendElement(interp, list, value);
}

Tcl_Obj *
SeekCfgList(Tcl_Interp *interp, Zov_SeekCfg *cfg)
{
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);

    AppendPair(interp, list, "ratioNatural", RatioList(interp,
	    cfg->ratioNatural));
    AppendPair(interp, list, "ratioChosen", RatioList(interp,
	    cfg->ratioChosen));
    AppendPair(interp, list, "overideAllowed",
	    Tcl_NewIntObj(cfg->overideAllowed));
    AppendPair(interp, list, "identityForced",
	    Tcl_NewIntObj(cfg->identityForced));
    return list;
}

Tcl_Obj *
SeekStateList(Tcl_Interp *interp, Zov_SeekState *seek)
{
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);

    AppendPair(interp, list, "seekable", Tcl_NewIntObj(seek->seekable));
    AppendPair(interp, list, "ratio", RatioList(interp, seek->ratio));
    AppendPair(interp, list, "up", Tcl_NewWideIntObj(seek->up));
    AppendPair(interp, list, "upBufStart",
	    Tcl_NewWideIntObj(seek->upBufStart));
    AppendPair(interp, list, "upBufEnd", Tcl_NewWideIntObj(seek->upBufEnd));
    AppendPair(interp, list, "down", Tcl_NewWideIntObj(seek->down));
    AppendPair(interp, list, "downBase", Tcl_NewWideIntObj(seek->downBase));
    AppendPair(interp, list, "downAhead",
	    Tcl_NewWideIntObj(seek->downAhead));
    AppendPair(interp, list, "changed", Tcl_NewIntObj(seek->changed));
    return list;
}

/* Appends the string of a list object built for one reply, then frees it. */
void
AppendListString(Tcl_DString *ds, Tcl_Obj *list, bool asElement)
{
    Tcl_IncrRefCount(list);
    if (asElement) {
	Tcl_DStringAppendElement(ds, Tcl_GetString(list));
    } else {
	Tcl_DStringAppend(ds, Tcl_GetString(list), -1);
    }
    Tcl_DecrRefCount(list);
}

} // namespace


int
ZovIsTransformationType(const Tcl_ChannelType *type)
{
    return type != nullptr && Tcl_ChannelCloseProc(type) == ZovDriverClose;
}

Tcl_WideInt
ZovSeekBelow(Zov_ChannelState *state, Tcl_WideInt offset, int seekMode,
	int *errorCodePtr)
{
    Tcl_Channel below = ZovChannelBelow(state);
    Tcl_WideInt drained = 0;
    char scratch[4096];

    /* Pushed-back input belongs to the old position: drop it first. */
    for (int buffered = Tcl_ChannelBuffered(below); buffered > 0;
	    buffered = Tcl_ChannelBuffered(below)) {
	int n = Tcl_ReadRaw(below, scratch, buffered < 4096 ? buffered : 4096);
	if (n <= 0) {
	    break;
	}
	drained += n;
    }
    if (seekMode == SEEK_CUR) {
	offset -= drained;
    }
    return CallSeekProc(below, offset, seekMode, errorCodePtr);
}

/*
 * ZovSeekSetup --
 *	Decides at attach time whether the channel can be positioned. Every
 *	layer below must be a positionable transformation of this package,
 *	and the bottom channel must have a seek procedure that works (a pipe
 *	has one that fails).
 */
void
ZovSeekSetup(Zov_ChannelState *state)
{
    Zov_SeekCfg *cfg = &state->seekCfg;
    bool blocked = false;

    for (Tcl_Channel chan = ZovChannelBelow(state); chan != nullptr;) {
	Tcl_Channel next = Tcl_GetStackedChannel(chan);

	if (next != nullptr) {
	    const Tcl_ChannelType *type = Tcl_GetChannelType(chan);
	    if (!ZovIsTransformationType(type)
		    || !HasSeekProc(chan)
		    || !static_cast<Zov_ChannelState *>(
			    Tcl_GetChannelInstanceData(chan))->seekState.seekable) {
		blocked = true;
	    }
	} else {
	    int errorCode = 0;
	    if (!HasSeekProc(chan)
		    || CallSeekProc(chan, 0, SEEK_CUR, &errorCode) < 0) {
		blocked = true;
	    }
	}
	chan = next;
    }

    if (blocked) {
	cfg->ratioChosen = kNoRatio;
	cfg->overideAllowed = 0;
    } else {
	Zov_Ratio natural = cfg->ratioNatural;
	cfg->ratioChosen = (natural.upBytes != 0 && natural.downBytes != 0)
		? natural : kNoRatio;
	cfg->overideAllowed = 1;
    }
    SetRatio(&state->seekState, cfg->ratioChosen);
}

/*
 * ZovSeekReset --
 *	Sets the positions at attach time: the current position below is
 *	script position 0.
 */
void
ZovSeekReset(Zov_ChannelState *state)
{
    Zov_SeekState *seek = &state->seekState;

    seek->up = seek->upBufStart = seek->upBufEnd = 0;
    seek->down = seek->downBase = 0;
    if (seek->seekable) {
	Tcl_WideInt pos = PositionBelow(state);
	if (pos >= 0) {
	    seek->down = seek->downBase = pos;
	} else {
	    SetRatio(seek, kNoRatio);
	    state->seekCfg.ratioChosen = kNoRatio;
	    state->seekCfg.overideAllowed = 0;
	}
    }
    seek->downAhead = 0;
    state->seekCfg.identityForced = 0;
    seek->changed = 0;
}

/*
 * ZovSeekDropBuffers --
 *	Drops what the sides in the mask hold for the current position.
 *	Dropping the reading side also forgets the read-ahead below, as the
 *	caller re-bases the positions.
 */
void
ZovSeekDropBuffers(Zov_ChannelState *state, int sideMask)
{
    if ((sideMask & state->mode & TCL_WRITABLE) != 0) {
	state->outProcs->clearProc(state->outControl, state->clientData);
	if (state->detached) {
	    return;
	}
    }
    if ((sideMask & state->mode & TCL_READABLE) != 0) {
	state->inProcs->clearProc(state->inControl, state->clientData);
	if (state->detached) {
	    return;
	}
	state->readFlushed = 0;
	state->codecHolds = 0;
	ZovReadBufferDrop(state);
	state->seekState.downAhead = 0;
    }
}

void
ZovReadBufferDrop(Zov_ChannelState *state)
{
    Zov_SeekState *seek = &state->seekState;

    ZovBufferRelease(&state->readBuffer);
    seek->upBufStart = seek->up;
    seek->upBufEnd = seek->up;
    state->readFailed = 0;
    if (state->readError != nullptr) {
	Tcl_DecrRefCount(state->readError);
	state->readError = nullptr;
    }
}

/*
 * ZovSeekResync --
 *	Before a write: moves the channel below back to where the script's
 *	position says, undoing what the reading side read ahead. Afterwards
 *	nothing is ahead any more. The channel below is moved first, so a
 *	failure there changes nothing.
 */
int
ZovSeekResync(Zov_ChannelState *state)
{
    Zov_SeekState *seek = &state->seekState;

    if (!seek->seekable) {
	return 0;
    }
    /*
     * A decoder may give out a group before the last bytes of its tuple
     * (base64 lines: the line end comes after the line's bytes). Such a
     * group is delivered, so the script's position lies after its whole
     * tuple, not before the bytes read of it.
     */
    Tcl_WideInt ahead = seek->downAhead;
    if (ahead > 0) {
	Tcl_WideInt groupsOut = seek->upBufEnd / seek->ratio.upBytes;
	Tcl_WideInt groupsIn = (seek->down - seek->downBase - ahead)
		/ seek->ratio.downBytes;
	if (groupsOut > groupsIn) {
	    ahead -= (groupsOut - groupsIn) * seek->ratio.downBytes;
	}
    }
    if (seek->up == seek->upBufEnd && ahead == 0) {
	return 0;
    }
    Tcl_WideInt offset = ((seek->up - seek->upBufEnd) / seek->ratio.upBytes)
	    * seek->ratio.downBytes - ahead;
    if (offset != 0) {
	int errorCode = 0;
	if (ZovSeekBelow(state, offset, SEEK_CUR, &errorCode) < 0) {
	    return errorCode != 0 ? errorCode : EINVAL;
	}
    }
    if (state->inProcs != nullptr) {
	state->inProcs->clearProc(state->inControl, state->clientData);
	if (state->detached) {
	    return 0;
	}
	state->readFlushed = 0;
    }
    ZovReadBufferDrop(state);
    seek->down += offset;
    seek->downAhead = 0;
    return 0;
}

/*
 * ZovDriverWideSeek --
 *	Positions the attached channel in whole tuples, or passes the seek
 *	on unchanged under the policy "identity".
 *
 * Results:
 *	The new script position (a position query always answers it), or
 *	-1 with EINVAL for a channel that cannot be positioned, a target
 *	that is not a whole tuple or lies before the start, or SEEK_END;
 *	-1 with the error below when positioning there fails.
 */
namespace {
Tcl_WideInt DriverSeek(Zov_ChannelState *state, Tcl_WideInt offset,
	int seekMode, int *errorCodePtr);
} // namespace

Tcl_WideInt
ZovDriverWideSeek(ClientData instanceData, Tcl_WideInt offset, int seekMode,
	int *errorCodePtr)
{
    Zov_ChannelState *state = static_cast<Zov_ChannelState *>(instanceData);
    Zov_ChannelHold hold;

    *errorCodePtr = 0;
    if (offset == 0 && seekMode == SEEK_CUR) {
	return state->seekState.up;
    }
    if (state->window.mode != ZOV_READ_IDLE) {
	/*
	 * A script of the reading side seeks its own channel: the bytes
	 * it is decoding belong to the old position.
	 */
	*errorCodePtr = EBUSY;
	return -1;
    }
    ZovChannelHold(&hold, state, state->self);
    Tcl_WideInt position = DriverSeek(state, offset, seekMode, errorCodePtr);
    if (!ZovChannelLetGo(&hold)) {
	*errorCodePtr = EINVAL;
	position = -1;
    }
    return position;
}

namespace {

/*
 * SeekFailed --
 *	A seek was refused or failed below, and nothing moved. Tcl ignores
 *	the failure of the seek it makes itself before a write (back over
 *	the input it had read ahead: relative and backwards), and the write
 *	would land elsewhere than the script expects: the next output fails
 *	with the same error instead. A seek of any other kind is the
 *	script's own, which has its error; later output is not touched.
 */
Tcl_WideInt
SeekFailed(Zov_ChannelState *state, Tcl_WideInt offset, int seekMode,
	int *errorCodePtr)
{
    if (*errorCodePtr == 0) {
	*errorCodePtr = EINVAL;
    }
    if (seekMode == SEEK_CUR && offset < 0) {
	state->seekError = *errorCodePtr;
    }
    return -1;
}

/*
 * SkipDecoded --
 *	Reads and drops the first count decoded bytes of the group the
 *	channel was moved to, so that the script goes on inside it. Returns
 *	the position reached (short of the target when the data ends before
 *	it), or -1 when reading failed.
 */
Tcl_WideInt
SkipDecoded(Zov_ChannelState *state, Tcl_WideInt count, int *errorCodePtr)
{
    char dropped[4096];

    while (count > 0) {
	int want = count < static_cast<Tcl_WideInt>(sizeof dropped)
		? static_cast<int>(count) : static_cast<int>(sizeof dropped);
	int got = ZovDriverInput(state, dropped, want, errorCodePtr);
	if (state->detached) {
	    *errorCodePtr = EINVAL;
	    return -1;
	}
	if (got < 0) {
	    return -1;
	}
	if (got == 0) {
	    break;
	}
	count -= got;
    }
    return state->seekState.up;
}

/* The seek itself; returns -1 at once when a clear detached the state. */
Tcl_WideInt
DriverSeek(Zov_ChannelState *state, Tcl_WideInt offset, int seekMode,
	int *errorCodePtr)
{
    Zov_SeekState *seek = &state->seekState;

    if (!seek->seekable) {
	*errorCodePtr = EINVAL;
	return -1;
    }
    /* Output still queued belongs before the new position. */
    int error = ZovSendAllQueued(state);
    if (error != 0) {
	*errorCodePtr = error;
	return -1;
    }
    if (state->seekCfg.identityForced) {
	Tcl_WideInt position = ZovSeekBelow(state, offset, seekMode,
		errorCodePtr);
	if (position < 0) {
	    return SeekFailed(state, offset, seekMode, errorCodePtr);
	}
	ZovSeekDropBuffers(state, TCL_READABLE | TCL_WRITABLE);
	if (state->detached) {
	    return -1;
	}
	seek->changed = 1;
	seek->movedDown = seek->down;
	seek->movedUp = seek->upBufEnd;
	state->seekError = 0;
	return position;
    }

    /*
     * Targets whose position below would not fit are refused as well. A
     * channel that only reads may be moved from its current position to
     * inside a group: Tcl makes a script's seek by 0 from there a seek
     * back over what it had read ahead, which it has dropped by then.
     */
    Tcl_WideInt target = offset;
    Tcl_WideInt tuples = 0;
    Tcl_WideInt targetBelow = 0;
    Tcl_WideInt inGroup = 0;
    if ((seekMode != SEEK_SET && seekMode != SEEK_CUR)
	    || (seekMode == SEEK_CUR
		&& __builtin_add_overflow(seek->up, offset, &target))
	    || target < 0
	    || ((inGroup = target % seek->ratio.upBytes) != 0
		&& (seekMode != SEEK_CUR || state->mode != TCL_READABLE))
	    || (tuples = target / seek->ratio.upBytes,
		__builtin_mul_overflow(tuples, seek->ratio.downBytes,
			&targetBelow))
	    || __builtin_add_overflow(targetBelow, seek->downBase,
		    &targetBelow)) {
	/* Tcl goes on writing after refusing its own seek back: the
	 * write must fail too. */
	*errorCodePtr = EINVAL;
	return SeekFailed(state, offset, seekMode, errorCodePtr);
    }
    if (seek->upBufStart <= target && target < seek->upBufEnd) {
	/* The next input drops the decoded bytes before the target. */
	ZovSeekDropBuffers(state, TCL_WRITABLE);
	if (state->detached) {
	    return -1;
	}
	state->seekError = 0;
	seek->up = target;
	return target;
    }

    /* The channel below moves first: a failure there changes nothing. */
    Tcl_WideInt distance = targetBelow - seek->down;
    if (distance != 0
	    && ZovSeekBelow(state, distance, SEEK_CUR, errorCodePtr) < 0) {
	return SeekFailed(state, offset, seekMode, errorCodePtr);
    }
    state->seekError = 0;
    ZovSeekDropBuffers(state, TCL_READABLE | TCL_WRITABLE);
    if (state->detached) {
	return -1;
    }
    seek->down += distance;
    seek->up = seek->upBufStart = seek->upBufEnd = target - inGroup;
    return inGroup != 0 ? SkipDecoded(state, inGroup, errorCodePtr) : target;
}

} // namespace

int
ZovDriverSeek(ClientData instanceData, long offset, int seekMode,
	int *errorCodePtr)
{
    return static_cast<int>(ZovDriverWideSeek(instanceData, offset, seekMode,
	    errorCodePtr));
}

/*
 * ZovDriverSetOption --
 *	Sets -seekpolicy; every other option goes to the channel below.
 *
 * Results:
 *	Status, with errno EINVAL and a message for a policy that may not
 *	be changed or an unknown value.
 */
int
ZovDriverSetOption(ClientData instanceData, Tcl_Interp *interp,
	const char *optionName, const char *value)
{
    Zov_ChannelState *state = static_cast<Zov_ChannelState *>(instanceData);
    Zov_SeekCfg *cfg = &state->seekCfg;
    Zov_SeekState *seek = &state->seekState;

    if (strcmp(optionName, "-seekpolicy") != 0) {
	Tcl_Channel below = ZovChannelBelow(state);
	Tcl_DriverSetOptionProc *setOption =
		Tcl_ChannelSetOptionProc(Tcl_GetChannelType(below));
	if (setOption == nullptr) {
	    return Tcl_BadChannelOption(interp, optionName, nullptr);
	}
	return setOption(Tcl_GetChannelInstanceData(below), interp,
		optionName, value);
    }
    if (!cfg->overideAllowed) {
	Tcl_SetErrno(EINVAL);
	return ZovError(interp, {"OPTION", "SEEKPOLICY"},
		{"It is not allowed to overide ",
		"the seek policy used by this channel."});
    }

    /*
     * The policy words abbreviate like every option value; only the
     * empty value itself names the natural policy.
     */
    static constexpr Zov_Word kPolicies[] = {{"unseekable", 1},
	    {"identity", 1}};
    int policy = ZovMatchWord(value, kPolicies);
    if (policy == 0) {
	if (seek->seekable) {
	    SetRatio(seek, kNoRatio);
	    cfg->identityForced = 0;
	}
    } else if (policy == 1) {
	if (!(seek->seekable && SameRatio(seek->ratio, kIdentityRatio))) {
	    SetRatio(seek, kIdentityRatio);
	    cfg->identityForced = 1;
	    seek->changed = 0;
	}
    } else if (value[0] == '\0') {
	if (!SameRatio(seek->ratio, cfg->ratioChosen)) {
	    SetRatio(seek, cfg->ratioChosen);
	    if (seek->changed) {
		/*
		 * The channel below was moved: its position becomes 0. What
		 * the reading side read since, beyond the tuples it gave out,
		 * is a tuple begun (a hex digit of a pair): the position
		 * goes back before it.
		 */
		if (seek->seekable) {
		    Tcl_WideInt ahead = (seek->down - seek->movedDown)
			    - (seek->upBufEnd - seek->movedUp)
			    / seek->ratio.upBytes * seek->ratio.downBytes;
		    if (ahead > -seek->ratio.downBytes
			    && ahead < seek->ratio.downBytes) {
			seek->downAhead = ahead;
		    }
		}
		Zov_ChannelHold hold;
		ZovChannelHold(&hold, state, state->self);
		int error = ZovSeekResync(state);
		if (!ZovChannelLetGo(&hold)) {
		    return TCL_OK;
		}
		if (error != 0) {
		    SetRatio(seek, kIdentityRatio);
		    Tcl_SetErrno(error);
		    if (interp == nullptr) {
			return TCL_ERROR;
		    }
		    return ZovError(interp, {"IO", Tcl_ErrnoId()},
			    {"error seeking \"",
			    Tcl_GetChannelName(ZovChannelBelow(state)), "\": ",
			    Tcl_PosixError(interp)});
		}
		Tcl_WideInt pos = PositionBelow(state);
		if (pos < 0) {
		    pos = 0;
		}
		/*
		 * What Tcl holds above, unread, lies after the script's
		 * position: that position, before it, becomes 0 (when the
		 * held bytes are whole tuples).
		 */
		Tcl_WideInt held = Tcl_InputBuffered(state->self);
		Tcl_WideInt heldBelow = 0;
		if (held > 0 && seek->seekable && seek->ratio.upBytes > 0
			&& held % seek->ratio.upBytes == 0) {
		    heldBelow = held / seek->ratio.upBytes
			    * seek->ratio.downBytes;
		}
		if (heldBelow == 0 || heldBelow > pos) {
		    held = heldBelow = 0;
		}
		seek->down = pos;
		seek->downBase = pos - heldBelow;
		seek->downAhead = 0;
		seek->up = seek->upBufStart = held;
		seek->upBufEnd = held + ZovBufferSize(&state->readBuffer);
	    }
	    cfg->identityForced = 0;
	    seek->changed = 0;
	}
    } else {
	Tcl_SetErrno(EINVAL);
	return ZovError(interp, {"OPTION", "SEEKPOLICY"}, {"Invalid value \"",
		value, "\", must be one of 'unseekable', 'identity' or ''."});
    }
    return TCL_OK;
}

/*
 * ZovDriverGetOption --
 *	Answers -seekpolicy, -seekcfg and -seekstate; asked for all options,
 *	these three come first and then what the channel below answers.
 */
int
ZovDriverGetOption(ClientData instanceData, Tcl_Interp *interp,
	const char *optionName, Tcl_DString *dsPtr)
{
    Zov_ChannelState *state = static_cast<Zov_ChannelState *>(instanceData);
    bool all = optionName == nullptr;

    if (all) {
	Tcl_DStringAppendElement(dsPtr, "-seekpolicy");
	Tcl_DStringAppendElement(dsPtr, ZovPolicyName(state));
	Tcl_DStringAppendElement(dsPtr, "-seekcfg");
	AppendListString(dsPtr, SeekCfgList(interp, &state->seekCfg), true);
	Tcl_DStringAppendElement(dsPtr, "-seekstate");
	AppendListString(dsPtr, SeekStateList(interp, &state->seekState),
		true);
    } else if (strcmp(optionName, "-seekpolicy") == 0) {
	Tcl_DStringAppend(dsPtr, ZovPolicyName(state), -1);
	return TCL_OK;
    } else if (strcmp(optionName, "-seekcfg") == 0) {
	AppendListString(dsPtr, SeekCfgList(interp, &state->seekCfg),
		false);
	return TCL_OK;
    } else if (strcmp(optionName, "-seekstate") == 0) {
	AppendListString(dsPtr, SeekStateList(interp, &state->seekState),
		false);
	return TCL_OK;
    }

    Tcl_Channel below = ZovChannelBelow(state);
    Tcl_DriverGetOptionProc *getOption =
	    Tcl_ChannelGetOptionProc(Tcl_GetChannelType(below));
    if (getOption == nullptr) {
	return all ? TCL_OK : Tcl_BadChannelOption(interp, optionName,
		nullptr);
    }
    return getOption(Tcl_GetChannelInstanceData(below), interp, optionName,
	    dsPtr);
}

