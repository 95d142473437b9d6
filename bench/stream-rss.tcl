# stream-rss.tcl --
#
#	Streams 1 GiB through an attached transformation, writing and
#	reading, and prints the process's peak resident set size after each,
#	to show that memory stays flat however much passes. Not part of the
#	suite: run by hand (with ZOV_BUILD_DIR set, as bench/run sets it).
#
#	tclsh bench/stream-rss.tcl ?zip|bz2|COMMAND...? ?GiB?
#
#	zip and bz2 compress at level 1; any other command is given with its
#	options, e.g. {hex -mode encode} or {transform -command ::identity}
#	(a procedure "identity" that hands its data back is defined).

lassign $argv which gib
if {$which eq {}} {set which zip}
if {$gib eq {}} {set gib 1}
if {$which in {zip bz2}} {
    set attach [list $which -mode compress -level 1]
} else {
    set attach $which
    set which [lindex $which 0]
}
proc identity {op data} {return $data}
if {[info exists ::env(ZOV_BUILD_DIR)]} {
    set auto_path [linsert $auto_path 0 $::env(ZOV_BUILD_DIR)]
}
package require Zov 2.0

# The benchmark's own data generator, taken from bench.tcl.
set f [open [file join [file dirname [info script]] bench.tcl]]
regexp {\nproc benchData .*?\n\}\n} [read $f] definition
close $f
eval $definition

proc peakRss {} {
    set f [open /proc/self/status]
    regexp {VmHWM:\s+(\d+)} [read $f] -> kb
    close $f
    return [expr {$kb / 1024}]MiB
}

set chunk [benchData 1]
set pieces [expr {$gib * 1024}]
set path /tmp/zov-rss-[pid].$which
puts "$which: before streaming, peak RSS [peakRss]"

set t [clock milliseconds]
set f [open $path wb]
{*}$attach -attach $f
for {set i 0} {$i < $pieces} {incr i} {
    puts -nonewline $f $chunk
}
close $f
puts "$which: wrote $gib GiB through -attach in\
	[expr {([clock milliseconds] - $t) / 1000.0}] s\
	([file size $path] bytes below), peak RSS [peakRss]"

set t [clock milliseconds]
set f [open $path rb]
{*}$attach -attach $f
set total 0
while {![eof $f]} {
    incr total [string length [read $f 1048576]]
}
close $f
puts "$which: read $total bytes through -attach in\
	[expr {([clock milliseconds] - $t) / 1000.0}] s, peak RSS [peakRss]"
file delete $path
