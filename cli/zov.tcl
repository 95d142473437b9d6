#!/usr/bin/env tclsh
# zov --
#
#	Command-line front end of the Zov package: runs one of its
#	transformations as a filter, in binary mode.
#
#	zov command ?-option value ...? ?--? ?input ?output??
#	zov --help
#
#	input and output are file names; "-" or nothing means standard input
#	or standard output. When standard error is a terminal and a run takes
#	longer than a second, a progress line (bytes read, and the share of
#	the input when its size is known) is kept up to date there.
#
#	Exit status: 0 on success (and for --help), 1 when the transformation
#	fails or its input cannot be read or its output written (the message
#	goes to standard error), 2 for a usage error (an option the command
#	refuses included), an unknown command, a file that cannot be opened,
#	a directory as input, or input and output naming the same file.

# Find the package beside this script (build tree) or below the prefix it
# was installed into, before the interpreter's own package path.
set here [file dirname [file normalize [info script]]]
foreach dir [list $here [file join $here .. lib tcltk]] {
    if {[file isdirectory $dir]} {
	set auto_path [linsert $auto_path 0 $dir]
    }
}

proc usage {} {
    puts stderr "usage: zov command ?-option value ...? ?--? ?input ?output??"
    puts stderr "       zov --help"
    exit 2
}

if {[catch {package require Zov 2.0} msg]} {
    puts stderr "zov: cannot load the package: $msg"
    exit 2
}
# The transformations this front end runs; nothing else is reachable.
set transformations {
    ascii85 base64 base32 bin hex oct otp_words quoted-printable uuencode
    transform
    sha rs_ecc
    crc haval ripemd128 ripemd160
    md2 md5 sha1 otp_md5 otp_sha1
    sha224 sha256 sha384 sha512 sha3-224 sha3-256 sha3-384 sha3-512
    blake2b blake2s
    zip bz2 crc-zlib adler
}

# The options of each transformation, as --help shows them.
set optionHelp {
    encoder {-mode encode|decode}
    base64  {-mode encode|decode ?-maxlen N? ?-wrapchar string? ?-alphabet standard|url?}
    base32  {-mode encode|decode ?-alphabet standard|hex?}
    digest  {(no options: writes the raw digest of the input)}
    hash    {?-key KEY? (writes the raw digest of the input, with -key its HMAC)}
    zip     {-mode compress|decompress ?-level 1..9|default? ?-nowrap boolean? ?-threads N?}
    bz2     {-mode compress|decompress ?-level 1..9|default? ?-threads N?}
    transform {-mode read|write -command prefix}
}
proc optionsOf {command} {
    set family [dict create \
	    bin encoder hex encoder oct encoder base64 base64 base32 base32 \
	    uuencode encoder \
	    ascii85 encoder otp_words encoder quoted-printable encoder \
	    rs_ecc encoder zip zip bz2 bz2 transform transform]
    foreach hash {
	md2 md5 sha1 sha haval ripemd160 ripemd128 sha224 sha256 sha384
	sha512 sha3-224 sha3-256 sha3-384 sha3-512 blake2b blake2s
    } {
	dict set family $hash hash
    }
    if {[dict exists $family $command]} {
	return [dict get $::optionHelp [dict get $family $command]]
    }
    return [dict get $::optionHelp digest]
}

proc help {} {
    puts "usage: zov command ?-option value ...? ?--? ?input ?output??"
    puts "       zov --help"
    puts ""
    puts "Runs one transformation of the Zov package over a file, in binary"
    puts "mode: input and output are file names, \"-\" or nothing meaning"
    puts "standard input and standard output."
    puts ""
    puts "Commands and their options:"
    foreach command [lsort $::transformations] {
	puts [format "  %-18s %s" $command [optionsOf $command]]
    }
    puts ""
    puts "When standard error is a terminal, runs longer than a second show"
    puts "their progress there."
    puts ""
    puts "Exit status: 0 success, 1 the transformation failed or a file could"
    puts "not be read or written (message on standard error), 2 usage error or"
    puts "option refused, unknown command, unopenable file, directory as input,"
    puts "or input and output the same file."
    puts "See zov(n) for the commands in full."
    exit 0
}

# Progress on standard error: a reflected transformation on the input
# counts what the command reads and redraws one line at most five times a
# second, starting once the run has lasted a second.
namespace eval progress {
    variable read 0
    variable total 0
    variable start 0
    variable shown 0
    variable drawn 0
}
proc progress::watch {op handle args} {
    variable read
    switch -- $op {
	initialize {return {initialize finalize read}}
	finalize {done}
	read {
	    incr read [string length [lindex $args 0]]
	    tick
	    return [lindex $args 0]
	}
    }
}
proc progress::tick {} {
    variable read
    variable total
    variable start
    variable shown
    variable drawn
    set now [clock milliseconds]
    if {$now - $start < 1000 || $now - $drawn < 200} {
	return
    }
    set drawn $now
    set shown 1
    set line "zov: [format %.1f [expr {$read / 1048576.0}]] MiB read"
    if {$total > 0} {
	append line [format " (%d%%)" [expr {min(100, $read * 100 / $total)}]]
    }
    puts -nonewline stderr "\r$line\033\[K"
    flush stderr
}
proc progress::done {} {
    variable shown
    if {$shown} {
	puts -nonewline stderr "\r\033\[K"
	flush stderr
	set shown 0
    }
}
# A terminal is the only kind of standard error with a -mode option.
proc progress::attach {in inName} {
    variable total
    variable start
    if {[catch {fconfigure stderr -mode}]} {
	return
    }
    if {$inName ni {"" -} && [file isfile $inName]} {
	set total [file size $inName]
    }
    set start [clock milliseconds]
    chan push $in progress::watch
}

if {[llength $argv] < 1} {
    usage
}
if {[lindex $argv 0] in {--help -help -h}} {
    help
}
set argv [lassign $argv command]
if {$command ni $transformations} {
    puts stderr "zov: unknown transformation \"$command\", must be one of:\
	    [join [lsort $transformations] {, }]"
    exit 2
}
set options {}
# "-" alone is a file name (standard input or output), not an option.
while {[llength $argv] > 0 && [string match -?* [lindex $argv 0]]} {
    if {[lindex $argv 0] eq "--"} {
	set argv [lrange $argv 1 end]
	break
    }
    if {[llength $argv] < 2} {
	usage
    }
    lappend options {*}[lrange $argv 0 1]
    set argv [lrange $argv 2 end]
}
if {[llength $argv] > 2} {
    usage
}
lassign $argv inName outName

# What messages call a stream: its file name, or the standard stream.
proc streamName {name role} {
    if {$name in {"" -}} {
	return "standard $role"
    }
    return "\"$name\""
}
proc fail {status msg} {
    puts stderr "zov: $msg"
    exit $status
}

# The file behind a name or a standard stream, as "device inode" when it is
# a regular file, else empty.
proc fileIdentity {name stream} {
    set path [expr {$name in {"" -} ? "/dev/$stream" : $name}]
    if {[catch {file stat $path st}] || $st(type) ne "file"} {
	return {}
    }
    return [list $st(dev) $st(ino)]
}

if {$inName ni {"" -} && [file isdirectory $inName]} {
    fail 2 "[streamName $inName input] is a directory"
}
# Writing into the file being read would destroy the input (opening it
# truncates it) or feed the output back in.
set inIdentity [fileIdentity $inName stdin]
if {$inIdentity ne {} && $inIdentity eq [fileIdentity $outName stdout]} {
    set named [lmap name [list $inName $outName] {
	if {$name in {"" -}} continue
	set name
    }]
    if {[llength $named] == 0} {
	fail 2 "standard input and standard output are the same file"
    }
    fail 2 "input and output are the same file: \"[lindex $named 0]\""
}
if {[catch {
    set in [expr {$inName in {"" -} ? "stdin" : [open $inName rb]}]
    set out [expr {$outName in {"" -} ? "stdout" : [open $outName wb]}]
} msg]} {
    fail 2 $msg
}
fconfigure $in -translation binary
fconfigure $out -translation binary
progress::attach $in $inName

# A message names the files as the user gave them, not their channels.
proc describe {msg} {
    global in out inName outName
    return [string map [list "\"$in\"" [streamName $inName input] \
	    "\"$out\"" [streamName $outName output]] $msg]
}

set failed [catch {$command {*}$options -in $in -out $out} msg opts]
progress::done
if {$failed} {
    # Options the command refuses are usage errors, like unknown words.
    set code [dict get $opts -errorcode]
    if {[lindex $code 0] eq "ZOV" && [lindex $code 1] in {OPTION WRONGARGS}} {
	fail 2 $msg
    }
    fail 1 [describe $msg]
}
# Standard output too: what is still buffered must reach it, or the run
# failed.
if {[catch {
    flush $out
    if {$out ne "stdout"} {
	close $out
    }
} msg]} {
    fail 1 [describe $msg]
}
exit 0
