# An identity transform attached to a file against Tcl's own chan push
# with an identity script transformation: both call a script per block,
# so the ratio shows what the package adds around the callback.

proc benchTransformIdentity {op data} {
    return $data
}

proc benchPushIdentity {op chan args} {
    switch -- $op {
	initialize {return {initialize finalize write read}}
	write - read {return [lindex $args 0]}
    }
}

close [file tempfile ::benchTransformFile bench-transform.bin]

# The data is a byte array before the first timed run: made from the
# string on the first write instead, it cost that run several times the
# write itself.
benchCase {transform write (vs chan push)} {
    set ::data [encoding convertto iso8859-1 [benchData $::MIB]]
} {
    set f [open $::benchTransformFile wb]
    transform -command benchTransformIdentity -attach $f
    puts -nonewline $f $::data
    close $f
} {
    set f [open $::benchTransformFile wb]
    chan push $f benchPushIdentity
    puts -nonewline $f $::data
    close $f
} {} {
    file delete $::benchTransformFile
}

benchCase {transform read (vs chan push)} {
    set f [open $::benchTransformFile wb]
    puts -nonewline $f [benchData $::MIB]
    close $f
} {
    set f [open $::benchTransformFile rb]
    transform -command benchTransformIdentity -attach $f
    set ::got [read $f]
    close $f
} {
    set f [open $::benchTransformFile rb]
    chan push $f benchPushIdentity
    set ::got [read $f]
    close $f
}
