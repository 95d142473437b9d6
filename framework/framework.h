/*
 * framework.h --
 *
 *	The framework's own helpers that cross its files but no folder:
 *	memory advice for large buffers and the error code of an unknown
 *	channel. Private to framework/.
 */

#ifndef ZOV_FRAMEWORK_FRAMEWORK_H
#define ZOV_FRAMEWORK_FRAMEWORK_H

#include "zovInt.h"

#include <cstddef>
#include <cstdint>

extern "C" {

/* An madvise advice for the whole frames (a power of two) inside a block. */
void ZovAdviseInside(void *data, size_t length, uintptr_t frame, int advice);

/*
 * After Tcl_GetChannel failed on name: keeps its message and gives the
 * error the package's code, "ZOV CHANNEL UNKNOWN name".
 */
void ZovUnknownChannel(Tcl_Interp *interp, Tcl_Obj *name);

} /* extern "C" */

#endif /* ZOV_FRAMEWORK_FRAMEWORK_H */
