# The package's own checksum against Tcl's zlib crc32 on the same bytes.
# The digests' cores are compared with the libraries that implement them
# in the C++ benchmark (bench/digests), which also times every digest
# command, immediate and attached to a file, against its core.
benchCase {crc immediate (vs zlib crc32)} {
    set ::data [benchData $::MIB]
} {
    crc $::data
} {
    zlib crc32 $::data
}

