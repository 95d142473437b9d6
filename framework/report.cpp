// report.cpp -- how every part of the package reports an error and
// matches an option word: one message-and-code routine and one table
// lookup, so that messages, error codes and abbreviations follow a single
// rule.

#include "zovInt.h"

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
