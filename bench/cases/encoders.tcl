# base64 and uuencode against Tcl's own binary encode / decode, on the same
# bytes: immediately on a value, and attached to a file, where the peer
# runs binary encode / decode over each piece written or read. The piece
# sizes keep both sides' lines aligned: 65493 bytes are 1149 lines of 57
# bytes (base64), 65520 bytes 1456 lines of 45 (uuencode), and 65527
# characters 851 lines of base64 text.

namespace eval benchEncoders {
    variable file
    close [file tempfile file bench-encoders]

    proc writeThrough {attach encode piece} {
	variable file
	set f [open $file wb]
	{*}$attach $f
	set size [string length $::data]
	for {set i 0} {$i < $size} {incr i $piece} {
	    {*}$encode $f [string range $::data $i [expr {$i + $piece - 1}]]
	}
	close $f
    }

    proc readThrough {attach decode piece} {
	variable file
	set f [open $file rb]
	{*}$attach $f
	while {![eof $f]} {
	    {*}$decode [read $f $piece]
	}
	close $f
    }

    proc none {f} {}
    proc put {f bytes} { puts -nonewline $f $bytes }
    proc take {bytes} {}
    proc putBase64 {f bytes} { puts $f [binary encode base64 -maxlen 76 $bytes] }
    proc putUu {f bytes} { puts -nonewline $f [binary encode uuencode $bytes] }
    proc takeBase64 {text} { binary decode base64 $text }
}

benchCase {base64 encode (vs binary encode base64)} {
    set ::data [encoding convertto iso8859-1 [benchData $::MIB]]
} {
    base64 -mode encode $::data
} {
    binary encode base64 -maxlen 76 $::data
}

benchCase {base64 decode (vs binary decode base64)} {
    set ::text [binary encode base64 -maxlen 76 \
	[encoding convertto iso8859-1 [benchData $::MIB]]]
} {
    base64 -mode decode $::text
} {
    binary decode base64 $::text
}

benchCase {base64 encode -maxlen 0 (vs binary encode)} {
    set ::data [encoding convertto iso8859-1 [benchData $::MIB]]
} {
    base64 -mode encode -maxlen 0 $::data
} {
    binary encode base64 $::data
}

benchCase {base64 encode -maxlen 0 (vs 76-col lines)} {
    set ::data [encoding convertto iso8859-1 [benchData $::MIB]]
} {
    base64 -mode encode -maxlen 0 $::data
} {
    base64 -mode encode $::data
}

benchCase {base64 decode -alphabet url (vs binary)} {
    set ::data [encoding convertto iso8859-1 [benchData $::MIB]]
    set ::text [base64 -mode encode -alphabet url $::data]
    set ::standardText [binary encode base64 -maxlen 76 $::data]
} {
    base64 -mode decode -alphabet url $::text
} {
    binary decode base64 $::standardText
}

# tcllib's base32 with its critcl accelerator (Debian's tcllib-critcl).
package require base32
if {"critcl" in [base32::Implementations]} {
    base32::SwitchTo critcl
}

benchCase "base32 encode (vs tcllib [base32::Implementations])" {
    set ::data [encoding convertto iso8859-1 [benchData $::MIB]]
} {
    base32 -mode encode $::data
} {
    base32::encode $::data
}

benchCase "base32 decode (vs tcllib [base32::Implementations])" {
    set ::data [encoding convertto iso8859-1 [benchData $::MIB]]
    set ::text [base32 -mode encode $::data]
} {
    base32 -mode decode $::text
} {
    base32::decode $::text
}

benchCase {uuencode encode (vs binary encode uuencode)} {
    set ::data [encoding convertto iso8859-1 [benchData $::MIB]]
} {
    uuencode -mode encode $::data
} {
    binary encode uuencode $::data
}

benchCase {base64 -attach write (vs binary encode)} {
    set ::data [encoding convertto iso8859-1 [benchData $::MIB]]
} {
    benchEncoders::writeThrough {base64 -mode encode -attach} \
	benchEncoders::put 65493
} {
    benchEncoders::writeThrough benchEncoders::none \
	benchEncoders::putBase64 65493
} {} {
    file delete $benchEncoders::file
}

benchCase {base64 -attach read (vs binary decode)} {
    set ::data [encoding convertto iso8859-1 [benchData $::MIB]]
    benchEncoders::writeThrough {base64 -mode encode -attach} \
	benchEncoders::put 65493
} {
    benchEncoders::readThrough {base64 -mode encode -attach} \
	benchEncoders::take 65536
} {
    benchEncoders::readThrough benchEncoders::none \
	benchEncoders::takeBase64 65527
}

benchCase {uuencode -attach write (vs binary encode)} {
    set ::data [encoding convertto iso8859-1 [benchData $::MIB]]
} {
    benchEncoders::writeThrough {uuencode -mode encode -attach} \
	benchEncoders::put 65520
} {
    benchEncoders::writeThrough benchEncoders::none \
	benchEncoders::putUu 65520
} {} {
    file delete $benchEncoders::file
}
