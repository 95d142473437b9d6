# bench.tcl --
#
#	Throughput of the package's transformations side by side with the
#	peer a Tcl user would use instead, in one run. Every area adds its
#	cases in a file bench/cases/<area>.tcl that calls benchCase.
#
#	tclsh bench/bench.tcl ?-size MiB? ?-runs N? ?-only pattern? ?-markdown file?
#
#	Prints one row per case: MB/s of the package, MB/s of the peer, and
#	their ratio (package / peer), each the median of the runs, then the
#	lowest and highest ratio of one run of each (the machine's noise).

set here [file dirname [file normalize [info script]]]
array set opt {-size 16 -runs 5 -only * -markdown {}}
array set opt $argv
if {[info exists ::env(ZOV_BUILD_DIR)]} {
    set auto_path [linsert $auto_path 0 $::env(ZOV_BUILD_DIR)]
}
package require Zov 2.0

set cases {}

# benchCase name setup ours peer ?mib? ?before?
#	setup runs once (globally) before the case; ours and peer are scripts
#	timed one run each; mib is the amount of data in MiB that one run of
#	either script processes (default: -size). before runs, untimed,
#	before every timed run of either script: a case that writes a file
#	deletes it there, so that no run pays for dropping the pages of the
#	file the run before it wrote.
proc benchCase {name setup ours peer {mib {}} {before {}}} {
    lappend ::cases [list $name $setup $ours $peer $mib $before]
}

# benchCleanup script: runs once after all cases (temporary files).
set cleanups {}
proc benchCleanup {script} {
    lappend ::cleanups $script
}

# Mixed compressible test data of n MiB: text-like runs and random bytes.
proc benchData {mib} {
    set chunk {}
    expr {srand(42)}
    for {set i 0} {$i < 4096} {incr i} {
	if {$i % 3} {
	    append chunk [format "%08d lorem ipsum dolor %s\n" $i [expr {int(rand()*1e6)}]]
	} else {
	    append chunk [binary format c [expr {int(rand()*256)}]]
	}
    }
    set chunk [string range $chunk 0 65535]
    set data [string repeat $chunk [expr {$mib * 16}]]
    return [string range $data 0 [expr {$mib * 1048576 - 1}]]
}

proc median {values} {
    set values [lsort -real $values]
    return [lindex $values [expr {[llength $values] / 2}]]
}

proc timeOnce {script} {
    set t0 [clock microseconds]
    uplevel #0 $script
    return [expr {([clock microseconds] - $t0) / 1e6}]
}

foreach file [lsort [glob -nocomplain -directory [file join $here cases] *.tcl]] {
    source $file
}

set rows {}
puts [format "%-40s %10s %10s %7s  %s" case "Zov MB/s" "peer MB/s" ratio "ratio range"]
foreach c $cases {
    lassign $c name setup ours peer mib before
    if {![string match $opt(-only) $name]} continue
    if {$mib eq {}} {set mib $opt(-size)}
    set ::MIB $mib
    uplevel #0 $setup
    set tOurs {}
    set tPeer {}
    for {set r 0} {$r < $opt(-runs)} {incr r} {
	uplevel #0 $before
	lappend tOurs [timeOnce $ours]
	uplevel #0 $before
	lappend tPeer [timeOnce $peer]
    }
    set mb [expr {$mib * 1.048576}]
    set a [expr {$mb / max([median $tOurs], 1e-9)}]
    set b [expr {$mb / max([median $tPeer], 1e-9)}]
    set row [list $name [format %.1f $a] [format %.1f $b] [format %.2f [expr {$a / $b}]]]
    lappend rows $row
    # Each run of ours is paired with the run of the peer that follows it.
    set ratios [lsort -real [lmap t $tOurs u $tPeer {expr {$u / max($t, 1e-9)}}]]
    puts [format "%-40s %10s %10s %7s  %s" {*}$row \
	    [format %.2f-%.2f [lindex $ratios 0] [lindex $ratios end]]]
    flush stdout
}

# Scripts a case file registered with benchCleanup, run once at the end.
foreach script $::cleanups {
    uplevel #0 $script
}

if {$opt(-markdown) ne {}} {
    set f [open $opt(-markdown) w]
    puts $f "| case | Zov MB/s | peer MB/s | ratio |"
    puts $f "|---|---:|---:|---:|"
    foreach row $rows {
	puts $f "| [join $row { | }] |"
    }
    close $f
}
