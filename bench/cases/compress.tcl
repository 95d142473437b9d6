# zip, bz2, zstd, xz and the zlib checksums, 64 MiB of mixed data, each
# against the peer that runs the same library: Tcl's zlib command (same
# level) and the bzip2, zstd and xz commands. The attached cases write
# and read a file through the transformation, against `zlib push` on the
# same file.

set ::compressDir [file join [expr {[info exists ::env(TMPDIR)] ? $::env(TMPDIR) : "/tmp"}] zov-bench-[pid]]
file mkdir $::compressDir
benchCleanup {file delete -force $::compressDir}
proc compressFile {name} {file join $::compressDir $name}

proc compressWrite {name data} {
    set f [open [compressFile $name] wb]
    puts -nonewline $f $data
    close $f
}

proc compressSetup {} {
    if {![info exists ::compressData]} {
	set ::compressData [benchData 64]
	set ::compressZ [zlib compress $::compressData 6]
	compressWrite plain.bin $::compressData
	compressWrite plain.z $::compressZ
	compressWrite plain.bz2 [bz2 -mode compress -level 9 $::compressData]
    }
}

benchCase {zip compress (vs zlib compress)} {
    compressSetup
} {
    zip -mode compress -level 6 $::compressData
} {
    zlib compress $::compressData 6
} 64

benchCase {zip decompress (vs zlib decompress)} {
    compressSetup
} {
    zip -mode decompress $::compressZ
} {
    zlib decompress $::compressZ
} 64

# Writing 64 MiB in 64 KiB pieces through an attached compressor.
proc compressPushWrite {attach} {
    set f [open [compressFile out.z] wb]
    {*}$attach $f
    for {set i 0} {$i < 64 * 1048576} {incr i 65536} {
	puts -nonewline $f [string range $::compressData $i [expr {$i + 65535}]]
    }
    close $f
}

proc compressPushRead {attach} {
    set f [open [compressFile plain.z] rb]
    {*}$attach $f
    while {![eof $f]} {
	read $f 65536
    }
    close $f
}

benchCase {zip -attach write (vs zlib push)} {
    compressSetup
} {
    compressPushWrite {zip -mode compress -level 6 -attach}
} {
    compressPushWrite {apply {f {zlib push compress $f -level 6}}}
} 64 {
    file delete [compressFile out.z]
}

benchCase {zip -attach read (vs zlib push)} {
    compressSetup
} {
    compressPushRead {zip -mode compress -attach}
} {
    compressPushRead {apply {f {zlib push decompress $f}}}
} 64

benchCase {crc-zlib (vs zlib crc32)} {
    compressSetup
} {
    crc-zlib $::compressData
} {
    zlib crc32 $::compressData
} 64

benchCase {adler (vs zlib adler32)} {
    compressSetup
} {
    adler $::compressData
} {
    zlib adler32 $::compressData
} 64

# The bzip2 command runs file to file; bz2 does the same through -in/-out.
# The channels get 1 MiB buffers, as a script moving large files sets
# them: with Tcl's 4 KiB, writing 64 MiB costs 16384 system calls, which
# the commands, with their large buffers, do not pay.
proc compressFiles {from to script} {
    set in [open [compressFile $from] rb]
    set out [open [compressFile $to] wb]
    fconfigure $in -buffersize 1048576
    fconfigure $out -buffersize 1048576
    {*}$script -in $in -out $out
    close $in
    close $out
}

if {[llength [auto_execok bzip2]]} {
    benchCase {bz2 compress (vs bzip2 -9)} {
	compressSetup
    } {
	compressFiles plain.bin out.bz2 {bz2 -mode compress -level 9}
    } {
	exec bzip2 -9 -c < [compressFile plain.bin] > [compressFile out.bz2]
    } 64

    benchCase {bz2 decompress (vs bzip2 -d)} {
	compressSetup
    } {
	compressFiles plain.bz2 out.bin {bz2 -mode decompress}
    } {
	exec bzip2 -d -c < [compressFile plain.bz2] > [compressFile out.bin]
    } 64
}

# Compression on several threads: N = min(8, processors) by default, or
# each count of ZOV_BENCH_THREADS (for instance "1 2 4 8 15").
proc compressThreadCounts {} {
    if {[info exists ::env(ZOV_BENCH_THREADS)]} {
	return $::env(ZOV_BENCH_THREADS)
    }
    set processors 1
    catch {set processors [exec nproc]}
    return [expr {min(8, $processors)}]
}

foreach n [compressThreadCounts] {
    benchCase "zip compress -threads $n (vs zlib compress)" {
	compressSetup
    } "zip -mode compress -level 6 -threads $n \$::compressData" {
	zlib compress $::compressData 6
    } 64

    benchCase "zip -attach write -threads $n (vs zlib push)" {
	compressSetup
    } [list compressPushWrite [list zip -mode compress -level 6 -threads $n -attach]] {
	compressPushWrite {apply {f {zlib push compress $f -level 6}}}
    } 64 {
	file delete [compressFile out.z]
    }

    benchCase "bz2 compress -threads $n (vs bz2 one thread)" {
	compressSetup
    } "bz2 -mode compress -level 9 -threads $n \$::compressData" {
	bz2 -mode compress -level 9 $::compressData
    } 64
}

# gzip members: the deflate of zip with a CRC-32 for the Adler-32.
proc compressGzipSetup {} {
    compressSetup
    if {![info exists ::compressGz]} {
	set ::compressGz [zip -mode compress -level 6 -format gzip $::compressData]
    }
}

benchCase {zip -format gzip compress (vs zip)} {
    compressGzipSetup
} {
    zip -mode compress -level 6 -format gzip $::compressData
} {
    zip -mode compress -level 6 $::compressData
} 64

benchCase {zip -format gzip decompress (vs zip)} {
    compressGzipSetup
} {
    zip -mode decompress -format gzip $::compressGz
} {
    zip -mode decompress $::compressZ
} 64

# zstd and xz: against Tcl's zlib (with the sizes of both outputs, for
# zstd must pack no larger), and file to file against their commands.
proc compressStepSetup {} {
    compressSetup
    if {![info exists ::compressZst]} {
	set ::compressZst [zstd -mode compress -level 3 $::compressData]
	compressWrite plain.zst $::compressZst
	compressWrite plain.xz [xz -mode compress -level 6 $::compressData]
	puts [format "%-40s %10d %10d bytes (zstd -level 3, zlib level 6)" \
		"  sizes:" [string length $::compressZst] \
		[string length $::compressZ]]
    }
}

benchCase {zstd compress (vs zlib compress)} {
    compressStepSetup
} {
    zstd -mode compress -level 3 $::compressData
} {
    zlib compress $::compressData 6
} 64

# The commands read and write files; zstd and xz do the same through
# -in/-out, at the commands' default levels.
foreach {cmd level ext} {zstd 3 zst xz 6 xz} {
    if {![llength [auto_execok $cmd]]} {
	continue
    }
    benchCase "$cmd compress (vs $cmd -$level)" {
	compressStepSetup
    } [list compressFiles plain.bin out.$ext [list $cmd -mode compress -level $level]] "
	exec $cmd -$level -q -c < \[compressFile plain.bin\] > \[compressFile out.$ext\]
    " 64

    benchCase "$cmd decompress (vs $cmd -d)" {
	compressStepSetup
    } [list compressFiles plain.$ext out.bin [list $cmd -mode decompress]] "
	exec $cmd -d -q -c < \[compressFile plain.$ext\] > \[compressFile out.bin\]
    " 64 {
	file delete [compressFile out.bin]
    }
}

foreach n [compressThreadCounts] {
    foreach {cmd level ext} {zstd 3 zst xz 6 xz} {
	if {![llength [auto_execok $cmd]]} {
	    continue
	}
	benchCase "$cmd compress -threads $n (vs $cmd -T$n)" {
	    compressStepSetup
	} [list compressFiles plain.bin out.$ext [list $cmd -mode compress -level $level -threads $n]] "
	    exec $cmd -$level -T$n -q -c < \[compressFile plain.bin\] > \[compressFile out.$ext\]
	" 64
    }
}
