# ascii85, quoted-printable and otp_words have no peer in Tcl: each is
# measured against the core's base64 on the same bytes (the decoders
# against decoding the same bytes' base64 text), a C-speed pass through a
# command of the same kind. MB/s count the plain bytes on both sides.

namespace eval benchCodecs {
    proc bytes {} {
	encoding convertto iso8859-1 [benchData $::MIB]
    }
}

foreach {codec} {ascii85 quoted-printable otp_words} {
    benchCase "$codec encode (vs binary encode base64)" {
	set ::data [benchCodecs::bytes]
    } "
	$codec -mode encode \$::data
    " {
	binary encode base64 $::data
    }

    benchCase "$codec decode (vs binary decode base64)" "
	set ::text \[$codec -mode encode \[benchCodecs::bytes\]\]
	set ::b64Text \[binary encode base64 \[benchCodecs::bytes\]\]
    " "
	$codec -mode decode \$::text
    " {
	binary decode base64 $::b64Text
    }
}

# The fixed cost of one command: 65536 calls on a 16-byte value per MiB,
# against the core command doing the same kind of work on it, or against
# binary encode hex as the measure of a core command's fixed cost. Each
# loop is a compiled procedure, so that little but the command is timed.
namespace eval benchCodecs {
    variable small [binary format H* 00112233445566778899aabbccddeeff]
    variable loops 0

    # A procedure that runs `command` on the small value 65536 * mib times.
    proc loop {mib command} {
	variable loops
	set name ::benchCodecs::loop[incr loops]
	proc $name {} [string map [list @N@ [expr {$mib * 65536}] @C@ $command] {
	    set small $::benchCodecs::small
	    for {set i 0} {$i < @N@} {incr i} {
		@C@ $small
	    }
	}]
	return $name
    }
}

foreach {ours peer} {
    {hex -mode encode}    {binary encode hex}
    {base64 -mode encode} {binary encode hex}
    {crc-zlib}            {zlib crc32}
} {
    benchCase "per call, 16 bytes: $ours (vs $peer)" {} \
	[benchCodecs::loop 1 $ours] [benchCodecs::loop 1 $peer] 1
}
