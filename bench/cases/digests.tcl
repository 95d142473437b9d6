# The package's own checksum against Tcl's zlib crc32 on the same bytes;
# the digests' cores are compared with the libraries that implement them
# in the C++ benchmark (bench/digests), which also times every digest
# command, immediate and attached, against its core.
benchCase {crc immediate (vs zlib crc32)} {
    set ::data [benchData $::MIB]
} {
    crc $::data
} {
    zlib crc32 $::data
}

benchCase {crc attached transparent, file (vs zlib crc32 of a read)} {
    set ::path [file join [pwd] zov-bench-crc.bin]
    set f [open $::path wb]
    puts -nonewline $f [benchData $::MIB]
    close $f
} {
    set f [open $::path rb]
    crc -attach $f -mode transparent -read-destination ::digest
    fconfigure $f -translation binary
    while {![eof $f]} {read $f 1048576}
    close $f
} {
    set f [open $::path rb]
    fconfigure $f -translation binary
    set c 0
    while {![eof $f]} {set c [zlib crc32 [read $f 1048576] $c]}
    close $f
}
