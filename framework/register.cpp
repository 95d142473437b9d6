/*
 * register.cpp --
 *
 *	Turns a Zov_TransformSpec into a Tcl command and a channel type of
 *	the same name, and undoes that when the command is deleted.
 */

#include "channel.h"

#include <cstddef>

namespace {

/*
 * The channel type record of one transformation with its reference count:
 * one reference for the registry entry, one for every attached channel.
 * The Tcl record comes first so the two pointers convert into each other.
 */
struct CountedChannelType {
    Tcl_ChannelType type;
    Tcl_ChannelType unseekable;	/* the same without seek procedures */
    int refCount;
};
static_assert(offsetof(CountedChannelType, type) == 0,
	"the channel type must be the first member");

CountedChannelType *
Counted(Tcl_ChannelType *type)
{
    return reinterpret_cast<CountedChannelType *>(type);
}

Tcl_CmdDeleteProc TransformCmdDeleted;
Tcl_CmdDeleteProc NamespaceCmdDeleted;

/*
 * The namespace of the second names, made on first use; it exports every
 * command in it.
 */
void
EnsureNamespace(Tcl_Interp *interp)
{
    Tcl_Namespace *ns = Tcl_FindNamespace(interp, ZOV_NAMESPACE, nullptr, 0);
    if (ns == nullptr) {
	ns = Tcl_CreateNamespace(interp, ZOV_NAMESPACE, nullptr, nullptr);
    }
    /* Also when a script made the namespace first (Tcl keeps one copy). */
    if (ns != nullptr) {
	Tcl_Export(interp, ns, "*", 0);
    }
}

/* The second name of a command: ::zov::NAME. */
Tcl_Obj *
NamespaceName(const char *name)
{
    return Tcl_ObjPrintf("%s::%s", ZOV_NAMESPACE, name);
}

/*
 * NamespaceCmdDeleted --
 *	The ::zov:: command of a transformation is gone: drops its use of
 *	the entry. The registry keeps following the global command.
 */
void
NamespaceCmdDeleted(ClientData clientData)
{
    ZovEntryRelease(static_cast<Zov_RegistryEntry *>(clientData));
}

/*
 * TransformCmdDeleted --
 *	Runs when a transformation command is deleted, explicitly or with
 *	its interpreter. Releases the entry and the entry's reference to the
 *	channel type; attached channels keep theirs.
 */
void
TransformCmdDeleted(ClientData clientData)
{
    Zov_RegistryEntry *entry = static_cast<Zov_RegistryEntry *>(clientData);
    Zov_Registry *registry = entry->registry;
    Tcl_HashEntry *hPtr = Tcl_FindHashEntry(registry->table,
	    entry->spec->name);

    if (hPtr != nullptr && Tcl_GetHashValue(hPtr) == entry) {
	Tcl_DeleteHashEntry(hPtr);
    }
    ZovEntryRelease(entry);
}

} // namespace

void
ZovEntryRetain(Zov_RegistryEntry *entry)
{
    entry->refCount++;
}

/* Frees the entry once neither its commands nor a call uses it. */
void
ZovEntryRelease(Zov_RegistryEntry *entry)
{
    if (--entry->refCount == 0) {
	ZovChannelTypeRelease(entry->channelType);
	Tcl_Free(reinterpret_cast<char *>(entry));
    }
}

void
ZovChannelTypeRetain(Tcl_ChannelType *type)
{
    Counted(type)->refCount++;
}

Tcl_ChannelType *
ZovChannelTypeUnseekable(Tcl_ChannelType *type)
{
    return &Counted(type)->unseekable;
}

void
ZovChannelTypeRelease(Tcl_ChannelType *type)
{
    CountedChannelType *counted = Counted(type);

    if (--counted->refCount <= 0) {
	Tcl_Free(reinterpret_cast<char *>(counted));
    }
}

/*
 * Zov_Register --
 *	Creates the command and the channel type of a transformation.
 *
 * Results:
 *	TCL_OK; TCL_ERROR without a message when the interpreter already
 *	has a transformation of that name (the earlier one stays).
 */
namespace {
int RegisterEntry(Tcl_Interp *interp, Zov_TransformSpec *spec,
	int readsOnly, const Zov_PlacedOptions *placed = nullptr);
} // namespace

int
Zov_Register(Tcl_Interp *interp, Zov_TransformSpec *spec)
{
    return RegisterEntry(interp, spec, 0);
}

namespace {

/* Both registrations: the command, the channel type, the entry. */
int
RegisterEntry(Tcl_Interp *interp, Zov_TransformSpec *spec, int readsOnly,
	const Zov_PlacedOptions *placed)
{
    if (placed != nullptr && spec->options != &placed->procs) {
	Tcl_Panic("%s: placed options that are not the record's", spec->name);
    }
    Zov_Registry *registry = ZovGetRegistry(interp);

    if (registry == nullptr
	    || Tcl_FindHashEntry(registry->table, spec->name) != nullptr) {
	return TCL_ERROR;
    }

    Zov_RegistryEntry *entry = reinterpret_cast<Zov_RegistryEntry *>(
	    Tcl_Alloc(sizeof(Zov_RegistryEntry)));
    CountedChannelType *counted = reinterpret_cast<CountedChannelType *>(
	    Tcl_Alloc(sizeof(CountedChannelType)));
    counted->type = Tcl_ChannelType{};
    counted->refCount = 1;

    entry->registry = registry;
    entry->spec = spec;
    entry->placed = placed;
    entry->channelType = &counted->type;
    entry->interp = interp;
    entry->readsOnly = readsOnly;
    entry->refCount = 2;
    entry->command = Tcl_CreateObjCommand(interp, spec->name,
	    ZovTransformCmd, entry, TransformCmdDeleted);
    EnsureNamespace(interp);
    Tcl_Obj *second = NamespaceName(spec->name);
    Tcl_IncrRefCount(second);
    Tcl_CreateObjCommand(interp, Tcl_GetString(second), ZovTransformCmd,
	    entry, NamespaceCmdDeleted);
    Tcl_DecrRefCount(second);

    /* Every slot of a version 5 record, in the order of tcl.h. */
    Tcl_ChannelType *type = &counted->type;
    type->typeName = const_cast<char *>(spec->name);
    type->version = TCL_CHANNEL_VERSION_5;
    type->closeProc = ZovDriverClose;
    type->inputProc = ZovDriverInput;
    type->outputProc = ZovDriverOutput;
    type->seekProc = ZovDriverSeek;
    type->setOptionProc = ZovDriverSetOption;
    type->getOptionProc = ZovDriverGetOption;
    type->watchProc = ZovDriverWatch;
    type->getHandleProc = ZovDriverGetHandle;
    type->close2Proc = ZovDriverClose2;
    type->blockModeProc = ZovDriverBlockMode;
    type->flushProc = nullptr;
    type->handlerProc = ZovEventHandler;
    type->wideSeekProc = ZovDriverWideSeek;
    type->threadActionProc = nullptr;
    type->truncateProc = nullptr;

    counted->unseekable = *type;
    counted->unseekable.seekProc = nullptr;
    counted->unseekable.wideSeekProc = nullptr;

    int isNew = 0;
    Tcl_HashEntry *hPtr = Tcl_CreateHashEntry(registry->table, spec->name,
	    &isNew);
    Tcl_SetHashValue(hPtr, entry);
    return TCL_OK;
}

} // namespace

namespace {

/*
 * Stores a built-in's option table into its static record. The record is
 * shared by every interpreter of the process: the store is made under the
 * package lock, and only when the record does not hold the table yet, so
 * that commands already running in other threads only ever read the
 * field.
 */
void
StoreOptions(Zov_TransformSpec *spec, Zov_OptionProcs *options)
{
    ZovLockIt();
    if (spec->options != options) {
	spec->options = options;
    }
    ZovUnlockIt();
}

} // namespace

/*
 * ZovRegisterWithOptions, ZovRegisterPlaced --
 *	Register a built-in transformation after storing its option table
 *	(a plain or a placed one) into its static record.
 */
int
ZovRegisterWithOptions(Tcl_Interp *interp, Zov_TransformSpec *spec,
	Zov_OptionProcs *options, bool readsOnly)
{
    StoreOptions(spec, options);
    return RegisterEntry(interp, spec, readsOnly ? 1 : 0);
}

int
ZovRegisterPlaced(Tcl_Interp *interp, Zov_TransformSpec *spec,
	Zov_PlacedOptions *placed, bool readsOnly)
{
    StoreOptions(spec, &placed->procs);
    return RegisterEntry(interp, spec, readsOnly ? 1 : 0, placed);
}

/*
 * ZovRegisterPlacedReadingOnly --
 *	Registers a built-in whose record holds its placed option table
 *	already and whose codecs only read their input and run no scripts,
 *	so that immediate runs need not copy the value first.
 *	Transformations registered from outside never get this mark.
 */
int
ZovRegisterPlacedReadingOnly(Tcl_Interp *interp, Zov_TransformSpec *spec,
	const Zov_PlacedOptions *placed)
{
    return RegisterEntry(interp, spec, 1, placed);
}

void
ZovCreateCommand(Tcl_Interp *interp, const char *name, Tcl_ObjCmdProc *proc,
	ClientData clientData)
{
    Tcl_CreateObjCommand(interp, name, proc, clientData, nullptr);
    EnsureNamespace(interp);
    Tcl_Obj *second = NamespaceName(name);
    Tcl_IncrRefCount(second);
    Tcl_CreateObjCommand(interp, Tcl_GetString(second), proc, clientData,
	    nullptr);
    Tcl_DecrRefCount(second);
}
