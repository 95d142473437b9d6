# all.tcl --
#
#	Runs the package's tcltest files in this folder (all of them, or those
#	named with -file) in this process, and exits non-zero when any test
#	failed or a file could not be run.

package require tcltest 2
namespace import ::tcltest::*

configure -testdir [file dirname [file normalize [info script]]] \
    -singleproc 1 {*}$argv
exit [runAllTests]
