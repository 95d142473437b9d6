# The package's own checksum against Tcl's zlib crc32 on the same bytes.
# The digests' cores are compared with the libraries that implement them
# in the C++ benchmark (bench/digests), which also times every digest
# command, immediate and attached to a file, against its core.
benchCase {crc immediate (vs zlib crc32)} {
    set ::data [encoding convertto iso8859-1 [benchData $::MIB]]
} {
    crc $::data
} {
    zlib crc32 $::data
}


# sha256 against tcllib's sha2::sha256 with its compiled (critcl)
# accelerator, and the keyed form against sha2::hmac, on the same bytes;
# both peers asked for the binary digest, as the package returns it.
# Debian's tcllib-critcl has the accelerator (bench/setup installs it);
# without it the cases are left out.
if {![catch {package require sha256 1}] && $::sha2::accel(critcl)} {
    benchCase {sha256 (vs tcllib sha2::sha256, critcl)} {
	set ::data [encoding convertto iso8859-1 [benchData $::MIB]]
    } {
	sha256 $::data
    } {
	sha2::sha256 -bin -- $::data
    }

    benchCase {sha256 -key (vs tcllib sha2::hmac, critcl)} {
	set ::data [encoding convertto iso8859-1 [benchData $::MIB]]
    } {
	sha256 -key secret $::data
    } {
	sha2::hmac -bin -key secret -- $::data
    }
}
