# Attached channels: hex stacked onto a file with -attach, against Tcl's
# own chan push with a script transformation doing binary encode/decode
# hex. Both write the data in 64 KiB pieces, then read the file back
# through the same kind of layer.

namespace eval benchChannel {
    variable file [file join [expr {[info exists ::env(TMPDIR)] ? $::env(TMPDIR) : "/tmp"}] \
	    zov-bench-channel-[pid].tmp]
    benchCleanup [list file delete -force $file]

    # A chan push transformation: hex on the way down, back on the way up
    # (an odd digit waits for its partner).
    variable carry {}
    proc hexLayer {cmd chan args} {
	variable carry
	switch -- $cmd {
	    initialize { set carry {}; return {initialize finalize read write} }
	    finalize { return }
	    write { return [binary encode hex [lindex $args 0]] }
	    read {
		append carry [lindex $args 0]
		set even [expr {[string length $carry] & ~1}]
		set digits [string range $carry 0 [expr {$even - 1}]]
		set carry [string range $carry $even end]
		return [binary decode hex $digits]
	    }
	}
    }

    proc writeThrough {push} {
	variable file
	set f [open $file wb]
	{*}$push $f
	set size [string length $::data]
	for {set i 0} {$i < $size} {incr i 65536} {
	    puts -nonewline $f [string range $::data $i [expr {$i + 65535}]]
	}
	close $f
    }

    proc readThrough {push} {
	variable file
	set f [open $file rb]
	{*}$push $f
	while {![eof $f]} {
	    read $f 65536
	}
	close $f
    }

    proc ours {f} { hex -mode encode -attach $f }
    proc peer {f} { chan push $f [namespace code hexLayer] }
}

benchCase {hex -attach file write (vs chan push)} {
    set ::data [encoding convertto iso8859-1 [benchData $::MIB]]
} {
    benchChannel::writeThrough benchChannel::ours
} {
    benchChannel::writeThrough benchChannel::peer
} {} {
    file delete $benchChannel::file
}

benchCase {hex -attach file read (vs chan push)} {
    set ::data [encoding convertto iso8859-1 [benchData $::MIB]]
    benchChannel::writeThrough benchChannel::ours
} {
    benchChannel::readThrough benchChannel::ours
} {
    benchChannel::readThrough benchChannel::peer
}
