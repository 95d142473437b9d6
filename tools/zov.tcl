#!/usr/bin/env tclsh
# zov --
#
#	Command-line front end of the Zov package: runs one of its
#	transformations as a filter, in binary mode.
#
#	zov command ?-option value ...? ?--? ?input ?output??
#
#	input and output are file names; "-" or nothing means standard input
#	or standard output. Exit status: 0 on success, 1 when the
#	transformation fails, 2 for a usage error.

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
    exit 2
}

if {[catch {package require Zov 2.0} msg]} {
    puts stderr "zov: cannot load the package: $msg"
    exit 2
}
# The transformations this front end runs; nothing else is reachable.
set transformations {
    bin hex oct transform
    sha
    zip bz2
}

if {[llength $argv] < 1} {
    usage
}
set argv [lassign $argv command]
if {$command ni $transformations} {
    puts stderr "zov: unknown transformation \"$command\", must be one of:\
	    [join [lsort $transformations] {, }]"
    exit 2
}
set options {}
while {[llength $argv] > 0 && [string match -* [lindex $argv 0]]} {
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

if {[catch {
    set in [expr {$inName in {"" -} ? "stdin" : [open $inName rb]}]
    set out [expr {$outName in {"" -} ? "stdout" : [open $outName wb]}]
} msg]} {
    puts stderr "zov: $msg"
    exit 2
}
fconfigure $in -translation binary
fconfigure $out -translation binary

if {[catch {$command {*}$options -in $in -out $out} msg]} {
    puts stderr "zov: $msg"
    exit 1
}
if {[catch {close $out} msg] && $out ne "stdout"} {
    puts stderr "zov: $msg"
    exit 1
}
exit 0
