// report.cpp -- how every part of the package reports an error and
// matches an option word: one message-and-code routine and one table
// lookup, so that messages, error codes and abbreviations follow a single
// rule.

#include "zovInt.h"

#include <cstdint>
#include <cstring>

int
ZovError(Tcl_Interp *interp, std::initializer_list<const char *> code,
	std::initializer_list<const char *> message)
{
    if (interp == nullptr) {
	return TCL_ERROR;
    }
    for (const char *piece : message) {
	Tcl_AppendResult(interp, piece, (char *) nullptr);
    }
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj("ZOV", -1));
    for (const char *word : code) {
	Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(word, -1));
    }
    Tcl_SetObjErrorCode(interp, list);
    return TCL_ERROR;
}

int
ZovUnknownOption(Tcl_Interp *interp, const char *word)
{
    return ZovError(interp, {"OPTION", "UNKNOWN"},
	    {"unknown option '", word, "'"});
}

int
ZovMatchWord(const char *text, size_t textLen, const Zov_Word *table,
	size_t count)
{
    for (size_t i = 0; i < count; i++) {
	if (textLen >= table[i].minLength
		&& ZovIsPrefix(text, textLen, table[i].word)) {
	    return static_cast<int>(i);
	}
    }
    return -1;
}

namespace {

Tcl_DupInternalRepProc DupMatchedWord;

void
DupMatchedWord(Tcl_Obj *source, Tcl_Obj *copy)
{
    copy->internalRep.twoPtrValue = source->internalRep.twoPtrValue;
    copy->typePtr = &zovMatchedWordType;
}

} // namespace

/*
 * An option word or value remembers the table it was last matched
 * against and the index found there (-1 for none), so that a literal in
 * a loop is matched once. Only a word with no other internal form takes
 * it: the form of another kind of value is never thrown away for it.
 */
const Tcl_ObjType zovMatchedWordType = {
    "zovMatchedWord", nullptr, DupMatchedWord, nullptr, nullptr,
};

int
ZovMatchWordAfresh(Tcl_Obj *word, const Zov_Word *table, size_t count)
{
    int length = 0;
    const char *text = Tcl_GetStringFromObj(word, &length);
    int index = ZovMatchWord(text, static_cast<size_t>(length), table, count);
    if (word->typePtr == nullptr || word->typePtr == &zovMatchedWordType) {
	word->internalRep.twoPtrValue.ptr1 = const_cast<Zov_Word *>(table);
	word->internalRep.twoPtrValue.ptr2 = reinterpret_cast<void *>(
		static_cast<intptr_t>(index));
	word->typePtr = &zovMatchedWordType;
    }
    return index;
}

extern "C" int
ZovIsPrefix(const char *text, size_t textLen, const char *word)
{
    /* Words are short: a plain loop costs less than strlen and strncmp. */
    for (size_t i = 0; i < textLen; i++) {
	if (word[i] == '\0' || word[i] != text[i]) {
	    return 0;
	}
    }
    return 1;
}
