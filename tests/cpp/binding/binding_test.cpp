// binding_test.cpp -- the generic binder on tables of the test's own, so
// no failure here touches the package's zf and bz: opening and retrying
// file names, required and optional names, the underscore fallback, the
// platform name table and the permanent failure mark.
#include "tcl_env.h"
#include "zovInt.h"
#include "../../../binding/binding.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

struct Binding : ::testing::Test {
    Tcl_Interp *interp = ZovTestInterp();
    void *table[8] = {};

    ~Binding() override { Tcl_DeleteInterp(interp); }

    int Load(const char *lib, const char **names, int required)
    {
	Tcl_ResetResult(interp);
	return Zov_LoadLibrary(interp, lib, table, names, required);
    }
    std::string Result() { return Tcl_GetStringResult(interp); }
};

// A fresh folder without dots in its path, holding copies of the probe
// library under the given file names.
std::string
ProbeFolder(std::initializer_list<const char *> fileNames)
{
    char folder[] = "/tmp/zovprobeXXXXXX";
    EXPECT_NE(mkdtemp(folder), nullptr);
    for (const char *name : fileNames) {
	std::ifstream src(ZOV_PROBE_LIB, std::ios::binary);
	std::ofstream dst(std::string(folder) + "/" + name, std::ios::binary);
	dst << src.rdbuf();
    }
    return folder;
}

int
Call(void *fn)
{
    return reinterpret_cast<int (*)(void)>(fn)();
}

const char *probeNames[] = {"plainName", "onlyUnderscored", nullptr};

TEST_F(Binding, BindsEveryNameAndKeepsTheHandle)
{
    ASSERT_EQ(Load(ZOV_PROBE_LIB, probeNames, 2), TCL_OK) << Result();
    EXPECT_EQ(Result(), "");
    EXPECT_NE(table[0], nullptr);
    EXPECT_NE(table[0], ZOV_LOAD_FAILED);
    EXPECT_EQ(Call(table[1]), 10);
    // Found only as _onlyUnderscored.
    EXPECT_EQ(Call(table[2]), 11);

    // Bound: a second call touches nothing, whatever names it is given.
    void *handle = table[0];
    const char *other[] = {"noSuchName", nullptr};
    EXPECT_EQ(Load("/no/such/library.so", other, 1), TCL_OK);
    EXPECT_EQ(table[0], handle);
    EXPECT_EQ(Call(table[1]), 10);
}

TEST_F(Binding, UnopenableLibraryFailsForGood)
{
    ASSERT_EQ(Load("/no/such/zovlib.dll", probeNames, 0), TCL_ERROR);
    EXPECT_EQ(Result().rfind("cannot open /no/such/zovlib.dll: ", 0), 0u)
	    << Result();
    EXPECT_NE(Result().find("No such file"), std::string::npos) << Result();
    EXPECT_EQ(table[0], ZOV_LOAD_FAILED);

    // The mark is final: the next call names the library and nothing
    // else, even for a name that would now open.
    EXPECT_EQ(Load(ZOV_PROBE_LIB, probeNames, 0), TCL_ERROR);
    EXPECT_EQ(Result(), std::string("cannot open ") + ZOV_PROBE_LIB);
}

TEST_F(Binding, MissingRequiredNameClosesAndMarks)
{
    const char *names[] = {"plainName", "missing", "alsoMissing", nullptr};
    ASSERT_EQ(Load(ZOV_PROBE_LIB, names, 2), TCL_ERROR);
    EXPECT_EQ(Result(), std::string("cannot open ") + ZOV_PROBE_LIB
	    + ": symbol \"missing\" not found");
    EXPECT_EQ(table[0], ZOV_LOAD_FAILED);
    EXPECT_NE(table[1], nullptr);	// slots filled before the failure stay
}

TEST_F(Binding, MissingOptionalNameLeavesNull)
{
    const char *names[] = {"plainName", "onlyUnderscored", "missing",
	    nullptr};
    ASSERT_EQ(Load(ZOV_PROBE_LIB, names, 2), TCL_OK) << Result();
    EXPECT_NE(table[2], nullptr);
    EXPECT_EQ(table[3], nullptr);
}

TEST_F(Binding, VersionedNamesLoseOneNumberAtATime)
{
    // Only libprobe.so.1 exists: .1.2.3 -> .1.2 -> .1 opens it.
    std::string folder = ProbeFolder({"libprobe.so.1"});
    std::string name = folder + "/libprobe.so.1.2.3";
    ASSERT_EQ(Load(name.c_str(), probeNames, 1), TCL_OK) << Result();
    EXPECT_EQ(Call(table[1]), 10);
}

TEST_F(Binding, VersionedNameGivesUpAtTheExtension)
{
    // libprobe.so.4 -> libprobe.so; neither exists, then "so" is no
    // number, so the search ends and the message names the given name.
    std::string folder = ProbeFolder({});
    std::string name = folder + "/libprobe.so.4";
    ASSERT_EQ(Load(name.c_str(), probeNames, 1), TCL_ERROR);
    EXPECT_EQ(Result().rfind("cannot open " + name + ": ", 0), 0u)
	    << Result();
    EXPECT_NE(Result().find("libprobe.so:"), std::string::npos) << Result();
}

TEST_F(Binding, NameWithoutDotTriesSl)
{
    std::string folder = ProbeFolder({"libprobe.sl"});
    std::string name = folder + "/libprobe";
    ASSERT_EQ(Load(name.c_str(), probeNames, 1), TCL_OK) << Result();
    EXPECT_EQ(Call(table[1]), 10);
}

// Any path the system can name fits (a package folder may be deep); a
// name longer than that fails before the loader sees it.
TEST_F(Binding, OverlongNameFails)
{
    std::string name(PATH_MAX + 10, 'x');
    ASSERT_EQ(Load(name.c_str(), probeNames, 1), TCL_ERROR);
    EXPECT_EQ(Result(), "cannot open " + name + ": library name too long");
    EXPECT_EQ(table[0], ZOV_LOAD_FAILED);
}

TEST_F(Binding, PlatformTableMapsNameAndPrefix)
{
    const Zov_LibraryName names[] = {
	{"probe.dll", ZOV_PROBE_LIB, "pre_"},
	{nullptr, nullptr, nullptr},
    };
    const Zov_LibraryName *saved = ZovSetLibraryNames(names);
    const char *list[] = {"prefixed", "plainName", nullptr};
    EXPECT_EQ(Load("probe.dll", list, 1), TCL_OK) << Result();
    EXPECT_EQ(Call(table[1]), 12);
    EXPECT_EQ(table[2], nullptr);	// plainName has no pre_ form

    // Messages name the portable name, not the file.
    void *other[3] = {};
    const char *missing[] = {"absent", nullptr};
    Tcl_ResetResult(interp);
    EXPECT_EQ(Zov_LoadLibrary(interp, "probe.dll", other, missing, 1),
	    TCL_ERROR);
    EXPECT_EQ(Result(), "cannot open probe.dll: symbol \"absent\" not found");
    ZovSetLibraryNames(saved);
}

TEST_F(Binding, LoadFailedClosesAndMarks)
{
    ASSERT_EQ(Load(ZOV_PROBE_LIB, probeNames, 2), TCL_OK);
    Zov_LoadFailed(table);
    EXPECT_EQ(table[0], ZOV_LOAD_FAILED);
    EXPECT_EQ(Load(ZOV_PROBE_LIB, probeNames, 2), TCL_ERROR);
    EXPECT_EQ(Result(), std::string("cannot open ") + ZOV_PROBE_LIB);

    void *untried[3] = {};
    Zov_LoadFailed(untried);
    EXPECT_EQ(untried[0], ZOV_LOAD_FAILED);
}

TEST_F(Binding, StubTableCarriesTheBinder)
{
    EXPECT_EQ(zovStubs.zov_LoadLibrary, &Zov_LoadLibrary);
    EXPECT_EQ(zovStubs.zov_LoadFailed, &Zov_LoadFailed);
}

TEST_F(Binding, PackageTablesBindThePlatformLibraries)
{
    ASSERT_EQ(ZovLoadZlib(interp), TCL_OK) << Result();
    ASSERT_EQ(ZovLoadBZ2lib(interp), TCL_OK) << Result();
    void *z = dlopen("libz.so.1", RTLD_NOW);
    void *b = dlopen("libbz2.so.1.0", RTLD_NOW);
    EXPECT_EQ(zf[ZOV_ZF_CRC32], dlsym(z, "crc32"));
    EXPECT_EQ(zf[ZOV_ZF_DEFLATE], dlsym(z, "deflate"));
    EXPECT_EQ(bz[ZOV_BZ_COMPRESS], dlsym(b, "BZ2_bzCompress"));
    EXPECT_EQ(bz[ZOV_BZ_DECOMPRESS_INIT], dlsym(b, "BZ2_bzDecompressInit"));

    // A second use opens nothing and looks nothing up.
    void *zHandle = zf[0];
    const Zov_LibraryName broken[] = {
	{"zlib.dll", "/no/such/libz.so", ""}, {nullptr, nullptr, nullptr}};
    const Zov_LibraryName *saved = ZovSetLibraryNames(broken);
    EXPECT_EQ(ZovLoadZlib(interp), TCL_OK);
    EXPECT_EQ(zf[0], zHandle);
    ZovSetLibraryNames(saved);
    dlclose(z);
    dlclose(b);
}

} // namespace
