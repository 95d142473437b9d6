# coding.tcl --
#
#	Helpers shared by the test files of the encodings: the same data
#	through an attached channel, written or read in pieces of a given
#	size, and independent implementations run as outside programs.

testConstraint base64Tool [llength [auto_execok base64]]

# Test files run in parallel: every process has its own file names.
set codingTag [pid]
set codingFile [makeFile {} coding$codingTag.bin]

proc openRaw {path mode} {
    set f [open $path $mode]
    fconfigure $f -translation binary
    return $f
}

# What reaches the file when `data` is written in pieces of `size` bytes
# (0: all at once) to a channel carrying `cmd -attach`.
proc writeThrough {cmd data {size 0}} {
    set f [openRaw $::codingFile w]
    {*}$cmd -attach $f
    if {$size == 0} {
	puts -nonewline $f $data
    } else {
	for {set i 0} {$i < [string length $data]} {incr i $size} {
	    puts -nonewline $f [string range $data $i [expr {$i + $size - 1}]]
	    flush $f
	}
    }
    close $f
    readBinary $::codingFile
}

# What a script reads, in pieces of `size` bytes (0: all at once), from a
# file holding `data` through `cmd -attach`.
proc readThrough {cmd data {size 0}} {
    binaryFile coding$::codingTag.bin $data
    set f [openRaw $::codingFile r]
    {*}$cmd -attach $f
    set got {}
    if {$size == 0} {
	set got [read $f]
    } else {
	fconfigure $f -buffersize [expr {max($size, 10)}]
	while {![eof $f]} {
	    append got [read $f $size]
	}
    }
    close $f
    return $got
}

# Runs the immediate command over each piece size and both attached
# directions; returns the list of those that differ from `expected`.
proc attachedMismatches {cmd data expected {sizes {0 1 2 3 4 5 6 7 8 9 10 11 12}}} {
    set bad {}
    foreach size $sizes {
	if {[writeThrough $cmd $data $size] ne $expected} {
	    lappend bad "write $size"
	}
	# Reading runs the other side: read with the opposite mode.
	set mode [expr {[lindex $cmd end] eq "encode" ? "decode" : "encode"}]
	if {[readThrough [lreplace $cmd end end $mode] $data $size] ne $expected} {
	    lappend bad "read $size"
	}
    }
    return $bad
}

# Runs a Python snippet over `data`: the snippet sees the bytes as `data`
# and leaves its answer (bytes) in `out`.
proc python {code data} {
    set in [binaryFile python$::codingTag.in $data]
    set out [makeFile {} python$::codingTag.out]
    exec python3 -c [string map [list @CODE@ $code] {
import sys, base64, binascii, quopri
data = open(sys.argv[1], 'rb').read()
@CODE@
open(sys.argv[2], 'wb').write(out)
}] $in $out
    readBinary $out
}
