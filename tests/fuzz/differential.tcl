# differential.tcl --
#
#	The script half of the differential harness: runs one transformation
#	over the same data immediately and through an attached channel,
#	written and read in the given chunk sizes, and raises an error whose
#	message begins with MISMATCH when the two disagree or a reversible
#	transformation does not give back its input. Any other error (input
#	the transformation refuses) is not a finding.

# command, options immediate, options attached, decoding options, kind
# (digests read back what they wrote through an absorb attachment; text
# encodings give back their input with CR LF line ends as LF)
set ::cases {
    {hex {-mode encode} {-mode encode} {-mode decode} reversible}
    {oct {-mode encode} {-mode encode} {-mode decode} reversible}
    {bin {-mode encode} {-mode encode} {-mode decode} reversible}
    {base64 {-mode encode} {-mode encode} {-mode decode} reversible}
    {uuencode {-mode encode} {-mode encode} {-mode decode} reversible}
    {ascii85 {-mode encode} {-mode encode} {-mode decode} reversible}
    {otp_words {-mode encode} {-mode encode} {-mode decode} reversible}
    {quoted-printable {-mode encode} {-mode encode} {-mode decode} text}
    {zip {-mode compress} {-mode compress} {-mode decompress} reversible}
    {zip {-mode compress -nowrap 1} {-mode compress -nowrap 1} {-mode decompress -nowrap 1} reversible}
    {bz2 {-mode compress} {-mode compress} {-mode decompress} reversible}
    {rs_ecc {-mode encode} {-mode encode} {-mode decode} reversible}
    {sha {} {-mode absorb} {-mode absorb} digest}
    {md5 {} {-mode absorb} {-mode absorb} digest}
    {sha1 {} {-mode absorb} {-mode absorb} digest}
    {crc {} {-mode absorb} {-mode absorb} digest}
    {crc-zlib {} {-mode absorb} {-mode absorb} digest}
    {adler {} {-mode absorb} {-mode absorb} digest}
    {ripemd160 {} {-mode absorb} {-mode absorb} digest}
    {haval {} {-mode absorb} {-mode absorb} digest}
}

set ::scratch [file join [expr {[file isdirectory /dev/shm] ? "/dev/shm" : "/tmp"}] \
	zov-differential-[pid].bin]

# Chunk sizes drawn from the seed: small, odd and large pieces.
proc chunkSizes {seed count} {
    set limits {1 2 3 7 13 64 511 4096}
    set most [lindex $limits [expr {$seed % [llength $limits]}]]
    set x [expr {$seed * 2654435761 + 1}]
    set sizes {}
    for {set i 0} {$i < $count} {incr i} {
	set x [expr {($x * 1103515245 + 12345) & 0x7fffffff}]
	lappend sizes [expr {1 + $x % $most}]
    }
    return $sizes
}

proc writeAttached {cmd opts data sizes} {
    set f [open $::scratch wb]
    $cmd {*}$opts -attach $f
    set at 0
    set i 0
    while {$at < [string length $data]} {
	set n [lindex $sizes [expr {$i % [llength $sizes]}]]
	puts -nonewline $f [string range $data $at [expr {$at + $n - 1}]]
	incr at $n
	incr i
    }
    close $f
    set f [open $::scratch rb]
    set out [read $f]
    close $f
    return $out
}

proc readAttached {cmd opts raw sizes {extra {}}} {
    set f [open $::scratch wb]
    puts -nonewline $f $raw
    close $f
    set f [open $::scratch rb]
    $cmd {*}$opts {*}$extra -attach $f
    set out {}
    set i 0
    while {![eof $f]} {
	append out [read $f [lindex $sizes [expr {$i % [llength $sizes]}]]]
	incr i
    }
    close $f
    return $out
}

proc fuzzDifferential {selector seed data} {
    set case [lindex $::cases [expr {$selector % [llength $::cases]}]]
    lassign $case cmd immediate attached decoding kind
    if {![llength [info commands $cmd]]} {
	return
    }
    set sizes [chunkSizes $seed 64]
    while {$kind eq "text" && [string first \r\n $data] >= 0} {
	set data [string map [list \r\n \n] $data]
    }
    if {[catch {$cmd {*}$immediate -- $data} encoded]} {
	return
    }
    if {$kind eq "digest"} {
	set written [writeAttached $cmd $attached $data $sizes]
	if {$written ne "$data$encoded"} {
	    error "MISMATCH $cmd: written data and digest differ from value and digest"
	}
	set read [readAttached $cmd $decoding $written $sizes {-matchflag ::fuzzMatch}]
	if {$read ne $data || $::fuzzMatch ne "ok"} {
	    error "MISMATCH $cmd: absorb reading gave [string length $read] bytes, $::fuzzMatch"
	}
	return
    }
    set written [writeAttached $cmd $attached $data $sizes]
    if {$written ne $encoded} {
	error "MISMATCH $cmd $attached: attached writing differs from immediate"
    }
    if {[catch {$cmd {*}$decoding -- $encoded} decoded] || $decoded ne $data} {
	error "MISMATCH $cmd $decoding: immediate round trip lost the data"
    }
    # An attachment encodes what is written and decodes what is read.
    set read [readAttached $cmd $attached $encoded $sizes]
    if {$read ne $data} {
	error "MISMATCH $cmd $attached: attached reading differs from the data"
    }
}

# The digest engine's absorb reading: the stream is the data followed by a
# trailer that is its digest (when `valid`) or fuzzer bytes. Reading
# through an absorb attachment in the given chunks must give the data
# without the trailer and the verdict that a direct comparison gives.
proc fuzzAbsorb {selector seed data} {
    set digests {}
    foreach case $::cases {
	if {[lindex $case end] eq "digest" && [llength [info commands [lindex $case 0]]]} {
	    lappend digests [lindex $case 0]
	}
    }
    if {![llength $digests]} {
	return
    }
    set cmd [lindex $digests [expr {$selector % [llength $digests]}]]
    set size [string length [$cmd {}]]
    if {$selector & 0x80} {
	set stream $data[$cmd -- $data]
    } else {
	set stream $data
    }
    set sizes [chunkSizes $seed 64]
    set ::fuzzMatch unset
    set read [readAttached $cmd {-mode absorb} $stream $sizes {-matchflag ::fuzzMatch}]
    if {[string length $stream] < $size} {
	return
    }
    set body [string range $stream 0 end-$size]
    set trailer [string range $stream end-[expr {$size - 1}] end]
    set expected [expr {[$cmd -- $body] eq $trailer ? "ok" : "failed"}]
    if {$read ne $body || $::fuzzMatch ne $expected} {
	error "MISMATCH $cmd absorb: [string length $read] of [string length $body] bytes, $::fuzzMatch instead of $expected"
    }
}
