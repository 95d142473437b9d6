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

Zov_MakeOptionProc MakeSettings;
Zov_FreeOptionProc FreeSettings;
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

int
OptionError(Tcl_Interp *interp, const char *lead, const char *what,
	const char *kind)
{
    Tcl_AppendResult(interp, lead, what, "'", (char *) nullptr);
    Tcl_SetErrorCode(interp, "ZOV", "OPTION", kind, (char *) nullptr);
    return TCL_ERROR;
}

int
CheckError(Tcl_Interp *interp, const char *message)
{
    Tcl_AppendResult(interp, message, (char *) nullptr);
    Tcl_SetErrorCode(interp, "ZOV", "OPTION", (char *) nullptr);
    return TCL_ERROR;
}


/* True when the option word abbreviates name with at least minLen characters. */
bool
OptionMatches(const char *word, int wordLen, const char *name, int minLen)
{
    return wordLen >= minLen && ZovIsPrefix(word, wordLen, name);
}

ClientData
MakeSettings(ClientData)
{
    Zov_DigestSettings *s = reinterpret_cast<Zov_DigestSettings *>(
	    Tcl_Alloc(sizeof(Zov_DigestSettings)));

    s->behaviour = 1;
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
    return s;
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
	Tcl_AppendResult(interp, "-key not allowed: ", desc->name,
		" is not a hash with a keyed form", (char *) nullptr);
	Tcl_SetErrorCode(interp, "ZOV", "OPTION", "KEY", (char *) nullptr);
	return TCL_ERROR;
    }
    int length = 0;
    const unsigned char *bytes = Tcl_GetByteArrayFromObj(valueObj, &length);
    FreeKey(s);
    s->key = reinterpret_cast<unsigned char *>(Tcl_Alloc(length > 0 ? length : 1));
    memcpy(s->key, bytes, static_cast<size_t>(length));
    s->keyLength = length;
    return TCL_OK;
}

void
FreeSettings(ClientData block, ClientData)
{
    Zov_DigestSettings *s = static_cast<Zov_DigestSettings *>(block);

    FreeText(&s->readDestination);
    FreeText(&s->writeDestination);
    FreeText(&s->matchFlag);
    FreeKey(s);
    Tcl_Free(reinterpret_cast<char *>(s));
}

int
SetTargetType(Tcl_Interp *interp, const char *value, int valueLen, int *type)
{
    if (value[0] == 'c' && ZovIsPrefix(value, valueLen, "channel")) {
	*type = ZOV_TARGET_CHANNEL;
	return TCL_OK;
    }
    if (value[0] == 'v' && ZovIsPrefix(value, valueLen, "variable")) {
	*type = ZOV_TARGET_VARIABLE;
	return TCL_OK;
    }
    return OptionError(interp, "unknown target-type '", value, "TYPE");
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
    int wordLen = static_cast<int>(strlen(word));

    if (OptionMatches(word, wordLen, "-key", 2)) {
	return SetKey(s, interp, valueObj,
		static_cast<const MD_Desc *>(clientData));
    }
    int valueLen = 0;
    const char *value = Tcl_GetStringFromObj(valueObj, &valueLen);

    switch (wordLen >= 2 ? word[1] : '\0') {
    case 'm':
	if (OptionMatches(word, wordLen, "-mode", 3)) {
	    const char *name = nullptr;
	    int mode = ZOV_DIGEST_UNSET;
	    switch (value[0]) {
	    case 'a': name = "absorb"; mode = ZOV_DIGEST_ABSORB; break;
	    case 't': name = "transparent"; mode = ZOV_DIGEST_TRANSPARENT; break;
	    case 'w': name = "write"; mode = ZOV_DIGEST_WRITE; break;
	    default: break;
	    }
	    if (name == nullptr || !ZovIsPrefix(value, valueLen, name)) {
		return OptionError(interp, "unknown mode '", value, "MODE");
	    }
	    s->mode = mode;
	    return TCL_OK;
	}
	if (OptionMatches(word, wordLen, "-matchflag", 3)) {
	    SetText(s, &s->matchFlag, interp, value, valueLen);
	    return TCL_OK;
	}
	break;
    case 'r':
	if (OptionMatches(word, wordLen, "-read-destination", 7)) {
	    SetText(s, &s->readDestination, interp, value, valueLen);
	    return TCL_OK;
	}
	if (OptionMatches(word, wordLen, "-read-type", 7)) {
	    return SetTargetType(interp, value, valueLen, &s->readType);
	}
	break;
    case 'w':
	if (OptionMatches(word, wordLen, "-write-destination", 8)) {
	    SetText(s, &s->writeDestination, interp, value, valueLen);
	    return TCL_OK;
	}
	if (OptionMatches(word, wordLen, "-write-type", 8)) {
	    return SetTargetType(interp, value, valueLen, &s->writeType);
	}
	break;
    default:
	break;
    }
    return OptionError(interp, "unknown option '", word, "UNKNOWN");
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
	return CheckError(interp, missing);
    }
    if (type != ZOV_TARGET_CHANNEL) {
	return TCL_OK;
    }
    int mode = 0;
    Tcl_Channel chan = Tcl_GetChannel(interp, name, &mode);
    if (chan == nullptr) {
	Tcl_SetErrorCode(interp, "ZOV", "CHANNEL", "UNKNOWN", name,
		(char *) nullptr);
	return TCL_ERROR;
    }
    if (!(mode & TCL_WRITABLE)) {
	Tcl_AppendResult(interp, side, " destination channel '", name,
		"' not opened for writing", (char *) nullptr);
	Tcl_SetErrorCode(interp, "ZOV", "OPTION", "DESTINATION",
		(char *) nullptr);
	return TCL_ERROR;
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
 *	TCL_OK with behaviour set (1 immediate, 2 attached), or TCL_ERROR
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
	    return CheckError(interp, "immediate: no options allowed");
	}
	s->behaviour = 1;
	return TCL_OK;
    }

    int access = generic->attachMode;
    switch (s->mode) {
    case ZOV_DIGEST_UNSET:
	return CheckError(interp, "attach: -mode not defined");
    case ZOV_DIGEST_ABSORB:
	if ((access & TCL_READABLE) && s->matchFlag == nullptr) {
	    return CheckError(interp, "attach: -matchflag not defined");
	}
	break;
    case ZOV_DIGEST_WRITE:
    case ZOV_DIGEST_TRANSPARENT:
	if (s->matchFlag != nullptr) {
	    return CheckError(interp, "attach: -matchflag not allowed");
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
    s->behaviour = 2;
    return TCL_OK;
}

int
IsEncoder(ClientData, ClientData)
{
    return 1;
}

Zov_OptionProcs kDigestOptions = {
    MakeSettings,
    FreeSettings,
    CheckOptions,
    nullptr,
    SetOption,
    IsEncoder,
    nullptr,
};

} // namespace

Zov_OptionProcs *
ZovMDOptions(void)
{
    return &kDigestOptions;
}
