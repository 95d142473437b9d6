/*
 * engine.cpp --
 *
 *	The generic message digest transformation. A digest algorithm is
 *	nothing but an MD_Desc (state size, digest size, start / update /
 *	final procedures); Zov_RegisterMessageDigest turns one into a command
 *	whose encoder and decoder below decide what happens to the data and
 *	to the digest:
 *
 *	immediate	the result is the digest of the data
 *	absorb		writing appends the digest to the data; reading removes
 *			the trailing digest, checks it and sets a match flag
 *	write		the data is consumed, the digest goes to a destination
 *	transparent	the data passes, the digest goes to a destination
 *
 *	A destination is a global variable or a channel. A destination
 *	channel is only held by handle, so the control block watches it with
 *	a close handler: once it is closed the digest is not written and the
 *	delivery reports an error. The interpreter that owns a destination
 *	variable or match flag is reached through a small shared record that
 *	forgets it when the interpreter is deleted, so a channel that
 *	outlives its interpreter (or is closed while it is being deleted)
 *	never touches it.
 */

#include "digest.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

/*
 * Spare bytes after the digest in its scratch buffer: a descriptor's
 * finalProc registered from outside may write a little past digestSize
 * (a terminator, a rounded-up last word) without overrunning it.
 */
constexpr unsigned kFinalSlack = 2;

/* Where a digest goes in write and transparent operation. */
struct DigestTarget {
    char *variable;		/* owned, or NULL */
    Tcl_Channel channel;	/* not owned, or NULL */
    Zov_InterpLife *life;	/* the destination's interpreter, referenced,
				 * or NULL */
    bool channelLost;		/* the channel was closed before delivery */
};

/*
 * What the encoder (the writing side, and immediate use) and the decoder
 * (the reading side) have in common: the sink, the operation, the
 * destination of write and transparent operation and the running state.
 */
struct DigestSide {
    Zov_WriteProc *writeProc;
    ClientData writeClientData;
    int operation;		/* ZOV_DIGEST_UNSET in immediate use */
    DigestTarget target;	/* decoder: its interpreter always the record's */
    unsigned char *context;
    const ZovHashTraits *traits;	/* the descriptor's, or NULL */
    unsigned char *paddedKey;	/* -key: the key padded (or hashed and
				 * padded) to blockSize bytes, owned and
				 * wiped; NULL for the plain digest */
};

typedef DigestSide DigestEncoder;

struct DigestDecoder {
    DigestSide side;
    char *matchFlag;		/* owned, absorb operation */
    unsigned char *held;	/* the last digestSize bytes seen */
    unsigned short heldStart;	/* ring position of the oldest held byte */
    unsigned short heldCount;
    bool attached;		/* reads an attached channel */
};

const MD_Desc *
Desc(ClientData clientData)
{
    return static_cast<const MD_Desc *>(clientData);
}

unsigned char *
AllocBytes(size_t count)
{
    return reinterpret_cast<unsigned char *>(Tcl_Alloc(count > 0 ? count : 1));
}

/* Sizes of the parts of a control's one block, rounded for alignment. */
constexpr size_t
Aligned(size_t size)
{
    return (size + 15) & ~size_t{15};
}

void
Hash(const MD_Desc *desc, void *context, unsigned char *bytes, int length)
{
    if (desc->updateBufProc != nullptr) {
	desc->updateBufProc(context, bytes, length);
	return;
    }
    for (int i = 0; i < length; i++) {
	desc->updateProc(context, bytes[i]);
    }
}

/* ------------------------------------------------------------------ */


Tcl_CloseProc TargetChannelClosed;

void
TargetChannelClosed(ClientData clientData)
{
    DigestTarget *target = static_cast<DigestTarget *>(clientData);

    target->channel = nullptr;
    target->channelLost = true;
}

void
TargetKeepInterp(DigestTarget *target, Tcl_Interp *interp)
{
    target->life = (interp != nullptr) ? ZovInterpLifeOf(interp) : nullptr;
}

/*
 * TargetInit --
 *	Fills a target from one side's destination of the option record,
 *	taking over the variable name. interp, when given, is kept: its
 *	life and its thread, the only ones a delivery may use.
 */
void
TargetInit(DigestTarget *target, char **variable, int type,
	Tcl_Channel channel, Tcl_Interp *interp)
{
    target->variable = nullptr;
    target->channel = nullptr;
    target->channelLost = false;
    if (type == ZOV_TARGET_CHANNEL) {
	target->channel = channel;
	if (channel != nullptr) {
	    Tcl_CreateCloseHandler(channel, TargetChannelClosed, target);
	}
    } else {
	target->variable = *variable;
	*variable = nullptr;
    }
    TargetKeepInterp(target, interp);
}

void
TargetRelease(DigestTarget *target)
{
    if (target->channel != nullptr) {
	Tcl_DeleteCloseHandler(target->channel, TargetChannelClosed, target);
	target->channel = nullptr;
    }
    if (target->variable != nullptr) {
	Tcl_Free(target->variable);
	target->variable = nullptr;
    }
    if (target->life != nullptr) {
	ZovInterpLifeRelease(target->life);
	target->life = nullptr;
    }
}

/*
 * WriteDigest --
 *	Delivers a digest to its destination: a global variable receives it
 *	as a byte array (so that it holds exactly the digest's bytes), a
 *	channel receives the raw bytes.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR when the variable cannot be set, the write
 *	fails or the channel was closed before the digest was ready; the
 *	message goes to the target's interpreter when there is one, else
 *	(its interpreter deleted, or the channel moved to another thread)
 *	to `messages`, the channel's.
 */
int
WriteDigest(DigestTarget *target, unsigned char *digest,
	const MD_Desc *desc, Tcl_Interp *messages)
{
    Tcl_Interp *interp = ZovLiveInterp(target->life);

    if (target->life != nullptr && ZovInterpLifeElsewhere(target->life)) {
	/* Moved to another thread: the destination is the first one's. */
	return ZovError(messages, {"CHANNEL", "THREAD"},
		{"the digest is delivered only in the thread that attached it"});
    }
    if (target->variable != nullptr) {
	if (interp == nullptr) {
	    return ZovError(messages, {"CHANNEL", "OWNER"},
		    {"the interpreter of the digest's destination was deleted"});
	}
	Tcl_Obj *name = Tcl_NewStringObj(target->variable, -1);
	Tcl_Obj *value = Tcl_NewByteArrayObj(digest, desc->digestSize);
	Tcl_IncrRefCount(name);
	Tcl_IncrRefCount(value);
	Tcl_Obj *stored = Tcl_ObjSetVar2(interp, name, nullptr, value,
		TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
	Tcl_DecrRefCount(name);
	Tcl_DecrRefCount(value);
	return stored != nullptr ? TCL_OK : TCL_ERROR;
    }
    /* A channel destination's failure is the failure of the close. */
    Tcl_Interp *reportTo = messages != nullptr ? messages : interp;
    if (target->channel != nullptr) {
	if (Tcl_Write(target->channel, reinterpret_cast<const char *>(digest),
		desc->digestSize) < 0) {
	    return ZovChannelFailed(reportTo, target->channel, "writing");
	}
	return TCL_OK;
    }
    if (target->channelLost) {
	return ZovError(reportTo, {"IO"},
		{"digest not written: destination ", "channel closed"});
    }
    return TCL_OK;
}

/*
 * The keyed form of a digest is its HMAC: the hash of (key XOR opad)
 * followed by the hash of (key XOR ipad) and the message, with the key
 * padded with zeros to the hash's block, or first hashed when longer.
 * It is built from the descriptor's own procedures on the side's one
 * context, so every hash with traits has it.
 */
constexpr unsigned char kInnerPad = 0x36;
constexpr unsigned char kOuterPad = 0x5c;
constexpr unsigned kMaxBlock = 256;

/* Starts a context afresh, releasing what it held from an earlier start. */
void
RestartContext(const MD_Desc *desc, const ZovHashTraits *traits,
	void *context)
{
    if (traits != nullptr && traits->discardProc != nullptr) {
	traits->discardProc(context);
    }
    desc->startProc(context);
}

/* Hashes the padded key XOR pad into the side's context. */
void
AbsorbPaddedKey(DigestSide *side, const MD_Desc *desc, unsigned char pad)
{
    unsigned char block[kMaxBlock];
    unsigned size = side->traits->blockSize;

    for (unsigned i = 0; i < size; i++) {
	block[i] = side->paddedKey[i] ^ pad;
    }
    Hash(desc, side->context, block, static_cast<int>(size));
    ZovWipe(block, size);
}

/* Starts (or restarts) the side's digest, keyed when it has a key. */
void
StartDigest(DigestSide *side, const MD_Desc *desc)
{
    RestartContext(desc, side->traits, side->context);
    if (side->paddedKey != nullptr) {
	AbsorbPaddedKey(side, desc, kInnerPad);
    }
}

/*
 * PadKey --
 *	The key of -key as HMAC uses it: blockSize bytes, the key followed
 *	by zeros, or the key's digest followed by zeros when the key is
 *	longer than a block. The caller wipes and frees it.
 */
unsigned char *
PadKey(const MD_Desc *desc, const ZovHashTraits *traits,
	unsigned char *key, int keyLength)
{
    unsigned size = traits->blockSize;
    unsigned char *padded = AllocBytes(size);

    memset(padded, 0, size);
    if (static_cast<unsigned>(keyLength) <= size) {
	memcpy(padded, key, static_cast<size_t>(keyLength));
	return padded;
    }
    unsigned char *context = AllocBytes(desc->contextSize);
    memset(context, 0, desc->contextSize);
    desc->startProc(context);
    Hash(desc, context, key, keyLength);
    desc->finalProc(context, padded);
    ZovWipe(context, desc->contextSize);
    Tcl_Free(reinterpret_cast<char *>(context));
    return padded;
}

/*
 * Room for one finished digest with the final slack: on the stack for
 * the usual sizes, allocated for a larger one.
 */
struct DigestScratch {
    unsigned char *bytes;
    unsigned char local[128];

    explicit DigestScratch(const MD_Desc *desc)
	: bytes(desc->digestSize + kFinalSlack <= sizeof(local) ? local
		: AllocBytes(desc->digestSize + kFinalSlack))
    {
    }
    ~DigestScratch()
    {
	if (bytes != local) {
	    Tcl_Free(reinterpret_cast<char *>(bytes));
	}
    }
    DigestScratch(const DigestScratch &) = delete;
    DigestScratch &operator=(const DigestScratch &) = delete;
};

/*
 * Computes the side's digest (its HMAC when keyed) into `digest`, room
 * for digestSize bytes and the final slack. The context is finished:
 * StartDigest restarts it.
 */
void
FinishDigest(DigestSide *side, const MD_Desc *desc, unsigned char *digest)
{
    desc->finalProc(side->context, digest);
    if (side->paddedKey != nullptr) {
	RestartContext(desc, side->traits, side->context);
	AbsorbPaddedKey(side, desc, kOuterPad);
	Hash(desc, side->context, digest, desc->digestSize);
	desc->finalProc(side->context, digest);
    }
}

/* Contexts up to this size are kept on the stack for a whole value. */
constexpr unsigned kWholeValueContext = 1024;

} // namespace

/*
 * ZovDigestWholeValue --
 *	A digest's command given nothing but a value: the digest of the
 *	value, computed in a context on the stack; a library that cannot
 *	be used fails as the general path fails. A context too large for
 *	the stack is left to the general path.
 */
int
ZovDigestWholeValue(Tcl_Interp *interp, unsigned char *bytes, int length,
	ClientData clientData)
{
    const MD_Desc *desc = Desc(clientData);

    if (desc->contextSize > kWholeValueContext) {
	return TCL_CONTINUE;
    }
    if (desc->checkProc != nullptr && desc->checkProc(interp) != TCL_OK) {
	return TCL_ERROR;
    }
    alignas(16) unsigned char context[kWholeValueContext];
    DigestScratch digest(desc);

    desc->startProc(context);
    Hash(desc, context, bytes, length);
    desc->finalProc(context, digest.bytes);
    ZovWipe(context, desc->contextSize);

    ZovSetResultBytes(interp, digest.bytes, desc->digestSize);
    return TCL_OK;
}

namespace {

/* ------------------------------------------------------------------ */

/* Data passes on unchanged in absorb and transparent operation. */
bool
PassesData(int operation)
{
    return operation == ZOV_DIGEST_ABSORB
	    || operation == ZOV_DIGEST_TRANSPARENT;
}

bool
HasTarget(int operation)
{
    return operation == ZOV_DIGEST_WRITE
	    || operation == ZOV_DIGEST_TRANSPARENT;
}

/*
 * Fills the common part and starts the running state in `context` (the
 * descriptor's contextSize bytes, zero-filled, so that a discard
 * procedure finds nothing to release before the first start), keyed with
 * the option record's -key (a digest with traits only: the option parser
 * refuses -key for the others).
 */
void
SideInit(DigestSide *side, ClientData writeClientData,
	Zov_WriteProc *writeProc, int operation, const MD_Desc *desc,
	const Zov_DigestSettings *s, unsigned char *context)
{
    side->writeProc = writeProc;
    side->writeClientData = writeClientData;
    side->operation = operation;
    side->target = DigestTarget{nullptr, nullptr, nullptr, false};
    side->context = context;
    side->traits = ZovHashTraitsOf(desc);
    side->paddedKey = nullptr;
    if (s != nullptr && s->key != nullptr && side->traits != nullptr) {
	side->paddedKey = PadKey(desc, side->traits, s->key, s->keyLength);
    }
    StartDigest(side, desc);
}

/*
 * Releases what the side holds and wipes its context (which goes with
 * the control's own memory) and everything derived from the key.
 */
void
SideRelease(DigestSide *side, const MD_Desc *desc)
{
    TargetRelease(&side->target);
    if (side->traits != nullptr && side->traits->discardProc != nullptr) {
	side->traits->discardProc(side->context);
    }
    ZovWipe(side->context, desc->contextSize);
    if (side->paddedKey != nullptr) {
	ZovWipe(side->paddedKey, side->traits->blockSize);
	Tcl_Free(reinterpret_cast<char *>(side->paddedKey));
	side->paddedKey = nullptr;
    }
}

/*
 * Hashes a run (a single byte through updateProc) and, where the
 * operation passes data, hands it on in one write.
 */
int
HashAndPass(DigestSide *side, const MD_Desc *desc, unsigned char *bytes,
	int length, Tcl_Interp *interp)
{
    if (length == 1) {
	desc->updateProc(side->context, bytes[0]);
    } else {
	Hash(desc, side->context, bytes, length);
    }
    if (PassesData(side->operation)) {
	return side->writeProc(side->writeClientData, bytes, length, interp);
    }
    return TCL_OK;
}

Zov_CreateProc EncoderCreate;
Zov_DeleteProc EncoderDelete;
Zov_ConvertProc EncoderConvert;
Zov_ConvertBufProc EncoderConvertBuf;
Zov_FlushProc EncoderFlush;
Zov_ClearProc EncoderClear;

/*
 * EncoderCreate --
 *	Immediate use digests the data; attached, the operation is the
 *	record's mode, and write and transparent operation take their
 *	destination from the write side (the interpreter only for a
 *	variable).
 */
ClientData
EncoderCreate(ClientData writeClientData, Zov_WriteProc *writeProc,
	ClientData block, Tcl_Interp *, ClientData clientData)
{
    Zov_DigestSettings *s = static_cast<Zov_DigestSettings *>(block);
    const MD_Desc *desc = Desc(clientData);
    unsigned char *memory = static_cast<unsigned char *>(ZovCodecAlloc(
	    writeProc, writeClientData,
	    Aligned(sizeof(DigestEncoder)) + desc->contextSize));
    DigestEncoder *e = reinterpret_cast<DigestEncoder *>(memory);
    int operation = (s == nullptr || s->behaviour == kDigestImmediate)
	    ? ZOV_DIGEST_UNSET : s->mode;

    SideInit(e, writeClientData, writeProc, operation, desc, s,
	    memory + Aligned(sizeof(DigestEncoder)));
    if (HasTarget(operation)) {
	/* A channel destination too is delivered only in this thread. */
	TargetInit(&e->target, &s->writeDestination, s->writeType,
		s->writeChannel, s->interp);
    }
    return e;
}

void
EncoderDelete(ClientData control, ClientData clientData)
{
    DigestEncoder *e = static_cast<DigestEncoder *>(control);

    SideRelease(e, Desc(clientData));
    ZovCodecFree(e);
}

int
EncoderConvertBuf(ClientData control, unsigned char *bytes, int length,
	Tcl_Interp *interp, ClientData clientData)
{
    return HashAndPass(static_cast<DigestEncoder *>(control),
	    Desc(clientData), bytes, length, interp);
}

int
EncoderConvert(ClientData control, unsigned int character,
	Tcl_Interp *interp, ClientData clientData)
{
    unsigned char byte = static_cast<unsigned char>(character);

    return HashAndPass(static_cast<DigestEncoder *>(control),
	    Desc(clientData), &byte, 1, interp);
}

int
EncoderFlush(ClientData control, Tcl_Interp *interp, ClientData clientData)
{
    DigestEncoder *e = static_cast<DigestEncoder *>(control);
    const MD_Desc *desc = Desc(clientData);

    if (!HasTarget(e->operation)) {
	/* Straight into an immediate result that has the room. */
	int room = 0;
	unsigned char *place = ZovResultRoom(e->writeProc, e->writeClientData,
		&room);
	if (place != nullptr
		&& room >= static_cast<int>(desc->digestSize + kFinalSlack)) {
	    FinishDigest(e, desc, place);
	    ZovSinkCommit(e->writeProc, e->writeClientData,
		    static_cast<int>(desc->digestSize));
	    return TCL_OK;
	}
    }
    DigestScratch digest(desc);

    FinishDigest(e, desc, digest.bytes);
    if (HasTarget(e->operation)) {
	return WriteDigest(&e->target, digest.bytes, desc, interp);
    }
    return e->writeProc(e->writeClientData, digest.bytes, desc->digestSize,
	    interp);
}

/* Restarts the digest (the seek handling calls this). */
void
EncoderClear(ClientData control, ClientData clientData)
{
    StartDigest(static_cast<DigestEncoder *>(control), Desc(clientData));
}

/* ------------------------------------------------------------------ */

Zov_CreateProc DecoderCreate;
Zov_DeleteProc DecoderDelete;
Zov_ConvertProc DecoderConvert;
Zov_ConvertBufProc DecoderConvertBuf;
Zov_FlushProc DecoderFlush;
Zov_ClearProc DecoderClear;

/*
 * DecoderCreate --
 *	The operation is the record's mode: absorb takes over the match
 *	flag, write and transparent their destination from the read side.
 *	The record's interpreter is kept in every case.
 */
ClientData
DecoderCreate(ClientData writeClientData, Zov_WriteProc *writeProc,
	ClientData block, Tcl_Interp *, ClientData clientData)
{
    const MD_Desc *desc = Desc(clientData);
    Zov_DigestSettings *s = static_cast<Zov_DigestSettings *>(block);
    size_t contextAt = Aligned(sizeof(DigestDecoder));
    size_t heldAt = contextAt + Aligned(desc->contextSize);
    unsigned char *memory = static_cast<unsigned char *>(ZovCodecAlloc(
	    writeProc, writeClientData, heldAt + desc->digestSize));
    DigestDecoder *d = reinterpret_cast<DigestDecoder *>(memory);
    int operation = (s != nullptr) ? s->mode : ZOV_DIGEST_ABSORB;
    Tcl_Interp *interp = (s != nullptr) ? s->interp : nullptr;

    SideInit(&d->side, writeClientData, writeProc, operation, desc, s,
	    memory + contextAt);
    d->matchFlag = nullptr;
    if (HasTarget(operation)) {
	TargetInit(&d->side.target, &s->readDestination, s->readType,
		s->readChannel, interp);
    } else {
	if (s != nullptr) {
	    d->matchFlag = s->matchFlag;
	    s->matchFlag = nullptr;
	}
	TargetKeepInterp(&d->side.target, interp);
    }
    d->heldStart = 0;
    d->heldCount = 0;
    d->attached = s != nullptr && s->behaviour == 2;
    d->held = memory + heldAt;
    return d;
}

void
DecoderDelete(ClientData control, ClientData clientData)
{
    DigestDecoder *d = static_cast<DigestDecoder *>(control);

    SideRelease(&d->side, Desc(clientData));
    if (d->matchFlag != nullptr) {
	Tcl_Free(d->matchFlag);
    }
    ZovCodecFree(d);
}

/*
 * Puts the held bytes in arrival order at the front of `held`, so that
 * the run path and the byte path can follow each other on one stream.
 */
void
LinearizeHeld(DigestDecoder *d, unsigned size)
{
    if (d->heldStart == 0) {
	return;
    }
    unsigned char *ring = AllocBytes(size);
    unsigned start = static_cast<unsigned>(d->heldStart);
    memcpy(ring, d->held + start, size - start);
    memcpy(ring + (size - start), d->held, start);
    memcpy(d->held, ring, size);
    Tcl_Free(reinterpret_cast<char *>(ring));
    d->heldStart = 0;
}

/*
 * AbsorbByte --
 *	Byte path of absorb reading: holds the byte back and releases the
 *	one that arrived digestSize bytes before it, hashed and passed on.
 */
int
AbsorbByte(DigestDecoder *d, const MD_Desc *desc, unsigned char byte,
	Tcl_Interp *interp)
{
    unsigned size = desc->digestSize;

    if (size == 0) {
	desc->updateProc(d->side.context, byte);
	return d->side.writeProc(d->side.writeClientData, &byte, 1, interp);
    }
    if (d->heldCount < size) {
	d->held[(d->heldStart + d->heldCount) % size] = byte;
	d->heldCount++;
	return TCL_OK;
    }
    unsigned char oldest = d->held[d->heldStart];
    d->held[d->heldStart] = byte;
    d->heldStart = static_cast<unsigned short>((d->heldStart + 1) % size);
    desc->updateProc(d->side.context, oldest);
    return d->side.writeProc(d->side.writeClientData, &oldest, 1, interp);
}

/*
 * AbsorbRun --
 *	Run path of absorb reading: whatever the run's length, exactly the
 *	last digestSize bytes of the stream so far stay held (fewer at its
 *	start); the bytes that leave the window go out oldest first, held
 *	ones in one write and then the run's own in another.
 */
int
AbsorbRun(DigestDecoder *d, const MD_Desc *desc, unsigned char *bytes,
	int length, Tcl_Interp *interp)
{
    unsigned size = desc->digestSize;
    unsigned count = d->heldCount;
    unsigned run = static_cast<unsigned>(length);

    LinearizeHeld(d, size);
    if (count + run <= size) {
	memcpy(d->held + count, bytes, run);
	d->heldCount = static_cast<unsigned short>(count + run);
	return TCL_OK;
    }

    int status = TCL_OK;
    unsigned surplus = count + run - size;
    unsigned fromHeld = surplus < count ? surplus : count;
    if (fromHeld > 0) {
	desc->updateBufProc(d->side.context, d->held, static_cast<int>(fromHeld));
	status = d->side.writeProc(d->side.writeClientData, d->held,
		static_cast<int>(fromHeld), interp);
	memmove(d->held, d->held + fromHeld, count - fromHeld);
	count -= fromHeld;
    }
    unsigned fromRun = surplus - fromHeld;
    if (fromRun > 0) {
	desc->updateBufProc(d->side.context, bytes, static_cast<int>(fromRun));
	if (status == TCL_OK) {
	    status = d->side.writeProc(d->side.writeClientData, bytes,
		    static_cast<int>(fromRun), interp);
	}
    }
    memcpy(d->held + count, bytes + fromRun, run - fromRun);
    d->heldCount = static_cast<unsigned short>(size);
    return status;
}

int
DecoderConvertBuf(ClientData control, unsigned char *bytes, int length,
	Tcl_Interp *interp, ClientData clientData)
{
    DigestDecoder *d = static_cast<DigestDecoder *>(control);
    const MD_Desc *desc = Desc(clientData);

    if (d->side.operation != ZOV_DIGEST_ABSORB) {
	return HashAndPass(&d->side, desc, bytes, length, interp);
    }
    if (desc->updateBufProc != nullptr) {
	return AbsorbRun(d, desc, bytes, length, interp);
    }
    for (int i = 0; i < length; i++) {
	int status = AbsorbByte(d, desc, bytes[i], interp);
	if (status != TCL_OK) {
	    return status;
	}
    }
    return TCL_OK;
}

int
DecoderConvert(ClientData control, unsigned int character,
	Tcl_Interp *interp, ClientData clientData)
{
    DigestDecoder *d = static_cast<DigestDecoder *>(control);
    const MD_Desc *desc = Desc(clientData);
    unsigned char byte = static_cast<unsigned char>(character);

    if (d->side.operation == ZOV_DIGEST_ABSORB) {
	return AbsorbByte(d, desc, byte, interp);
    }
    return HashAndPass(&d->side, desc, &byte, 1, interp);
}

/*
 * DecoderFlush --
 *	End of the stream read. Absorb operation compares the held bytes
 *	with the digest of the data before them and sets the match flag to
 *	"ok" or "failed"; a stream shorter than the digest fails and leaves
 *	the flag alone. The other operations deliver the digest.
 */
int
DecoderFlush(ClientData control, Tcl_Interp *interp, ClientData clientData)
{
    DigestDecoder *d = static_cast<DigestDecoder *>(control);
    const MD_Desc *desc = Desc(clientData);
    unsigned size = desc->digestSize;
    DigestScratch scratch(desc);
    unsigned char *digest = scratch.bytes;
    int status = TCL_OK;

    FinishDigest(&d->side, desc, digest);
    if (d->side.operation != ZOV_DIGEST_ABSORB) {
	status = WriteDigest(&d->side.target, digest, desc, interp);
    } else if (d->heldCount < size) {
	status = ZovError(interp, {"DATA", "SHORT"},
		{"not enough bytes in input"});
    } else {
	LinearizeHeld(d, size);
	bool match = memcmp(d->held, digest, size) == 0;
	Tcl_Interp *owner = ZovLiveInterp(d->side.target.life);
	if (owner != nullptr && d->matchFlag != nullptr) {
	    Tcl_SetVar(owner, d->matchFlag, match ? "ok" : "failed",
		    TCL_GLOBAL_ONLY);
	}
    }
    /*
     * Reading an attached channel, the match flag or the destination
     * tells how the digest came out: the stream itself was read whole.
     */
    return d->attached ? TCL_OK : status;
}

void
DecoderClear(ClientData control, ClientData clientData)
{
    DigestDecoder *d = static_cast<DigestDecoder *>(control);
    const MD_Desc *desc = Desc(clientData);

    d->heldStart = 0;
    d->heldCount = 0;
    memset(d->held, 0, desc->digestSize);
    StartDigest(&d->side, desc);
}

constexpr Zov_CodecProcs kEncoder = {
    EncoderCreate, EncoderDelete, EncoderConvert, EncoderConvertBuf,
    EncoderFlush, EncoderClear, nullptr,
};

constexpr Zov_CodecProcs kDecoder = {
    DecoderCreate, DecoderDelete, DecoderConvert, DecoderConvertBuf,
    DecoderFlush, DecoderClear, nullptr,
};


/*
 * The transformation records made for descriptors, one per descriptor
 * for the whole process: every interpreter that registers the same
 * descriptor shares its record, so that creating interpreters does not
 * make the records grow. Nodes are added under the package lock and never
 * change or go away once published (channels still attached after their
 * command was deleted use them), so the traits are found without a lock.
 */
struct DigestSpecNode {
    const MD_Desc *desc;
    const char *name;		/* the descriptor's name when it was made */
    Zov_TransformSpec spec;
    std::atomic<const ZovHashTraits *> traits;
    DigestSpecNode *next;
};

std::atomic<DigestSpecNode *> digestSpecs{nullptr};

/*
 * The newest node of each slot, the slot chosen by the descriptor's
 * address: creating a control finds its traits there without walking the
 * list. A node that is the newest of its slot is the newest of its
 * descriptor too, which is what the walk would find.
 */
constexpr size_t kNodeSlots = 64;	/* the top six bits of a hash */
std::atomic<DigestSpecNode *> newestInSlot[kNodeSlots];

size_t
NodeSlot(const MD_Desc *desc)
{
    /* Descriptors lie close together: mix all the address's bits in. */
    uint64_t mixed = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(desc))
	    * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(mixed >> 58);
}

Zov_TransformSpec *
SpecFor(const MD_Desc *desc, const ZovHashTraits *traits)
{
    if (traits != nullptr && (traits->blockSize < desc->digestSize
	    || traits->blockSize > kMaxBlock)) {
	Tcl_Panic("digest block size out of range for %s", desc->name);
    }
    ZovLockIt();
    DigestSpecNode *node = digestSpecs.load(std::memory_order_relaxed);
    while (node != nullptr
	    && (node->desc != desc || node->name != desc->name)) {
	node = node->next;
    }
    if (node == nullptr) {
	node = reinterpret_cast<DigestSpecNode *>(
		Tcl_Alloc(sizeof(DigestSpecNode)));
	node->desc = desc;
	node->name = desc->name;
	node->spec.name = desc->name;
	node->spec.clientData = const_cast<MD_Desc *>(desc);
	node->spec.options = ZovMDOptions();
	node->spec.encoder = kEncoder;
	node->spec.decoder = kDecoder;
	node->spec.naturalRatio = Zov_Ratio{0, 0};
	new (&node->traits) std::atomic<const ZovHashTraits *>(traits);
	node->next = digestSpecs.load(std::memory_order_relaxed);
	digestSpecs.store(node, std::memory_order_release);
	newestInSlot[NodeSlot(desc)].store(node, std::memory_order_release);
    } else if (traits != nullptr) {
	node->traits.store(traits, std::memory_order_release);
    }
    ZovUnlockIt();
    return &node->spec;
}

} // namespace

/*
 * Zov_RegisterMessageDigest --
 *	Creates the digest command of a descriptor. The descriptor must
 *	outlive the command; the transformation record made for it is kept
 *	for the life of the process and shared by every interpreter.
 *
 * Results:
 *	What Zov_Register returns: TCL_ERROR when the interpreter already
 *	has a transformation of that name.
 */
int
Zov_RegisterMessageDigest(Tcl_Interp *interp, const MD_Desc *desc)
{
    return Zov_Register(interp, SpecFor(desc, nullptr));
}

/*
 * ZovRegisterOwnDigest --
 *	Zov_RegisterMessageDigest for the package's own descriptors, whose
 *	procedures only read the bytes they are given.
 */
int
ZovRegisterOwnDigest(Tcl_Interp *interp, const MD_Desc *desc)
{
    return ZovRegisterPlacedReadingOnly(interp, SpecFor(desc, nullptr),
	    ZovMDPlacedOptions());
}

/*
 * ZovRegisterHashDigest --
 *	ZovRegisterOwnDigest for a hash, with the traits that give it -key.
 *	The traits must outlive the process's use of the descriptor.
 */
int
ZovRegisterHashDigest(Tcl_Interp *interp, const MD_Desc *desc,
	const ZovHashTraits *traits)
{
    return ZovRegisterPlacedReadingOnly(interp, SpecFor(desc, traits),
	    ZovMDPlacedOptions());
}

const ZovHashTraits *
ZovHashTraitsOf(const MD_Desc *desc)
{
    DigestSpecNode *newest = newestInSlot[NodeSlot(desc)].load(
	    std::memory_order_acquire);
    if (newest != nullptr && newest->desc == desc) {
	return newest->traits.load(std::memory_order_acquire);
    }
    for (DigestSpecNode *node = digestSpecs.load(std::memory_order_acquire);
	    node != nullptr; node = node->next) {
	if (node->desc == desc) {
	    return node->traits.load(std::memory_order_acquire);
	}
    }
    return nullptr;
}

void
ZovWipe(void *bytes, size_t count)
{
    memset(bytes, 0, count);
    /* The compiler must assume the zeros are read: the store stays. */
    __asm__ __volatile__("" : : "r"(bytes) : "memory");
}
