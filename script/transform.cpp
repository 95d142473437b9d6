/*
 * transform.cpp --
 *
 *	The script-defined transformation `transform -command prefix`: every
 *	step of the codec contract is a call of the prefix with an operation
 *	word and a byte array, at global level of the interpreter that made
 *	the codec. The result of a data step is that step's output.
 *
 *	A script may do anything from inside a callback, including closing
 *	the channel whose codec called it. Every callback therefore keeps its
 *	control alive (its `busy` count), and a control deleted during its
 *	own callback delivers nothing more and is freed when it returns.
 */

#include "zovInt.h"

#include <cstring>

namespace {

constexpr int kModeUnset = 0;
constexpr int kModeWrite = 1;
constexpr int kModeRead = 2;

struct TransformOptions {
    int mode;			/* kModeUnset, kModeWrite or kModeRead */
    Tcl_Obj *command;		/* -command value, one reference held */
};

/*
 * Every operation word. Each thread makes their objects once (with the
 * empty data word): reading calls the script twice for every block, and
 * these words would otherwise be made and freed each time. A script only
 * ever holds them shared, so it cannot change them.
 */
enum Word {
    kCreateWrite, kDeleteWrite, kWrite, kFlushWrite, kClearWrite,
    kCreateRead, kDeleteRead, kRead, kFlushRead, kClearRead,
    kQueryMaxRead, kQueryRatio, kWordCount
};

constexpr const char *kWordText[kWordCount] = {
    "create/write", "delete/write", "write", "flush/write", "clear_write",
    "create/read", "delete/read", "read", "flush/read", "clear_read",
    "query/maxRead", "query/ratio",
};

/* The operation words of one side of the transformation. */
struct SideOperations {
    Word create;
    Word remove;
    Word data;
    Word flush;
    Word clear;
};

constexpr SideOperations kSides[2] = {
    {kCreateWrite, kDeleteWrite, kWrite, kFlushWrite, kClearWrite},
    {kCreateRead, kDeleteRead, kRead, kFlushRead, kClearRead},
};

constexpr int kWriteSide = 0;
constexpr int kReadSide = 1;

static_assert(kWordText[kSides[kReadSide].clear][5] == '_', "operation words");

/* Callbacks with prefixes up to this many words need no allocation. */
constexpr int kFixedWords = 16;

struct WordObjects {
    Tcl_Obj *word[kWordCount];
    Tcl_Obj *noData;		/* the empty byte array */
};

Tcl_ThreadDataKey wordObjectsKey;

Tcl_ExitProc FreeWordObjects;

void
FreeWordObjects(ClientData clientData)
{
    WordObjects *words = static_cast<WordObjects *>(clientData);

    for (Tcl_Obj *&word : words->word) {
	Tcl_DecrRefCount(word);
	word = nullptr;
    }
    Tcl_DecrRefCount(words->noData);
    words->noData = nullptr;
}

WordObjects *
Words()
{
    WordObjects *words = static_cast<WordObjects *>(
	    Tcl_GetThreadData(&wordObjectsKey, sizeof(WordObjects)));

    if (words->noData == nullptr) {
	for (int i = 0; i < kWordCount; i++) {
	    words->word[i] = Tcl_NewStringObj(kWordText[i], -1);
	    Tcl_IncrRefCount(words->word[i]);
	}
	words->noData = Tcl_NewByteArrayObj(nullptr, 0);
	Tcl_IncrRefCount(words->noData);
	Tcl_CreateThreadExitHandler(FreeWordObjects, words);
    }
    return words;
}

/*
 * The control of one side: the state its callbacks work on, and what they
 * reuse. A channel calls a side once for every buffer it passes, so the
 * prefix is taken apart into its words once, and the data word of one
 * call carries the next call's bytes when nothing else holds it.
 */
struct SideControl {
    TransformState state;	/* first: a control is also its state */
    int prefixCount;		/* words of the prefix; -1: it is no list */
    Tcl_Obj **prefixWords;	/* each word holding a reference */
    Tcl_Obj *spareData;		/* a byte array only this control holds,
				 * or NULL */
    /*
     * The callbacks run in state.interp while `owner` says it lives (a
     * channel shared with another interpreter can outlive it), and only
     * in its thread: a channel moved to another thread cannot run them.
     */
    Zov_InterpLife *owner;
};

/* A data word is kept for the next call up to this size. */
constexpr int kSpareDataLimit = 1024 * 1024;

int ExecuteCallback(TransformState *state, SideControl *side,
	Tcl_Interp *interp, Tcl_Obj *operation, unsigned char *data,
	int length, int transmit, int preserve);

SideControl *
Side(ClientData control)
{
    return static_cast<SideControl *>(control);
}

TransformState *
State(ClientData control)
{
    return &Side(control)->state;
}

/* A callback of a side, by its operation word. */
int
Callback(SideControl *side, Tcl_Interp *interp, Word word,
	unsigned char *data, int length, int transmit, int preserve)
{
    return ExecuteCallback(&side->state, side, interp, Words()->word[word],
	    data, length, transmit, preserve);
}

TransformOptions *
Options(ClientData block)
{
    return static_cast<TransformOptions *>(block);
}

/* Options and values abbreviate to their first letter. */
enum { kOptionCommand, kOptionMode };
constexpr Zov_Word kTransformOptions[] = {{"-command", 2}, {"-mode", 2}};
constexpr Zov_Word kTransformModes[] = {{"read", 1}, {"write", 1}};
constexpr int kModeOf[] = {kModeRead, kModeWrite};

/*
 * ResultBytes --
 *	The bytes a data step delivers for the script's result: the bytes of
 *	a byte array, so that data handed back unchanged comes out unchanged,
 *	or else the UTF-8 form of the string. A byte array whose string form
 *	holds characters above U+00FF was made from that string with loss;
 *	the string form is taken then.
 */
const Tcl_ObjType *
ByteArrayType()
{
    static const Tcl_ObjType *const byteArrayType =
	    Tcl_GetObjType("bytearray");

    return byteArrayType;
}

unsigned char *
ResultBytes(Tcl_Obj *result, int *length)
{
    if (result->typePtr == ByteArrayType() && ByteArrayType() != nullptr) {
	bool exact = true;
	if (result->bytes != nullptr) {
	    /* Characters up to U+00FF have lead bytes below 0xC4. */
	    for (int i = 0; i < result->length; i++) {
		if (static_cast<unsigned char>(result->bytes[i]) >= 0xC4) {
		    exact = false;
		    break;
		}
	    }
	}
	if (exact) {
	    return Tcl_GetByteArrayFromObj(result, length);
	}
    }
    return reinterpret_cast<unsigned char *>(
	    Tcl_GetStringFromObj(result, length));
}

/*
 * PassFailure --
 *	Hands a failure that happened in the callback's interpreter on to the
 *	caller's interpreter, message and return options both.
 */
void
PassFailure(Tcl_Interp *from, Tcl_Interp *to)
{
    if (to == nullptr || to == from) {
	return;
    }
    Tcl_Obj *options = Tcl_GetReturnOptions(from, TCL_ERROR);
    Tcl_IncrRefCount(options);
    Tcl_SetObjResult(to, Tcl_GetObjResult(from));
    Tcl_SetReturnOptions(to, options);
    Tcl_DecrRefCount(options);
}

/*
 * UnexpectedCode --
 *	Makes a step's break, continue or other code an error worded as
 *	Tcl words one outside of a loop or procedure.
 */
void
UnexpectedCode(Tcl_Interp *interp, int code)
{
    Tcl_Obj *message = code == TCL_BREAK
	    ? Tcl_NewStringObj("invoked \"break\" outside of a loop", -1)
	    : code == TCL_CONTINUE
	    ? Tcl_NewStringObj("invoked \"continue\" outside of a loop", -1)
	    : Tcl_ObjPrintf("command returned bad code: %d", code);
    Tcl_SetObjResult(interp, message);
    Tcl_SetErrorCode(interp, "TCL", "RESULT", "UNEXPECTED", nullptr);
}

void
FreeSide(SideControl *side)
{
    for (int i = 0; i < side->prefixCount; i++) {
	Tcl_DecrRefCount(side->prefixWords[i]);
    }
    if (side->prefixWords != nullptr) {
	Tcl_Free(reinterpret_cast<char *>(side->prefixWords));
    }
    if (side->spareData != nullptr) {
	Tcl_DecrRefCount(side->spareData);
    }
    Tcl_DecrRefCount(side->state.command);
    if (side->owner != nullptr) {
	ZovInterpLifeRelease(side->owner);
    }
    Tcl_Free(reinterpret_cast<char *>(side));
}

/*
 * DataWord --
 *	The data word of a call, holding one reference for the caller: the
 *	side's spare byte array refilled when only the side holds it, else
 *	a new one.
 */
Tcl_Obj *
DataWord(SideControl *side, const unsigned char *data, int length)
{
    Tcl_Obj *word = side != nullptr ? side->spareData : nullptr;

    if (word != nullptr) {
	/* A callback of this side run by this call takes a word of its own. */
	side->spareData = nullptr;
	if (!Tcl_IsShared(word) && word->typePtr == ByteArrayType()) {
	    memcpy(Tcl_SetByteArrayLength(word, length), data, length);
	    return word;
	}
	Tcl_DecrRefCount(word);
    }
    word = Tcl_NewByteArrayObj(data, length);
    Tcl_IncrRefCount(word);
    return word;
}

/* Ends a call's use of its data word: kept as the spare, or released. */
void
DropDataWord(SideControl *side, Tcl_Obj *word, int length)
{
    if (side != nullptr && side->spareData == nullptr
	    && length <= kSpareDataLimit && !side->state.deleted) {
	side->spareData = word;
    } else {
	Tcl_DecrRefCount(word);
    }
}

/* Keeps a control alive across a callback that may delete it. */
void
HoldState(TransformState *state)
{
    state->busy++;
}

/* A state given to ReleaseState is a side's, or never deleted. */
void
ReleaseState(TransformState *state)
{
    if (--state->busy == 0 && state->deleted) {
	FreeSide(reinterpret_cast<SideControl *>(state));
    }
}

/* ------------------------------------------------------------------ */

/*
 * CreateSide --
 *	Makes the control of one side and runs its create callback.
 *
 * Results:
 *	The control, or null when the callback failed; the script's message
 *	is then in the interpreter.
 */
ClientData
CreateSide(int side, ClientData writeClientData, Zov_WriteProc *writeProc,
	ClientData block, Tcl_Interp *interp)
{
    if (block == nullptr || Options(block)->command == nullptr) {
	Tcl_Panic("transform: codec created without a command prefix");
    }
    SideControl *control = reinterpret_cast<SideControl *>(
	    Tcl_Alloc(sizeof(SideControl)));
    TransformState *state = &control->state;
    state->writeProc = writeProc;
    state->writeClientData = writeClientData;
    state->command = Options(block)->command;
    Tcl_IncrRefCount(state->command);
    state->interp = interp;
    control->owner = interp != nullptr ? ZovInterpLifeOf(interp) : nullptr;
    state->maxRead = -1;
    state->ratio = Zov_Ratio{0, 0};
    state->side = side;
    state->busy = 0;
    state->deleted = 0;
    control->spareData = nullptr;
    control->prefixWords = nullptr;

    /* A prefix that is no list fails every call, the create call first. */
    Tcl_Obj **words = nullptr;
    if (Tcl_ListObjGetElements(nullptr, state->command, &control->prefixCount,
	    &words) != TCL_OK) {
	control->prefixCount = -1;
    } else if (control->prefixCount > 0) {
	control->prefixWords = reinterpret_cast<Tcl_Obj **>(Tcl_Alloc(
		control->prefixCount * sizeof(Tcl_Obj *)));
	for (int i = 0; i < control->prefixCount; i++) {
	    control->prefixWords[i] = words[i];
	    Tcl_IncrRefCount(words[i]);
	}
    }

    if (Callback(control, interp, kSides[side].create, nullptr, 0,
	    TRANSMIT_NOTHING, 0) != TCL_OK) {
	FreeSide(control);
	return nullptr;
    }
    return control;
}

Zov_CreateProc CreateWriteSide;
Zov_CreateProc CreateReadSide;
Zov_DeleteProc DeleteSide;
Zov_ConvertBufProc ConvertRun;
Zov_FlushProc FlushSide;
Zov_ClearProc ClearSide;
Zov_MaxReadProc QueryMaxRead;

ClientData
CreateWriteSide(ClientData writeClientData, Zov_WriteProc *writeProc,
	ClientData block, Tcl_Interp *interp, ClientData)
{
    return CreateSide(kWriteSide, writeClientData, writeProc, block, interp);
}

ClientData
CreateReadSide(ClientData writeClientData, Zov_WriteProc *writeProc,
	ClientData block, Tcl_Interp *interp, ClientData)
{
    return CreateSide(kReadSide, writeClientData, writeProc, block, interp);
}

/*
 * DeleteSide --
 *	Runs the delete callback and releases the control once no callback
 *	of it is running any more. The callback leaves the interpreter's
 *	result and error state as they were: the control is often deleted
 *	right after a failure whose message must reach the script.
 */
void
DeleteSide(ClientData control, ClientData)
{
    TransformState *state = State(control);

    Callback(Side(control), nullptr, kSides[state->side].remove, nullptr, 0,
	    TRANSMIT_NOTHING, 1);
    state->deleted = 1;
    if (state->busy == 0) {
	FreeSide(Side(control));
    }
}

/* One run of data: the script's result, possibly empty, is its output. */
int
ConvertRun(ClientData control, unsigned char *bytes, int length,
	Tcl_Interp *interp, ClientData)
{
    TransformState *state = State(control);

    return Callback(Side(control), interp, kSides[state->side].data, bytes,
	    length, TRANSMIT_DATA, 1);
}

int
FlushSide(ClientData control, Tcl_Interp *interp, ClientData)
{
    TransformState *state = State(control);

    return Callback(Side(control), interp, kSides[state->side].flush,
	    nullptr, 0, TRANSMIT_DATA, 1);
}

void
ClearSide(ClientData control, ClientData)
{
    TransformState *state = State(control);

    Callback(Side(control), nullptr, kSides[state->side].clear, nullptr, 0,
	    TRANSMIT_NOTHING, 0);
}

/*
 * QueryMaxRead --
 *	The script's limit for the next read below: a non-negative integer,
 *	or -1 (no limit) after an error or any other answer. A side deleted
 *	by the callback (its channel closed) reads nothing more: 0.
 */
int
QueryMaxRead(ClientData control, ClientData)
{
    TransformState *state = State(control);

    HoldState(state);
    state->maxRead = -1;
    Callback(Side(control), nullptr, kQueryMaxRead, nullptr, 0,
	    TRANSMIT_NUM, 1);
    int limit = state->deleted ? 0 : state->maxRead < 0 ? -1 : state->maxRead;
    ReleaseState(state);
    return limit;
}

/* ------------------------------------------------------------------ */

Zov_MakeOptionProc MakeTransformOptions;
Zov_FreeOptionProc FreeTransformOptions;
Zov_ValidateOptionProc CheckTransformOptions;
Zov_SetValueOptionProc SetTransformOption;
Zov_IsEncoderProc TransformIsEncoder;
Zov_RatioProc QueryRatio;

ClientData
MakeTransformOptions(ClientData)
{
    TransformOptions *options = reinterpret_cast<TransformOptions *>(
	    Tcl_Alloc(sizeof(TransformOptions)));
    options->mode = kModeUnset;
    options->command = nullptr;
    return options;
}

void
FreeTransformOptions(ClientData block, ClientData)
{
    TransformOptions *options = Options(block);

    if (options->command != nullptr) {
	Tcl_DecrRefCount(options->command);
    }
    Tcl_Free(reinterpret_cast<char *>(options));
}

/*
 * SetTransformOption --
 *	-command (any prefix of at least "-c") takes the prefix; -mode (at
 *	least "-m") a case-sensitive prefix of "read" or "write".
 */
int
SetTransformOption(ClientData block, Tcl_Interp *interp, const char *optName,
	Tcl_Obj *optValue, ClientData)
{
    TransformOptions *options = Options(block);
    int option = ZovMatchWord(optName, kTransformOptions);

    if (option == kOptionCommand) {
	Tcl_IncrRefCount(optValue);
	if (options->command != nullptr) {
	    Tcl_DecrRefCount(options->command);
	}
	options->command = optValue;
	return TCL_OK;
    }
    if (option == kOptionMode) {
	int valueLen = 0;
	const char *value = Tcl_GetStringFromObj(optValue, &valueLen);

	int mode = ZovMatchWord(value, static_cast<size_t>(valueLen),
		kTransformModes);
	if (mode < 0) {
	    return ZovError(interp, {"OPTION", "VALUE"},
		    {"unknown mode '", value, "'"});
	}
	options->mode = kModeOf[mode];
	return TCL_OK;
    }
    return ZovUnknownOption(interp, optName);
}

/*
 * CheckTransformOptions --
 *	A non-empty command is required. Attached use takes no -mode and
 *	always writes through the "write" and reads through the "read"
 *	operations; immediate use needs a -mode.
 */
int
CheckTransformOptions(ClientData block, Tcl_Interp *interp,
	Zov_GenericOptions *generic, ClientData)
{
    TransformOptions *options = Options(block);

    if (options->command == nullptr) {
	return ZovError(interp, {"OPTION", "COMMAND"}, {"command not specified"});
    }
    int length = 0;
    Tcl_GetStringFromObj(options->command, &length);
    if (length == 0) {
	return ZovError(interp, {"OPTION", "COMMAND"},
		{"command specified, but empty"});
    }
    if (generic->attach != nullptr) {
	if (options->mode != kModeUnset) {
	    return ZovError(interp, {"OPTION", "MODE"},
		    {"mode illegal for attached transformation"});
	}
	options->mode = kModeWrite;
	return TCL_OK;
    }
    if (options->mode == kModeUnset) {
	return ZovError(interp, {"OPTION", "MODE"}, {"mode not defined"});
    }
    return TCL_OK;
}

int
TransformIsEncoder(ClientData block, ClientData)
{
    return Options(block)->mode == kModeWrite;
}

/*
 * QueryRatio --
 *	Asks the script for the natural ratio of an attachment. A script
 *	error leaves the ratio as it was; an answer that is not two positive
 *	integers gives 0 and 0, so the channel cannot be positioned.
 */
void
QueryRatio(Tcl_Interp *interp, ClientData block, Zov_Ratio *ratio,
	ClientData)
{
    TransformState query;

    memset(&query, 0, sizeof(query));
    query.command = Options(block)->command;
    Tcl_IncrRefCount(query.command);
    query.interp = interp;
    query.maxRead = -1;
    query.ratio = *ratio;
    ExecuteCallback(&query, nullptr, interp, Words()->word[kQueryRatio],
	    nullptr, 0, TRANSMIT_RATIO, 1);
    Tcl_DecrRefCount(query.command);
    *ratio = query.ratio;
}

Zov_OptionProcs transformOptions = {
    MakeTransformOptions,
    FreeTransformOptions,
    CheckTransformOptions,
    nullptr,
    SetTransformOption,
    TransformIsEncoder,
    QueryRatio,
};

Zov_TransformSpec transformSpec = {
    "transform",
    nullptr,
    nullptr,
    {CreateWriteSide, DeleteSide, nullptr, ConvertRun, FlushSide, ClearSide,
	    QueryMaxRead},
    {CreateReadSide, DeleteSide, nullptr, ConvertRun, FlushSide, ClearSide,
	    QueryMaxRead},
    {0, 0},
};

/*
 * TakeResult --
 *	Applies a successful callback's result as the transmit kind says.
 *	Returns the status of delivering it.
 */
int
TakeResult(TransformState *state, Tcl_Interp *interp, int transmit)
{
    Tcl_Obj *result = Tcl_GetObjResult(state->interp);
    int status = TCL_OK;

    switch (transmit) {
    case TRANSMIT_DATA: {
	if (state->deleted) {
	    /* The script closed the channel this output was meant for. */
	    return TCL_ERROR;
	}
	int length = 0;
	/* A sink reporting into this interpreter finds an empty result. */
	Tcl_IncrRefCount(result);
	if (interp == state->interp) {
	    Tcl_ResetResult(state->interp);
	}
	unsigned char *bytes = ResultBytes(result, &length);
	status = state->writeProc(state->writeClientData, bytes, length,
		interp);
	Tcl_DecrRefCount(result);
	break;
    }
    case TRANSMIT_NUM: {
	int value = 0;
	if (Tcl_GetIntFromObj(nullptr, result, &value) == TCL_OK) {
	    state->maxRead = value;
	}
	break;
    }
    case TRANSMIT_RATIO: {
	int count = 0;
	state->ratio = Zov_Ratio{0, 0};
	status = Tcl_ListObjLength(nullptr, result, &count);
	if (status != TCL_OK || count < 2) {
	    break;
	}
	Tcl_Obj *element = nullptr;
	Zov_Ratio ratio = {0, 0};
	Tcl_ListObjIndex(nullptr, result, 0, &element);
	Tcl_GetIntFromObj(nullptr, element, &ratio.upBytes);
	Tcl_ListObjIndex(nullptr, result, 1, &element);
	Tcl_GetIntFromObj(nullptr, element, &ratio.downBytes);
	/* Tuple sizes are positive; anything else cannot be positioned. */
	if (ratio.upBytes > 0 && ratio.downBytes > 0) {
	    state->ratio = ratio;
	}
	break;
    }
    default:
	break;
    }
    return status;
}

/*
 * EndPreserve --
 *	Ends a callback's hold on the interpreter state it saved (none when
 *	`saved` is NULL): restored, or dropped when the callback's failure
 *	stays in the interpreter as the caller's result.
 */
void
EndPreserve(Tcl_Interp *interp, Tcl_InterpState saved, bool keepFailure)
{
    if (saved == nullptr) {
	return;
    }
    if (keepFailure) {
	Tcl_DiscardInterpState(saved);
    } else {
	Tcl_RestoreInterpState(interp, saved);
    }
}

/*
 * ExecuteCallback --
 *	Runs the command prefix with the operation word and the data (as a
 *	byte array) appended, at global level of the state's interpreter,
 *	and applies the result as `transmit` says. The words are handed to
 *	the interpreter as they are, without building a list of them. A
 *	side (or NULL for a state of its own) gives the prefix's words it
 *	took apart when it was made, and its spare data word.
 *
 * Results:
 *	TCL_OK or TCL_ERROR. When a data step (TRANSMIT_DATA) fails and the
 *	caller gave an interpreter, the failure's message and return options
 *	are the caller's result, also with `preserve` set. Otherwise, with
 *	`preserve` set, the interpreter's result and error state are what
 *	they were before the call; without it a failure's message stays in
 *	the state's interpreter and a success leaves an empty result.
 *
 * Side effects:
 *	Whatever the script does. The prefix itself is never extended.
 */
int
ExecuteCallback(TransformState *state, SideControl *side, Tcl_Interp *interp,
	Tcl_Obj *operation, unsigned char *data, int length, int transmit,
	int preserve)
{
    Tcl_Interp *scriptInterp = state->interp;
    Tcl_InterpState saved = nullptr;

    if (side != nullptr && side->owner != nullptr
	    && ZovInterpLifeElsewhere(side->owner)) {
	return ZovError(interp, {"CHANNEL", "THREAD"},
		{"the transformation runs only in the thread that attached it"});
    }
    if (side != nullptr && ZovLiveInterp(side->owner) == nullptr) {
	return ZovError(interp, {"CHANNEL", "OWNER"},
		{"the interpreter of the transformation was deleted"});
    }

    /* The data word is a copy of the run: it must fit first. */
    if (!ZovMemoryAvailable(static_cast<size_t>(length))) {
	return ZovNoMemory(interp, static_cast<size_t>(length));
    }
    if (preserve) {
	saved = Tcl_SaveInterpState(scriptInterp, TCL_OK);
    }

    /*
     * The words are the prefix's elements, the operation and the data.
     * Each word holds a reference while the script runs, so that it may
     * change the prefix value (or drop the control): a side's own prefix
     * words stay held until it is freed, which waits for its callbacks.
     */
    Tcl_Obj *prefix = nullptr;
    int prefixCount = 0;
    Tcl_Obj **prefixWords = nullptr;
    int status = TCL_OK;
    if (side != nullptr && side->prefixCount >= 0) {
	prefixCount = side->prefixCount;
	prefixWords = side->prefixWords;
    } else {
	prefix = state->command;
	Tcl_IncrRefCount(prefix);
	status = Tcl_ListObjGetElements(interp, prefix, &prefixCount,
		&prefixWords);
    }

    /* A failure that belongs to the caller: a data step given an interp. */
    bool report = false;
    if (status == TCL_OK) {
	Tcl_Obj *fixedWords[kFixedWords];
	int count = prefixCount + 2;
	Tcl_Obj **words = count <= kFixedWords ? fixedWords
		: reinterpret_cast<Tcl_Obj **>(
			Tcl_Alloc(count * sizeof(Tcl_Obj *)));
	memcpy(words, prefixWords, prefixCount * sizeof(Tcl_Obj *));
	words[prefixCount] = operation;
	/* A data word of the call's own holds its reference already. */
	Tcl_Obj *dataWord = length > 0 ? DataWord(side, data, length) : nullptr;
	words[prefixCount + 1] = dataWord != nullptr ? dataWord
		: Words()->noData;
	int first = prefix != nullptr ? 0 : prefixCount;
	int last = dataWord != nullptr ? count - 1 : count;
	for (int i = first; i < last; i++) {
	    Tcl_IncrRefCount(words[i]);
	}

	HoldState(state);
	Tcl_Preserve(scriptInterp);
	status = Tcl_EvalObjv(scriptInterp, count, words, TCL_EVAL_GLOBAL);
	for (int i = first; i < last; i++) {
	    Tcl_DecrRefCount(words[i]);
	}
	if (words != fixedWords) {
	    Tcl_Free(reinterpret_cast<char *>(words));
	}
	if (status != TCL_OK) {
	    if (status != TCL_ERROR) {
		UnexpectedCode(scriptInterp, status);
	    }
	    status = TCL_ERROR;
	    report = interp != nullptr
		    && (transmit == TRANSMIT_DATA || !preserve);
	    if (report) {
		PassFailure(scriptInterp, interp);
	    }
	} else {
	    status = TakeResult(state, interp, transmit);
	    /* A failed delivery has left its message for the caller. */
	    report = status != TCL_OK && interp != nullptr
		    && transmit == TRANSMIT_DATA;
	    /* A restored state replaces the result anyway. */
	    if (!report && !preserve) {
		Tcl_ResetResult(scriptInterp);
	    }
	}
	/* The result may hold the data word: it can be kept once restored. */
	EndPreserve(scriptInterp, saved, report && interp == scriptInterp);
	if (dataWord != nullptr) {
	    DropDataWord(side, dataWord, length);
	}
	Tcl_Release(scriptInterp);
	ReleaseState(state);
    } else {
	/* The prefix is no list: the caller's interpreter has the message. */
	ZovError(interp, {"OPTION", "COMMAND"});
	report = interp != nullptr && (transmit == TRANSMIT_DATA || !preserve);
	EndPreserve(scriptInterp, saved, report && interp == scriptInterp);
    }
    if (prefix != nullptr) {
	Tcl_DecrRefCount(prefix);
    }
    return status;
}

} // namespace

extern "C" {

/*
 * RefExecuteCallback --
 *	ExecuteCallback with the operation word given as text.
 */
int
RefExecuteCallback(TransformState *state, Tcl_Interp *interp,
	const char *operation, unsigned char *data, int length, int transmit,
	int preserve)
{
    Tcl_Obj *word = Tcl_NewStringObj(operation, -1);

    Tcl_IncrRefCount(word);
    int status = ExecuteCallback(state, nullptr, interp, word, data, length,
	    transmit, preserve);
    Tcl_DecrRefCount(word);
    return status;
}

Zov_OptionProcs *
ZovTransformOptions(void)
{
    return &transformOptions;
}

int
ZovInit_Transform(Tcl_Interp *interp)
{
    return ZovRegisterWithOptions(interp, &transformSpec, ZovTransformOptions(),
	    false);
}

} // extern "C"
