# Attached use against immediate use of the same command, on a file: every
# encoder attached for writing against encoding immediately and writing
# the result with one puts; every decoder attached for reading (the
# encoder's reading side) against reading the file and decoding it
# immediately. Also zip reading a stream of zeros, whose output is many
# times its input, against zlib push.

namespace eval benchAttached {
    variable file
    close [file tempfile file bench-attached]
    benchCleanup [list file delete -force $file]

    # Encoders with their immediate decoding, and the MiB they are timed
    # on (the slow ones on less, so a run stays short).
    variable codecs {
	ascii85          {ascii85 -mode encode}          {ascii85 -mode decode}          {}
	otp_words        {otp_words -mode encode}        {otp_words -mode decode}        4
	quoted-printable {quoted-printable -mode encode} {quoted-printable -mode decode} {}
	rs_ecc           {rs_ecc -mode encode}           {rs_ecc -mode decode}           {}
	base64           {base64 -mode encode}           {base64 -mode decode}           {}
	uuencode         {uuencode -mode encode}         {uuencode -mode decode}         {}
	hex              {hex -mode encode}              {hex -mode decode}              {}
	oct              {oct -mode encode}              {oct -mode decode}              {}
	bin              {bin -mode encode}              {bin -mode decode}              {}
	zip              {zip -mode compress}            {zip -mode decompress}          {}
	bz2              {bz2 -mode compress}            {bz2 -mode decompress}          4
    }

    proc attachedWrite {encode} {
	variable file
	set f [open $file wb]
	{*}$encode -attach $f
	puts -nonewline $f $::attachedData
	close $f
    }

    proc immediateWrite {encode} {
	variable file
	set f [open $file wb]
	puts -nonewline $f [{*}$encode $::attachedData]
	close $f
    }

    proc attachedRead {encode} {
	variable file
	set f [open $file rb]
	{*}$encode -attach $f
	set ::attachedGot [read $f]
	close $f
    }

    proc immediateRead {decode} {
	variable file
	set f [open $file rb]
	set ::attachedGot [{*}$decode [read $f]]
	close $f
    }

    # Before each timed run: the result of the run before is freed, so
    # that no run pays for freeing it, nor grows its own result around it.
    proc dropResult {} {
	unset -nocomplain ::attachedGot
    }

    proc setup {encode mib} {
	variable file
	set ::attachedData [encoding convertto iso8859-1 [benchData $mib]]
	set f [open $file wb]
	puts -nonewline $f [{*}$encode $::attachedData]
	close $f
    }
}

foreach {name encode decode mib} $benchAttached::codecs {
    if {![llength [info commands [lindex $encode 0]]]} continue
    benchCase "$name -attach write (vs immediate + puts)" [list apply {{mib} {
	set ::attachedData [encoding convertto iso8859-1 \
		[benchData [expr {$mib eq {} ? $::MIB : $mib}]]]
    }} $mib] [list benchAttached::attachedWrite $encode] \
	    [list benchAttached::immediateWrite $encode] $mib \
	    [list file delete $benchAttached::file]
    benchCase "$name -attach read (vs read + decode)" [list apply {{encode mib} {
	benchAttached::setup $encode [expr {$mib eq {} ? $::MIB : $mib}]
    }} $encode $mib] [list benchAttached::attachedRead $encode] \
	    [list benchAttached::immediateRead $decode] $mib \
	    benchAttached::dropResult
}

# The other decompressors, reading only.
foreach {name encode decode} {
    zstd {zstd -mode compress} {zstd -mode decompress}
    xz   {xz -mode compress}   {xz -mode decompress}
} {
    if {![llength [info commands $name]]} continue
    benchCase "$name -attach read (vs read + decode)" [list apply {{encode} {
	benchAttached::setup $encode $::MIB
    }} $encode] [list benchAttached::attachedRead $encode] \
	    [list benchAttached::immediateRead $decode] {} \
	    benchAttached::dropResult
}

# bzip2 at its default level decodes each block through a table of 3.6 MB
# visited in random order: the decoding runs at the speed of the memory,
# which on a shared machine changes from run to run by a factor of three
# or more for both sides alike (the row above). At -level 1 the table
# (400 KB) stays in the processor's own cache, and the row shows what
# attaching the decoder costs.
if {[llength [info commands bz2]]} {
    benchCase "bz2 -level 1 -attach read (vs read + decode)" {
	benchAttached::setup {bz2 -mode compress -level 1} $::MIB
    } {benchAttached::attachedRead {bz2 -mode compress}} \
	    {benchAttached::immediateRead {bz2 -mode decompress}} {} \
	    benchAttached::dropResult
}

benchCase {zip -attach read zeros (vs zlib push)} {
    set f [open $benchAttached::file wb]
    puts -nonewline $f [zlib compress [string repeat \0 [expr {$::MIB << 20}]]]
    close $f
} {
    set f [open $benchAttached::file rb]
    zip -mode compress -attach $f
    while {![eof $f]} {
	read $f 65536
    }
    close $f
} {
    set f [open $benchAttached::file rb]
    zlib push decompress $f
    while {![eof $f]} {
	read $f 65536
    }
    close $f
}
