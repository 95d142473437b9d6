# rs_ecc immediate on 64 MiB. Tcl has no error-correcting code, so the
# peer is the core's own reversible encoding of the same bytes, base64,
# as a yardstick of a C-speed pass through the command layer.
benchCase {rs_ecc encode (vs binary encode base64)} {
    set ::data [benchData 64]
} {
    rs_ecc -mode encode $::data
} {
    binary encode base64 $::data
} 64

benchCase {rs_ecc decode (vs binary decode base64)} {
    set ::rsBlocks [rs_ecc -mode encode [benchData 64]]
    set ::b64Text [binary encode base64 [benchData 64]]
} {
    rs_ecc -mode decode $::rsBlocks
} {
    binary decode base64 $::b64Text
} 64
