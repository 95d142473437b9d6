# common.tcl --
#
#	Shared set-up of the package's tcltest files: loads the package from
#	the build tree and provides small helpers used across areas.

package require tcltest 2
namespace import ::tcltest::*

if {[info exists ::env(ZOV_BUILD_DIR)]} {
    set ::auto_path [linsert $::auto_path 0 $::env(ZOV_BUILD_DIR)]
}
package require Zov 2.0

# Under the sanitizer run this process checks its own leaks at exit; the
# programs the tests start (python3, bzip2, another tclsh) inherit the
# preloaded runtime but not the leak check, which would blame them for
# what they keep until exit.
if {[info exists ::env(LD_PRELOAD)] && [string match *asan* $::env(LD_PRELOAD)]} {
    set ::env(ASAN_OPTIONS) detect_leaks=0:alloc_dealloc_mismatch=0:halt_on_error=1
    testConstraint sanitized 1
}
# Tests that move gigabytes run in the plain build only: the sanitizer run
# would take many minutes over them.
testConstraint largeData [expr {![testConstraint sanitized]}]

testConstraint python3 [llength [auto_execok python3]]

# The bytes of every value 0..255, in order.
proc allBytes {} {
    set bytes {}
    for {set i 0} {$i < 256} {incr i} {
	append bytes [binary format c $i]
    }
    return $bytes
}

# A temporary file holding `data` in binary; returns its name.
proc binaryFile {name data} {
    set path [makeFile {} $name]
    set f [open $path wb]
    puts -nonewline $f $data
    close $f
    return $path
}

proc readBinary {path} {
    set f [open $path rb]
    set data [read $f]
    close $f
    return $data
}

# n pseudo-random bytes from Tcl's generator (seed it for repeatable data).
proc randomBytes {n} {
    set bytes {}
    for {set i 0} {$i < $n} {incr i} {
	append bytes [binary format c [expr {int(rand() * 256)}]]
    }
    return $bytes
}

# The compressors' data. Text that compresses well but not trivially:
# numbered lines.
proc sampleText {lines} {
    set text {}
    for {set i 0} {$i < $lines} {incr i} {
	append text "line $i of the sample, [expr {$i * $i % 977}]\n"
    }
    return $text
}

# Bytes that do not compress: a linear congruential generator.
proc noise {count {seed 8}} {
    set x $seed
    set out {}
    for {set i 0} {$i < $count} {incr i} {
	set x [expr {($x * 1103515245 + 12345) & 0x7fffffff}]
	append out [binary format c [expr {($x >> 16) & 255}]]
    }
    return $out
}

# The bytes a command line writes to its standard output.
proc pipeRead {command} {
    set f [open "|$command" rb]
    set data [read $f]
    close $f
    return $data
}

# Writes `data` to a new file through a transformation attached with the
# given options, in runs of `step` bytes (0: one write); returns the
# file's path.
proc writeAttached {cmd step data args} {
    set path [makeFile {} attached[pid].out]
    set f [open $path wb]
    $cmd -attach $f {*}$args
    if {$step == 0} {
	puts -nonewline $f $data
    } else {
	for {set i 0} {$i < [string length $data]} {incr i $step} {
	    puts -nonewline $f [string range $data $i [expr {$i + $step - 1}]]
	    flush $f
	}
    }
    close $f
    return $path
}

# Reads a file through a transformation attached with the given options,
# in runs of `step` bytes (0: one read); returns what was read.
proc readAttached {cmd step path args} {
    set f [open $path rb]
    $cmd -attach $f {*}$args
    set got {}
    if {$step == 0} {
	set got [read $f]
    } else {
	while {![eof $f]} {
	    append got [read $f $step]
	}
    }
    close $f
    return $got
}
