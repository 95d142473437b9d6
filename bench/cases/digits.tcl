# hex against Tcl's own binary encode/decode hex, on the same bytes.
benchCase {hex encode (vs binary encode hex)} {
    set ::data [benchData $::MIB]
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
