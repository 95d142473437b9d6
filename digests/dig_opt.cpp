/*
 * dig_opt.cpp --
 *
 *	The options shared by every digest command: -mode, -matchflag and
 *	the read and write destinations with their types. One static option
 *	table serves every digest and every interpreter; the option record
 *	it creates lives for one command invocation.
 */

#include "digest.h"

#include <cstring>

namespace {

Zov_ValidateOptionProc CheckOptions;
Zov_SetValueOptionProc SetOption;
Zov_IsEncoderProc IsEncoder;

char *
CopyText(const char *text, int length)
{
    char *copy = Tcl_Alloc(length + 1);
    memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

void
FreeText(char **text)
{
    if (*text != nullptr) {
	Tcl_Free(*text);
	*text = nullptr;
    }
}

/*
 * The digest options: -key abbreviates to two characters, -mode and
 * -matchflag to three, -read-... to seven and -write-... to eight.
 */
enum {
    kOptionKey, kOptionMode, kOptionMatchFlag, kOptionReadDestination,
    kOptionReadType, kOptionWriteDestination, kOptionWriteType
};
constexpr Zov_Word kDigestWords[] = {
    {"-key", 2}, {"-mode", 3}, {"-matchflag", 3},
    {"-read-destination", 7}, {"-read-type", 7},
    {"-write-destination", 8}, {"-write-type", 8},
};

/* The values of -mode, in the order of kModeOf, and of -...-type. */
constexpr Zov_Word kDigestModes[] = {
    {"absorb", 1}, {"transparent", 1}, {"write", 1},
};
constexpr int kModeOf[] = {
    ZOV_DIGEST_ABSORB, ZOV_DIGEST_TRANSPARENT, ZOV_DIGEST_WRITE,
};
constexpr Zov_Word kTargetTypes[] = {{"channel", 1}, {"variable", 1}};
constexpr int kTargetOf[] = {ZOV_TARGET_CHANNEL, ZOV_TARGET_VARIABLE};

Zov_InitOptionProc InitSettings;
Zov_ReleaseOptionProc ReleaseSettings;

void
InitSettings(void *block, ClientData)
{
    Zov_DigestSettings *s = static_cast<Zov_DigestSettings *>(block);

    s->behaviour = kDigestImmediate;
    s->mode = ZOV_DIGEST_UNSET;
    s->readDestination = nullptr;
    s->writeDestination = nullptr;
    s->readType = ZOV_TARGET_VARIABLE;
    s->writeType = ZOV_TARGET_CHANNEL;
    s->matchFlag = nullptr;
    s->interp = nullptr;
    s->readChannel = nullptr;
    s->writeChannel = nullptr;
    s->key = nullptr;
    s->keyLength = 0;
}

/* Wipes and frees the record's copy of the key. */
void
FreeKey(Zov_DigestSettings *s)
{
    if (s->key != nullptr) {
	ZovWipe(s->key, static_cast<size_t>(s->keyLength));
	Tcl_Free(reinterpret_cast<char *>(s->key));
	s->key = nullptr;
	s->keyLength = 0;
    }
}

/*
 * SetKey --
 *	-key: keeps a copy of the key's bytes for the digest's HMAC. Only
 *	a hash registered with traits has a keyed form; the message names
 *	the command, never the key.
 */
int
SetKey(Zov_DigestSettings *s, Tcl_Interp *interp, Tcl_Obj *valueObj,
	const MD_Desc *desc)
{
    if (ZovHashTraitsOf(desc) == nullptr) {
	return ZovError(interp, {"OPTION", "KEY"}, {"-key not allowed: ",
		desc->name, " is not a hash with a keyed form"});
    }
    int length = 0;
    const unsigned char *bytes = Tcl_GetByteArrayFromObj(valueObj, &length);
    unsigned char *key = reinterpret_cast<unsigned char *>(
	    Tcl_AttemptAlloc(length > 0 ? length : 1));
    if (key == nullptr) {
	return ZovNoMemory(interp, static_cast<size_t>(length));
    }
    FreeKey(s);
    s->key = key;
    memcpy(s->key, bytes, static_cast<size_t>(length));
    s->keyLength = length;
    return TCL_OK;
}

void
ReleaseSettings(void *block, ClientData)
{
    Zov_DigestSettings *s = static_cast<Zov_DigestSettings *>(block);

    FreeText(&s->readDestination);
    FreeText(&s->writeDestination);
    FreeText(&s->matchFlag);
    FreeKey(s);
}

int
SetTargetType(Tcl_Interp *interp, const char *value, int valueLen, int *type)
{
    int index = ZovMatchWord(value, static_cast<size_t>(valueLen),
	    kTargetTypes);
    if (index < 0) {
	return ZovError(interp, {"OPTION", "TYPE"},
		{"unknown target-type '", value, "'"});
    }
    *type = kTargetOf[index];
    return TCL_OK;
}

void
SetText(Zov_DigestSettings *s, char **field, Tcl_Interp *interp,
	const char *value, int valueLen)
{
    FreeText(field);
    *field = CopyText(value, valueLen);
    s->interp = interp;
}

/*
 * SetOption --
 *	Parses one digest option. Option words may be shortened to a prefix
 *	of at least two (-key), three (-mode, -matchflag), seven (-read-...)
 *	or eight (-write-...) characters; a later occurrence overrides an
 *	earlier one. The key is taken as bytes and never as text, so that no
 *	text copy of it is made.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with the message appended to the result.
 */
int
SetOption(ClientData block, Tcl_Interp *interp, const char *word,
	Tcl_Obj *valueObj, ClientData clientData)
{
    Zov_DigestSettings *s = static_cast<Zov_DigestSettings *>(block);
    int option = ZovMatchWord(word, kDigestWords);

    if (option == kOptionKey) {
	return SetKey(s, interp, valueObj,
		static_cast<const MD_Desc *>(clientData));
    }
    int valueLen = 0;
    const char *value = Tcl_GetStringFromObj(valueObj, &valueLen);

    switch (option) {
    case kOptionMode: {
	int mode = ZovMatchWord(value, static_cast<size_t>(valueLen),
		kDigestModes);
	if (mode < 0) {
	    return ZovError(interp, {"OPTION", "MODE"},
		    {"unknown mode '", value, "'"});
	}
	s->mode = kModeOf[mode];
	return TCL_OK;
    }
    case kOptionMatchFlag:
	SetText(s, &s->matchFlag, interp, value, valueLen);
	return TCL_OK;
    case kOptionReadDestination:
	SetText(s, &s->readDestination, interp, value, valueLen);
	return TCL_OK;
    case kOptionReadType:
	return SetTargetType(interp, value, valueLen, &s->readType);
    case kOptionWriteDestination:
	SetText(s, &s->writeDestination, interp, value, valueLen);
	return TCL_OK;
    case kOptionWriteType:
	return SetTargetType(interp, value, valueLen, &s->writeType);
    default:
	return ZovUnknownOption(interp, word);
    }
}

/*
 * ResolveDestination --
 *	Checks one side's destination of write or transparent operation:
 *	it must be given, and a channel destination must exist and be open
 *	for writing. Stores the channel in *channelPtr.
 */
int
ResolveDestination(Tcl_Interp *interp, const char *name, int type,
	Tcl_Channel *channelPtr, const char *missing, const char *side)
{
    if (name == nullptr) {
	return ZovError(interp, {"OPTION"}, {missing});
    }
    if (type != ZOV_TARGET_CHANNEL) {
	return TCL_OK;
    }
    int mode = 0;
    Tcl_Channel chan = Tcl_GetChannel(interp, name, &mode);
    if (chan == nullptr) {
	return ZovError(interp, {"CHANNEL", "UNKNOWN", name});
    }
    if (!(mode & TCL_WRITABLE)) {
	return ZovError(interp, {"OPTION", "DESTINATION"},
		{side, " destination channel '", name, "' not opened for writing"});
    }
    *channelPtr = chan;
    return TCL_OK;
}

/*
 * CheckOptions --
 *	Checks the combination of options once all are parsed: the
 *	algorithm must be usable, immediate use takes no digest options, and
 *	an attached digest needs the options its mode and the channel's
 *	directions call for.
 *
 * Results:
 *	TCL_OK with behaviour set (kDigestImmediate or kDigestAttached), or TCL_ERROR
 *	with the message appended to the result.
 */
int
CheckOptions(ClientData block, Tcl_Interp *interp,
	Zov_GenericOptions *generic, ClientData clientData)
{
    Zov_DigestSettings *s = static_cast<Zov_DigestSettings *>(block);
    const MD_Desc *desc = static_cast<const MD_Desc *>(clientData);

    if (desc->checkProc != nullptr && desc->checkProc(interp) != TCL_OK) {
	return TCL_ERROR;
    }
    if (generic->attach == nullptr) {
	if (s->mode != ZOV_DIGEST_UNSET || s->matchFlag != nullptr
		|| s->readDestination != nullptr
		|| s->writeDestination != nullptr) {
	    return ZovError(interp, {"OPTION"}, {"immediate: no options allowed"});
	}
	s->behaviour = kDigestImmediate;
	return TCL_OK;
    }

    int access = generic->attachMode;
    switch (s->mode) {
    case ZOV_DIGEST_UNSET:
	return ZovError(interp, {"OPTION"}, {"attach: -mode not defined"});
    case ZOV_DIGEST_ABSORB:
	if ((access & TCL_READABLE) && s->matchFlag == nullptr) {
	    return ZovError(interp, {"OPTION"}, {"attach: -matchflag not defined"});
	}
	break;
    case ZOV_DIGEST_WRITE:
    case ZOV_DIGEST_TRANSPARENT:
	if (s->matchFlag != nullptr) {
	    return ZovError(interp, {"OPTION"}, {"attach: -matchflag not allowed"});
	}
	if ((access & TCL_READABLE) && ResolveDestination(interp,
		s->readDestination, s->readType, &s->readChannel,
		"attach, external: -read-destination missing", "read")
		!= TCL_OK) {
	    return TCL_ERROR;
	}
	if ((access & TCL_WRITABLE) && ResolveDestination(interp,
		s->writeDestination, s->writeType, &s->writeChannel,
		"attach, external: -write-destination missing", "write")
		!= TCL_OK) {
	    return TCL_ERROR;
	}
	break;
    default:
	Tcl_Panic("unknown mode given to dig_opt::CheckOptions");
    }
    s->behaviour = kDigestAttached;
    return TCL_OK;
}

int
IsEncoder(ClientData, ClientData)
{
    return 1;
}

Zov_PlacedOptions kDigestOptions = {
    {
	ZovMakePlacedBlock<Zov_DigestSettings, InitSettings>,
	ZovFreePlacedBlock<ReleaseSettings>,
	CheckOptions,
	nullptr,
	SetOption,
	IsEncoder,
	nullptr,
    },
    sizeof(Zov_DigestSettings),
    InitSettings,
    ReleaseSettings,
    nullptr,
    ZovDigestWholeValue,
};

} // namespace

Zov_OptionProcs *
ZovMDOptions(void)
{
    return &kDigestOptions.procs;
}

const Zov_PlacedOptions *
ZovMDPlacedOptions(void)
{
    return &kDigestOptions;
}
