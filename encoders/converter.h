/*
 * converter.h --
 *
 *	What the encoders with options of their own take from the converter's
 *	table besides its procedures: -mode set from its value once a table
 *	of their own has matched the option word.
 */

#ifndef ZOV_ENCODERS_CONVERTER_H
#define ZOV_ENCODERS_CONVERTER_H

#include "zovInt.h"

int ZovConverterSetMode(ClientData block, Tcl_Interp *interp,
	Tcl_Obj *optValue);

#endif /* ZOV_ENCODERS_CONVERTER_H */
