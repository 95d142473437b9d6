/*
 * everyday_names.c --
 *
 *	An extension's own names that the package also exports under its
 *	historical core names. Including zov.h (without ZOV_CORE_NAMES) must
 *	leave every one of them to the extension; this file only needs to
 *	compile.
 */

#include <zov.h>

static int errnum = 3;
static unsigned char e2v[4] = {1, 2, 3, 4};
static const char *zf = "zf";
static double bz = 1.5;
typedef struct sha_context { int mine; } sha_context;
typedef int TransformState;
#define TRANSMIT_DATA "mine"

static int
syndrome(int a)
{
    return a + errnum + e2v[0];
}

static void
sha_init(sha_context *context)
{
    context->mine = syndrome(1);
}

static int
rsdecode(void)
{
    return (int) bz;
}

int
ExtensionUse(void)
{
    sha_context context;
    TransformState state = 2;

    sha_init(&context);
    return context.mine + rsdecode() + (int) zf[0] + state
	    + (int) sizeof(TRANSMIT_DATA) + (int) sizeof(Zov_ShaContext);
}
