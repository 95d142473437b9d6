# hex against Tcl's own binary encode/decode hex, on the same bytes.
benchCase {hex encode (vs binary encode hex)} {
    set ::data [encoding convertto iso8859-1 [benchData $::MIB]]
} {
    hex -mode encode $::data
} {
    binary encode hex $::data
}

benchCase {hex decode (vs binary decode hex)} {
    set ::text [binary encode hex [benchData $::MIB]]
} {
    hex -mode decode $::text
} {
    binary decode hex $::text
}

# bin against the core's bit strings: encoding is `binary scan B*`,
# decoding `binary format B*`, on the same bytes and text.
benchCase {bin encode (vs binary scan B*)} {
    set ::data [encoding convertto iso8859-1 [benchData $::MIB]]
} {
    bin -mode encode $::data
} {
    binary scan $::data B* ::bits
}

benchCase {bin decode (vs binary format B*)} {
    set ::text [bin -mode encode [encoding convertto iso8859-1 [benchData $::MIB]]]
} {
    bin -mode decode $::text
} {
    binary format B* $::text
}

# oct has no peer: hex of the same bytes is the yardstick.
benchCase {oct encode (vs binary encode hex)} {
    set ::data [encoding convertto iso8859-1 [benchData $::MIB]]
} {
    oct -mode encode $::data
} {
    binary encode hex $::data
}

benchCase {oct decode (vs binary decode hex)} {
    set ::text [oct -mode encode [encoding convertto iso8859-1 [benchData $::MIB]]]
    set ::hexText [binary encode hex [encoding convertto iso8859-1 [benchData $::MIB]]]
} {
    oct -mode decode $::text
} {
    binary decode hex $::hexText
}
