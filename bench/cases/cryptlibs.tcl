# md5 and sha1 against tcllib's md5 and sha1 with their compiled (critcl)
# accelerators, on the same bytes. bench/setup installs tcllib and
# tcllib-critcl; without them (or without the accelerators, which would
# leave tcllib's pure-Tcl code as the peer) the cases are left out.
if {![catch {package require md5 2; package require sha1 2}]
	&& $::md5::accel(critcl) && $::sha1::accel(critcl)} {
    benchCase {md5 (vs tcllib md5, critcl)} {
	set ::data [encoding convertto iso8859-1 [benchData $::MIB]]
    } {
	md5 $::data
    } {
	md5::md5 $::data
    }

    benchCase {sha1 (vs tcllib sha1, critcl)} {
	set ::data [encoding convertto iso8859-1 [benchData $::MIB]]
    } {
	sha1 $::data
    } {
	sha1::sha1 $::data
    }
}
