// channels_test.cpp -- attached channels driven by test transformations
// registered from C++: a 3:4 tuple codec for positioning in tuples wider
// than one byte, one without a fixed ratio, and one whose reading side
// limits its reads; counters show how often the driver called each side.
#include "tcl_env.h"
#include "zovInt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What every test codec counts, per transformation.
struct Counters {
    int created = 0;
    int deleted = 0;
    int flushed = 0;
    int maxRead = -1;		// what maxReadProc answers
};

// The tuple codec: three bytes up become the same three and a '.' below.
// A final partial group of k bytes is written as the k bytes and '!'.
struct TupleState {
    Zov_WriteProc *write;
    ClientData writeData;
    std::vector<unsigned char> held;
};

Counters *CountersOf(ClientData cd) { return static_cast<Counters *>(cd); }

ClientData TupleCreate(ClientData wcd, Zov_WriteProc *write, ClientData,
	Tcl_Interp *, ClientData cd)
{
    CountersOf(cd)->created++;
    return new TupleState{write, wcd, {}};
}

void TupleDelete(ClientData control, ClientData cd)
{
    CountersOf(cd)->deleted++;
    delete static_cast<TupleState *>(control);
}

// Collects groups of `size` bytes; every complete group goes through
// `finish`, which appends its output or fails.
template <size_t size, typename Finish>
int Regroup(TupleState *s, const unsigned char *buf, int len,
	Tcl_Interp *interp, Finish finish)
{
    std::vector<unsigned char> out;
    for (int i = 0; i < len; i++) {
	s->held.push_back(buf[i]);
	if (s->held.size() == size) {
	    if (!finish(s->held, out)) {
		if (interp != nullptr) {
		    Tcl_AppendResult(interp, "bad tuple", (char *) nullptr);
		}
		return TCL_ERROR;
	    }
	    s->held.clear();
	}
    }
    return out.empty() ? TCL_OK
	    : s->write(s->writeData, out.data(), static_cast<int>(out.size()),
		interp);
}

int TupleEncode(ClientData control, unsigned char *buf, int len,
	Tcl_Interp *interp, ClientData)
{
    return Regroup<3>(static_cast<TupleState *>(control), buf, len, interp,
	    [](const std::vector<unsigned char> &group,
		    std::vector<unsigned char> &out) {
		out.insert(out.end(), group.begin(), group.end());
		out.push_back('.');
		return true;
	    });
}

int TupleEncodeFlush(ClientData control, Tcl_Interp *interp, ClientData cd)
{
    CountersOf(cd)->flushed++;
    auto *s = static_cast<TupleState *>(control);
    if (s->held.empty()) {
	return TCL_OK;
    }
    s->held.push_back('!');
    int status = s->write(s->writeData, s->held.data(),
	    static_cast<int>(s->held.size()), interp);
    s->held.clear();
    return status;
}

int TupleDecode(ClientData control, unsigned char *buf, int len,
	Tcl_Interp *interp, ClientData)
{
    return Regroup<4>(static_cast<TupleState *>(control), buf, len, interp,
	    [](const std::vector<unsigned char> &group,
		    std::vector<unsigned char> &out) {
		if (group[3] != '.') {
		    return false;
		}
		out.insert(out.end(), group.begin(), group.begin() + 3);
		return true;
	    });
}

int TupleDecodeFlush(ClientData control, Tcl_Interp *interp, ClientData cd)
{
    CountersOf(cd)->flushed++;
    auto *s = static_cast<TupleState *>(control);
    if (s->held.empty() || s->held.back() != '!') {
	s->held.clear();
	return TCL_OK;
    }
    int status = s->write(s->writeData, s->held.data(),
	    static_cast<int>(s->held.size()) - 1, interp);
    s->held.clear();
    return status;
}

void TupleClear(ClientData control, ClientData)
{
    static_cast<TupleState *>(control)->held.clear();
}

int TupleMaxRead(ClientData, ClientData cd)
{
    return CountersOf(cd)->maxRead;
}

// The passing codec's reading side hands its input back where it is
// ('+' becomes an 'X' of its own, '!' is an error), as a transparent
// digest does, so the driver can deliver runs without copying them.
int PassDecode(ClientData control, unsigned char *buf, int len,
	Tcl_Interp *interp, ClientData)
{
    auto *s = static_cast<TupleState *>(control);
    static unsigned char mark = 'X';
    int start = 0;
    for (int i = 0; i <= len; i++) {
	if (i < len && buf[i] != '+' && buf[i] != '!') {
	    continue;
	}
	if (i > start && s->write(s->writeData, buf + start, i - start,
		interp) != TCL_OK) {
	    return TCL_ERROR;
	}
	start = i + 1;
	if (i < len && buf[i] == '!') {
	    return TCL_ERROR;
	}
	if (i < len && s->write(s->writeData, &mark, 1, interp) != TCL_OK) {
	    return TCL_ERROR;
	}
    }
    return TCL_OK;
}

int PassFlush(ClientData, Tcl_Interp *, ClientData)
{
    return TCL_OK;
}

Counters tupleCounters, looseCounters, limitedCounters, passingCounters;

Zov_TransformSpec tupleSpec = {"tuple", &tupleCounters, nullptr,
	{TupleCreate, TupleDelete, nullptr, TupleEncode, TupleEncodeFlush,
		TupleClear, nullptr},
	{TupleCreate, TupleDelete, nullptr, TupleDecode, TupleDecodeFlush,
		TupleClear, nullptr},
	{3, 4}};
Zov_TransformSpec looseSpec = {"loose", &looseCounters, nullptr,
	tupleSpec.encoder, tupleSpec.decoder, {0, 0}};
Zov_TransformSpec limitedSpec = {"limited", &limitedCounters, nullptr,
	tupleSpec.encoder,
	{TupleCreate, TupleDelete, nullptr, TupleDecode, TupleDecodeFlush,
		TupleClear, TupleMaxRead},
	{3, 4}};
Zov_TransformSpec passingSpec = {"passing", &passingCounters, nullptr,
	tupleSpec.encoder,
	{TupleCreate, TupleDelete, nullptr, PassDecode, PassFlush, TupleClear,
		nullptr},
	{0, 0}};

class Channels : public ::testing::Test {
protected:
    void SetUp() override
    {
	interp = ZovTestInterpWithPackage();
	ASSERT_EQ(Zov_Register(interp, &tupleSpec), TCL_OK);
	ASSERT_EQ(Zov_Register(interp, &looseSpec), TCL_OK);
	ASSERT_EQ(Zov_Register(interp, &limitedSpec), TCL_OK);
	ASSERT_EQ(Zov_Register(interp, &passingSpec), TCL_OK);
	tupleCounters = looseCounters = limitedCounters = passingCounters
		= Counters{};
	path = "channels_test_" + std::to_string(::getpid()) + ".bin";
	Eval("set path " + path);
	Eval("proc put {data} {set f [open $::path wb]; puts -nonewline $f "
		"$data; close $f}");
	Eval("proc get {} {set f [open $::path rb]; set d [read $f]; "
		"close $f; return $d}");
	Eval("proc attach {cmd mode} {set f [open $::path $mode]; "
		"fconfigure $f -translation binary; $cmd -attach $f; "
		"return $f}");
    }
    void TearDown() override
    {
	Eval("file delete $path");
	Tcl_DeleteInterp(interp);
    }
    std::string Eval(const std::string &script)
    {
	return ZovTestEval(interp, script);
    }

    Tcl_Interp *interp = nullptr;
    std::string path;
};

TEST_F(Channels, DataBothWays)
{
    Eval("set f [attach tuple w]; puts -nonewline $f abcdefgh; close $f");
    EXPECT_EQ(Eval("get"), "abc.def.gh!");
    Eval("set f [attach tuple r]");
    EXPECT_EQ(Eval("read $f"), "abcdefgh");
    Eval("close $f");
}

TEST_F(Channels, SeekConfigAndStateAfterAttaching)
{
    Eval("set f [attach tuple w]");
    EXPECT_EQ(Eval("fconfigure $f -seekcfg"),
	    "ratioNatural {3 4} ratioChosen {3 4} overideAllowed 1 "
	    "identityForced 0");
    EXPECT_EQ(Eval("fconfigure $f -seekstate"),
	    "seekable 1 ratio {3 4} up 0 upBufStart 0 upBufEnd 0 down 0 "
	    "downBase 0 downAhead 0 changed 0");
    EXPECT_EQ(Eval("fconfigure $f -seekpolicy"), "");
    Eval("close $f");
}

TEST_F(Channels, SeeksInWholeTuples)
{
    Eval("put abc.def.ghi.jkl.");
    Eval("set f [attach tuple r]");
    EXPECT_EQ(Eval("seek $f 6; tell $f"), "6");
    EXPECT_EQ(Eval("dict get [fconfigure $f -seekstate] down"), "8");
    EXPECT_EQ(Eval("read $f 3"), "ghi");
    EXPECT_EQ(Eval("seek $f 5"),
	    "ERROR: error during seek on \"" + Eval("set f") +
	    "\": invalid argument");
    EXPECT_EQ(Eval("catch {seek $f 0 end}"), "1");
    EXPECT_EQ(Eval("catch {seek $f -3 start}"), "1");
    EXPECT_EQ(Eval("seek $f 3; read $f"), "defghijkl");
    Eval("close $f");
}

// Read to the end, maybe position, write: the bytes land where the
// script's position says, not shifted by the bookkeeping of the read-ahead
// at the end of file. A final partial tuple counts as whole: the write
// starts after it (the gap shows as '_').
TEST_F(Channels, WriteAfterReadingToTheEnd)
{
    struct Case {
	const char *file;
	const char *seek;	// script position to seek to, or ""
	const char *read;
	const char *after;
    };
    const Case cases[] = {
	{"abc.def.ghi.", "6", "abcdefghi", "abc.def.XYZ."},
	{"abc.def.", "", "abcdef", "abc.def.XYZ."},
	{"abc.def.", "3", "abcdef", "abc.XYZ."},
	{"abc.de!", "", "abcde", "abc.de!_XYZ."},
	{"abc.de!", "0", "abcde", "XYZ.de!"},
    };
    for (const Case &c : cases) {
	SCOPED_TRACE(std::string(c.file) + " seek " + c.seek);
	Eval(std::string("put ") + c.file);
	Eval("set f [attach tuple r+]");
	EXPECT_EQ(Eval("read $f"), c.read);
	if (c.seek[0] != '\0') {
	    Eval(std::string("seek $f ") + c.seek);
	}
	Eval("puts -nonewline $f XYZ; close $f");
	EXPECT_EQ(Eval("string map {\\0 _} [get]"), c.after);
    }
}

TEST_F(Channels, ReadingSideFlushedOnceAtEndOfFile)
{
    Eval("put abc.de!");
    Eval("set f [attach tuple r]");
    EXPECT_EQ(Eval("list [read $f] [read $f] [eof $f]"), "abcde {} 1");
    EXPECT_EQ(tupleCounters.flushed, 1);
    Eval("close $f");
    EXPECT_EQ(tupleCounters.flushed, 1);
    EXPECT_EQ(tupleCounters.created, 1);
    EXPECT_EQ(tupleCounters.deleted, 1);
}

TEST_F(Channels, SidesFollowTheChannelsMode)
{
    Eval("set f [attach tuple w]; close $f");
    EXPECT_EQ(tupleCounters.created, 1);
    Eval("set f [attach tuple r+]; close $f");
    EXPECT_EQ(tupleCounters.created, 3);
    EXPECT_EQ(tupleCounters.deleted, 3);
}

TEST_F(Channels, CodecErrorOnReadIsAnError)
{
    Eval("put abc.defX");
    Eval("set f [attach tuple r]");
    // The codec's own message reaches the script.
    EXPECT_EQ(Eval("catch {read $f} msg; set msg"), "bad tuple");
    Eval("close $f");
}

// Bytes handed back in place and bytes of the codec's own keep their
// order, and survive an error that follows them in the same run.
TEST_F(Channels, InPlaceRunsKeepOrderAndSurviveErrors)
{
    struct {
	const char *below;
	const char *expected;	// reads until end of file, "E" per error
    } cases[] = {
	{"abcdef", "abcdef"},
	{"ab+cd", "abXcd"},
	{"+ab", "Xab"},
	{"abc!def", "E abc"},
	{"ab+c!d", "E abXc"},
    };
    for (auto &c : cases) {
	Eval(std::string("put ") + c.below);
	Eval("set f [attach passing r]");
	EXPECT_EQ(Eval("set r {}; while {![eof $f]} {"
		" if {[catch {read $f} d]} {lappend r E} elseif {$d ne {}} {"
		" lappend r $d}}; close $f; join $r"), c.expected)
		<< c.below;
    }
    // Small reads: after the '+' the raw bytes are read apart and the
    // decoded ones copied; what came before an error there is read after
    // it.
    Eval("put ab+cdefgh!ij");
    Eval("set f [attach passing r]; fconfigure $f -buffersize 4");
    EXPECT_EQ(Eval("set r {}; while {![eof $f]} {"
	    " if {[catch {read $f 1} d]} {lappend r E} else {append r $d}};"
	    " close $f; set r"), "abXcdefg Eh");
    // Positions count bytes delivered in place.
    Eval("put abcdef");
    Eval("set f [attach passing r]");
    EXPECT_EQ(Eval("read $f 2; tell $f"), "2");
    EXPECT_EQ(Eval("read $f; tell $f"), "6");
    Eval("close $f");
}

TEST_F(Channels, NoFixedRatio)
{
    Eval("put abc.def.");
    Eval("set f [attach loose r]");
    EXPECT_EQ(Eval("fconfigure $f -seekpolicy"), "");
    EXPECT_EQ(Eval("dict get [fconfigure $f -seekstate] seekable"), "0");
    EXPECT_EQ(Eval("read $f 3; tell $f"), "3");
    EXPECT_EQ(Eval("catch {seek $f 3}"), "1");
    // Identity still works: the file below has a position.
    EXPECT_EQ(Eval("fconfigure $f -seekpolicy identity; seek $f 4; read $f"),
	    "def");
    Eval("close $f");
}

TEST_F(Channels, MaxReadZeroEndsInputWithoutReadingBelow)
{
    Eval("put abc.def.");
    limitedCounters.maxRead = 0;
    Eval("set f [attach limited r]");
    EXPECT_EQ(Eval("list [read $f] [eof $f]"), "{} 1");
    EXPECT_EQ(Eval("dict get [fconfigure $f -seekstate] down"), "0");
    Eval("close $f");
}

TEST_F(Channels, MaxReadLimitsEveryReadBelow)
{
    Eval("put abc.def.ghi.");
    limitedCounters.maxRead = 1;
    Eval("set f [attach limited r]");
    EXPECT_EQ(Eval("read $f"), "abcdefghi");
    Eval("close $f");
}

// Identity moves the file directly; going back to the natural policy
// makes the file's position script position 0.
TEST_F(Channels, IdentityAndRebasing)
{
    Eval("put abc.def.ghi.");
    Eval("set f [attach tuple r+]");
    EXPECT_EQ(Eval("read $f 3"), "abc");
    Eval("fconfigure $f -seekpolicy identity");
    EXPECT_EQ(Eval("fconfigure $f -seekpolicy"), "identity");
    EXPECT_EQ(Eval("dict get [fconfigure $f -seekcfg] identityForced"), "1");
    // A position query still counts what went through the transformation
    // (Tcl read ahead all nine bytes).
    Eval("seek $f 4");
    EXPECT_EQ(Eval("tell $f"), "9");
    Eval("fconfigure $f -seekpolicy {}");
    EXPECT_EQ(Eval("fconfigure $f -seekstate"),
	    "seekable 1 ratio {3 4} up 0 upBufStart 0 upBufEnd 0 down 4 "
	    "downBase 4 downAhead 0 changed 0");
    EXPECT_EQ(Eval("read $f 3"), "def");
    Eval("seek $f 3; puts -nonewline $f XYZ; close $f");
    EXPECT_EQ(Eval("get"), "abc.def.XYZ.");
}
}  // namespace
