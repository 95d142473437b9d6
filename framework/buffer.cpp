/*
 * buffer.cpp --
 *
 *	Zov_ResultBuffer: the growable byte queue that collects immediate
 *	output and holds an attached channel's decoded input and encoded
 *	output. Bytes leave its front by moving a read offset, so draining
 *	a large queue in small pieces costs only the bytes delivered.
 */

#include "channel.h"
#include "framework.h"

#include <climits>
#include <cstdio>
#include <cstdint>
#include <cstring>
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

/* Growth beyond what an append needs, so appends are amortised. */
constexpr int kSlack = 512;

/*
 * Past this size the buffer grows by half its capacity instead, so that a
 * result built from many small writes is not copied over and over.
 */
constexpr int kGeometricFrom = 1 << 16;

/* Storage from this size on asks the system for huge pages. */
constexpr int kHugeFrom = 8 << 20;

} // namespace

/*
 * ZovAdviseInside --
 *	Gives the system an madvise advice for the whole frames of `frame`
 *	bytes (a power of two) inside a block; the parts at either end are
 *	left alone, since they share their pages with other blocks.
 */
void
ZovAdviseInside(void *data, size_t length, uintptr_t frame, int advice)
{
#if defined(__linux__)
    uintptr_t start = (reinterpret_cast<uintptr_t>(data) + frame - 1)
	    & ~(frame - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(data) + length)
	    & ~(frame - 1);
    if (end > start) {
	madvise(reinterpret_cast<void *>(start), end - start, advice);
    }
#else
    (void) data;
    (void) length;
    (void) frame;
    (void) advice;
#endif
}

namespace {

/*
 * AdviseHuge --
 *	A large result of known size is written once from start to end into
 *	fresh memory, where faulting in small pages costs as much as
 *	producing the bytes: asks for huge pages inside the storage. Storage
 *	that grows is left alone: the advice splits the mapping, which then
 *	can no longer be grown in place.
 */
void
AdviseHuge(unsigned char *data, int capacity)
{
#if defined(MADV_HUGEPAGE)
    ZovAdviseInside(data, static_cast<size_t>(capacity), 2u << 20,
	    MADV_HUGEPAGE);
#else
    (void) data;
    (void) capacity;
#endif
}

/*
 * Grow --
 *	Gives the storage `capacity` bytes, keeping its contents. Returns
 *	false, with the buffer as it was, when the memory cannot be had.
 */
bool
Grow(Zov_ResultBuffer *buf, int capacity)
{
    if (buf->borrowed) {
	/* Outgrown the caller's memory: on in an object, as a large result. */
	if (!ZovMemoryAvailable(static_cast<size_t>(capacity))) {
	    return false;
	}
	Tcl_Obj *storage = Tcl_NewByteArrayObj(nullptr, capacity);
	Tcl_IncrRefCount(storage);
	unsigned char *data = Tcl_GetByteArrayFromObj(storage, nullptr);
	memcpy(data, buf->data, static_cast<size_t>(buf->start + buf->length));
	buf->storage = storage;
	buf->data = data;
	buf->borrowed = 0;
    } else if (buf->storage != nullptr) {
	if (!ZovMemoryAvailable(static_cast<size_t>(capacity))) {
	    return false;
	}
	buf->data = Tcl_SetByteArrayLength(buf->storage, capacity);
    } else {
	char *old = reinterpret_cast<char *>(buf->data);
	unsigned char *data = reinterpret_cast<unsigned char *>(
		old == nullptr ? Tcl_AttemptAlloc(capacity)
		: Tcl_AttemptRealloc(old, capacity));
	if (data == nullptr) {
	    return false;
	}
	buf->data = data;
    }
    buf->capacity = capacity;
    return true;
}

/* Below this size an allocation is not tried first. */
constexpr size_t kTryFrom = 1 << 20;

} // namespace

/*
 * ZovMemoryAvailable --
 *	Whether an allocation of about `size` bytes that Tcl makes itself (a
 *	byte array, which ends the process when memory runs out) can be had
 *	now: a large one is tried first with an allocation that may fail,
 *	and given back. Small sizes are not tried. When the block to grow
 *	exists already, the try asks for more than the growth needs, so a
 *	result close to the memory left may be refused that would just fit.
 */
bool
ZovMemoryAvailable(size_t size)
{
    if (size < kTryFrom) {
	return true;
    }
    /* The byte array's header comes on top of its bytes. */
    char *probe = Tcl_AttemptAlloc(static_cast<unsigned int>(
	    size < UINT_MAX - 64 ? size + 64 : UINT_MAX));
    if (probe == nullptr) {
	return false;
    }
    Tcl_Free(probe);
    return true;
}

/*
 * ZovNoMemory --
 *	The error for memory that could not be had: "not enough memory for
 *	N bytes", code ZOV LIMIT MEMORY. Returns TCL_ERROR.
 */
int
ZovNoMemory(Tcl_Interp *interp, size_t size)
{
    if (interp == nullptr) {
	return TCL_ERROR;
    }
    char count[32];
    snprintf(count, sizeof(count), "%zu", size);
    Tcl_ResetResult(interp);
    return ZovError(interp, {"LIMIT", "MEMORY"},
	    {"not enough memory for ", count, " bytes"});
}

/*
 * ZovAttemptByteArray --
 *	A new byte array object (reference count 0) of `length` bytes copied
 *	from `bytes`, or NULL when the memory cannot be had.
 */
Tcl_Obj *
ZovAttemptByteArray(const unsigned char *bytes, int length)
{
    if (!ZovMemoryAvailable(static_cast<size_t>(length))) {
	return nullptr;
    }
    return Tcl_NewByteArrayObj(bytes, length);
}

int
ZovBufferUseObject(Zov_ResultBuffer *buf, int reserve)
{
    /* Appends keep one spare byte: room for it, so the last one fits. */
    int capacity = reserve <= 0 ? 0 : reserve < INT_MAX ? reserve + 1 : reserve;

    /* The object is made at its full size: one allocation, no regrowth. */
    if (!ZovMemoryAvailable(static_cast<size_t>(capacity))) {
	return TCL_ERROR;
    }
    buf->storage = Tcl_NewByteArrayObj(nullptr, capacity);
    Tcl_IncrRefCount(buf->storage);
    if (capacity > 0) {
	buf->capacity = capacity;
	buf->data = Tcl_GetByteArrayFromObj(buf->storage, nullptr);
	if (buf->capacity >= kHugeFrom) {
	    AdviseHuge(buf->data, buf->capacity);
	}
    }
    return TCL_OK;
}

void
ZovBufferBorrow(Zov_ResultBuffer *buf, unsigned char *memory, int capacity)
{
    buf->data = memory;
    buf->capacity = capacity;
    buf->borrowed = 1;
}

Tcl_Obj *
ZovBufferToObject(Zov_ResultBuffer *buf)
{
    Tcl_Obj *obj = buf->storage;

    if (obj == nullptr) {
	obj = ZovAttemptByteArray(buf->data + buf->start, buf->length);
	ZovBufferRelease(buf);
	return obj;
    }
    if (buf->start > 0) {
	memmove(buf->data, buf->data + buf->start, buf->length);
	buf->start = 0;
    }
    Tcl_SetByteArrayLength(obj, buf->length);
    buf->storage = nullptr;
    buf->data = nullptr;
    buf->capacity = 0;
    buf->start = 0;
    buf->length = 0;
    obj->refCount--;		/* the buffer's reference passes to the caller */
    return obj;
}

void
ZovBufferInit(Zov_ResultBuffer *buf)
{
    buf->data = nullptr;
    buf->capacity = 0;
    buf->start = 0;
    buf->length = 0;
    buf->storage = nullptr;
    buf->borrowed = 0;
}

void
ZovBufferRelease(Zov_ResultBuffer *buf)
{
    buf->start = 0;
    buf->length = 0;
    if (buf->borrowed) {
	buf->data = nullptr;
	buf->capacity = 0;
	buf->borrowed = 0;
    } else if (buf->storage != nullptr) {
	Tcl_DecrRefCount(buf->storage);
	buf->storage = nullptr;
	buf->data = nullptr;
	buf->capacity = 0;
    } else if (buf->capacity != 0) {
	Tcl_Free(reinterpret_cast<char *>(buf->data));
	buf->data = nullptr;
	buf->capacity = 0;
    }
}

int
ZovBufferSize(Zov_ResultBuffer *buf)
{
    return buf->length;
}

unsigned char *
ZovBufferFront(Zov_ResultBuffer *buf)
{
    return buf->data + buf->start;
}

/*
 * ZovBufferTake --
 *	Moves up to `wanted` bytes from the front of the buffer to `dst`.
 *	Returns the count delivered; the storage is kept.
 */
int
ZovBufferTake(Zov_ResultBuffer *buf, unsigned char *dst, int wanted)
{
    if (buf->length == 0 || wanted <= 0) {
	return 0;
    }
    int delivered = wanted < buf->length ? wanted : buf->length;

    memcpy(dst, buf->data + buf->start, delivered);
    ZovBufferSkip(buf, delivered);
    return delivered;
}

/*
 * ZovBufferSkip --
 *	Drops `count` bytes (at most those held) from the front.
 */
void
ZovBufferSkip(Zov_ResultBuffer *buf, int count)
{
    if (count >= buf->length) {
	buf->start = 0;
	buf->length = 0;
	return;
    }
    if (count > 0) {
	buf->start += count;
	buf->length -= count;
    }
}

/*
 * ZovBufferAppend --
 *	Appends `count` bytes, growing the storage so that at least one spare
 *	byte always remains. The caller keeps length + count within an int.
 *	Bytes taken from the front leave room that is reclaimed first, by
 *	moving the held bytes to the front, whenever they are no more than
 *	the bytes taken: each byte is then moved at most once on average.
 *	Returns TCL_ERROR, with the bytes held unchanged, when the memory for
 *	the growth cannot be had (even when only the geometric part of it is
 *	missing: the bytes would fit, but later growth would not).
 */
namespace {

/* Makes room for `count` more bytes after those held, as appends do. */
bool
MakeRoom(Zov_ResultBuffer *buf, int count)
{
    if (buf->start > 0 && static_cast<long long>(buf->start) + buf->length
	    + count + 1 > buf->capacity && buf->length <= buf->start) {
	memmove(buf->data, buf->data + buf->start, buf->length);
	buf->start = 0;
    }
    long long end = static_cast<long long>(buf->start) + buf->length;
    if (end + count + 1 > INT_MAX) {
	/* Beyond what an int counts: no storage can be had for it. */
	return false;
    }
    if (end + count + 1 > buf->capacity) {
	long long capacity;
	if (buf->data == nullptr) {
	    capacity = static_cast<long long>(count) + kSlack;
	} else if (buf->capacity >= kGeometricFrom) {
	    long long wanted = static_cast<long long>(buf->capacity) + count
		    + kSlack;
	    long long half = buf->capacity + buf->capacity / 2LL;
	    capacity = wanted > half ? wanted : half;
	} else {
	    capacity = static_cast<long long>(buf->capacity) + count + kSlack;
	}
	if (capacity > INT_MAX) {
	    capacity = INT_MAX;
	}
	if (!Grow(buf, static_cast<int>(capacity))) {
	    return false;
	}
    }
    return true;
}

} // namespace

int
ZovBufferAppend(Zov_ResultBuffer *buf, const unsigned char *src, int count)
{
    if (!MakeRoom(buf, count)) {
	return TCL_ERROR;
    }
    if (count > 0) {
	memcpy(buf->data + buf->start + buf->length, src, count);
	buf->length += count;
    }
    return TCL_OK;
}

/*
 * ZovBufferReserve --
 *	Makes room for at least `count` bytes after those held and returns
 *	where they go, with the room there in *room; the caller writes
 *	bytes there and adds their count to the buffer's length. NULL when
 *	the memory cannot be had.
 */
unsigned char *
ZovBufferReserve(Zov_ResultBuffer *buf, int count, int *room)
{
    *room = 0;
    if (!MakeRoom(buf, count)) {
	return nullptr;
    }
    int end = buf->start + buf->length;
    *room = buf->capacity - end - 1;
    return buf->data + end;
}

/*
 * ZovBufferPrepend --
 *	Puts `count` bytes in front of those held, as if they had been
 *	appended before them. `src` must not point into the buffer. Fails
 *	as ZovBufferAppend does.
 */
int
ZovBufferPrepend(Zov_ResultBuffer *buf, const unsigned char *src, int count)
{
    if (count <= 0) {
	return TCL_OK;
    }
    if (count <= buf->start) {
	buf->start -= count;
	buf->length += count;
	memcpy(buf->data + buf->start, src, count);
	return TCL_OK;
    }
    int held = buf->length;

    if (ZovBufferAppend(buf, src, count) != TCL_OK) {
	return TCL_ERROR;
    }
    unsigned char *front = buf->data + buf->start;
    if (held > 0) {
	memmove(front + count, front, held);
	memcpy(front, src, count);
    }
    return TCL_OK;
}
