/*
 * crypt_probe.c -- a crypt library whose crypt gives the outputs a real
 * one may give for an unusable salt: salt "null..." (or "$1$nu") gives no
 * output at all, "$1$sh" an output shorter than "$1$", "$1$ex" exactly
 * "$1$"; any other salt gives "hash:" and the salt. It exports no MD5.
 */
#include <string.h>

char *
crypt(const char *phrase, const char *setting)
{
    static char output[64];

    (void) phrase;
    if (strncmp(setting, "null", 4) == 0 || strcmp(setting, "$1$nu") == 0) {
	return NULL;
    }
    if (strcmp(setting, "$1$sh") == 0) {
	return strcpy(output, "$1");
    }
    if (strcmp(setting, "$1$ex") == 0) {
	return strcpy(output, "$1$");
    }
    strcpy(output, "hash:");
    strncat(output, setting, sizeof(output) - 6);
    return output;
}
