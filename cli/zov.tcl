#!/usr/bin/env tclsh
# zov --
#
#	Command-line front end of the Zov package: runs one of its
#	transformations as a filter, in binary mode.
#
#	zov command ?-option value ...? ?--? ?input ?output??
#	zov --sum digest ?file ...?
#	zov --check digest ?listfile ...?
#	zov --help
#
#	input and output are file names; "-" or nothing means standard input
#	or standard output. When standard error is a terminal and a run takes
#	longer than a second, a progress line (bytes read, and the share of
#	the input when its size is known) is kept up to date there.
#
#	--sum and --check write and verify checksum lists exactly as
#	sha256sum and sha256sum -c do, for any digest command.
#
#	Exit status: 0 on success (and for --help), 1 when the transformation
#	fails or its input cannot be read or its output written (the message
#	goes to standard error), 2 for a usage error (an option the command
#	refuses included), an unknown command, a file that cannot be opened,
#	a directory as input, or input and output naming the same file.

# Find the package beside this script (build tree) or below the prefix it
# was installed into, before the interpreter's own package path.
# A link to the script is followed: "file normalize" resolves every
# component but the last, so the script is made a component first.
set here [file dirname [file dirname [file normalize [file join [info script] _]]]]
foreach dir [list $here [file join $here .. lib tcltk]] {
    if {[file isdirectory $dir]} {
	set auto_path [linsert $auto_path 0 $dir]
    }
}

proc usage {} {
    puts stderr "usage: zov command ?-option value ...? ?--? ?input ?output??"
    puts stderr "       zov --sum digest ?file ...?"
    puts stderr "       zov --check digest ?listfile ...?"
    puts stderr "       zov --help"
    exit 2
}

if {[catch {package require Zov 2.0} msg]} {
    puts stderr "zov: cannot load the package: $msg"
    exit 2
}
# The transformations this front end runs; nothing else is reachable.
set transformations {
    ascii85 base64 base32 bin hex oct otp_words quoted-printable uuencode
    transform
    sha rs_ecc
    crc haval ripemd128 ripemd160
    md2 md5 sha1 otp_md5 otp_sha1
    sha224 sha256 sha384 sha512 sha3-224 sha3-256 sha3-384 sha3-512
    blake2b blake2s
    zip bz2 zstd xz crc-zlib adler
}

# The options of each transformation, as --help shows them.
set optionHelp {
    encoder {-mode encode|decode}
    base64  {-mode encode|decode ?-maxlen N? ?-wrapchar string? ?-alphabet standard|url?}
    base32  {-mode encode|decode ?-alphabet standard|hex?}
    rs_ecc  {-mode encode|decode ?-strict boolean?}
    digest  {(no options: writes the raw digest of the input)}
    hash    {?-key KEY? (writes the raw digest of the input, with -key its HMAC)}
    zip     {-mode compress|decompress ?-level 1..9|default? ?-format zlib|raw|gzip? ?-nowrap boolean? ?-threads N?}
    bz2     {-mode compress|decompress ?-level 1..9|default? ?-threads N?}
    zstd    {-mode compress|decompress ?-level 1..19|default? ?-threads N?}
    xz      {-mode compress|decompress ?-level 0..9|default? ?-threads N?}
    transform {-mode read|write -command prefix}
}
proc optionsOf {command} {
    set family [dict create \
	    bin encoder hex encoder oct encoder base64 base64 base32 base32 \
	    uuencode encoder \
	    ascii85 encoder otp_words encoder quoted-printable encoder \
	    rs_ecc rs_ecc zip zip bz2 bz2 zstd zstd xz xz \
	    transform transform]
    foreach hash {
	md2 md5 sha1 sha haval ripemd160 ripemd128 sha224 sha256 sha384
	sha512 sha3-224 sha3-256 sha3-384 sha3-512 blake2b blake2s
    } {
	dict set family $hash hash
    }
    if {[dict exists $family $command]} {
	return [dict get $::optionHelp [dict get $family $command]]
    }
    return [dict get $::optionHelp digest]
}

# Ends a run that wrote to standard output: what is still buffered must
# reach it, or the run failed (the guard below reports it).
proc finish {status} {
    flush stdout
    exit $status
}

# Runs a mode that writes lines to standard output; a write that fails
# there ends the run with a message instead of a traceback.
proc guardOutput {script} {
    if {[catch {uplevel 1 $script} msg]} {
	puts stderr "zov: [string map {{"stdout"} {standard output}} $msg]"
	exit 1
    }
}

proc help {} {
    puts "usage: zov command ?-option value ...? ?--? ?input ?output??"
    puts "       zov --sum digest ?file ...?"
    puts "       zov --check digest ?listfile ...?"
    puts "       zov --help"
    puts ""
    puts "Runs one transformation of the Zov package over a file, in binary"
    puts "mode: input and output are file names, \"-\" or nothing meaning"
    puts "standard input and standard output."
    puts ""
    puts "--sum prints one line per file (\"-\" or none: standard input), the"
    puts "digest in lower-case hex, two spaces and the name, as sha256sum does;"
    puts "--check reads such lists (or standard input) and prints NAME: OK or"
    puts "NAME: FAILED for each line, as sha256sum -c does, exiting with 1 when"
    puts "any file failed or could not be read. digest is any digest command:"
    set line "   "
    foreach command [digestCommands] {
	if {[string length "$line $command"] > 72} {
	    puts $line
	    set line "   "
	}
	append line " " $command
    }
    puts $line
    puts ""
    puts "Commands and their options:"
    foreach command [lsort $::transformations] {
	puts [format "  %-18s %s" $command [optionsOf $command]]
    }
    puts ""
    puts "When standard error is a terminal, runs longer than a second show"
    puts "their progress there."
    puts ""
    puts "Exit status: 0 success, 1 the transformation failed or a file could"
    puts "not be read or written (message on standard error), 2 usage error or"
    puts "option refused, unknown command, unopenable file, directory as input,"
    puts "or input and output the same file."
    puts "See zov(n) for the commands in full."
    finish 0
}

# Progress on standard error: a reflected transformation on the input
# counts what the command reads and redraws one line at most five times a
# second, starting once the run has lasted a second.
namespace eval progress {
    variable read 0
    variable total 0
    variable start 0
    variable shown 0
    variable drawn 0
}
proc progress::watch {op handle args} {
    variable read
    switch -- $op {
	initialize {return {initialize finalize read}}
	finalize {done}
	read {
	    incr read [string length [lindex $args 0]]
	    tick
	    return [lindex $args 0]
	}
    }
}
proc progress::tick {} {
    variable read
    variable total
    variable start
    variable shown
    variable drawn
    set now [clock milliseconds]
    if {$now - $start < 1000 || $now - $drawn < 200} {
	return
    }
    set drawn $now
    set shown 1
    set line "zov: [format %.1f [expr {$read / 1048576.0}]] MiB read"
    if {$total > 0} {
	append line [format " (%d%%)" [expr {min(100, $read * 100 / $total)}]]
    }
    puts -nonewline stderr "\r$line\033\[K"
    flush stderr
}
proc progress::done {} {
    variable shown
    if {$shown} {
	puts -nonewline stderr "\r\033\[K"
	flush stderr
	set shown 0
    }
}
# A terminal is the only kind of standard error with a -mode option.
proc progress::attach {in inName} {
    variable total
    variable start
    if {[catch {fconfigure stderr -mode}]} {
	return
    }
    if {$inName ni {"" -} && [file isfile [literal $inName]]} {
	set total [file size [literal $inName]]
    }
    set start [clock milliseconds]
    chan push $in progress::watch
}

# ---------------------------------------------------------------------------
# Checksum lists, byte for byte as coreutils writes and reads them.

# The commands --sum and --check take: every digest and checksum.
proc digestCommands {} {
    lsort [lmap command $::transformations {
	if {[optionsOf $command] ni [dict values [dict filter $::optionHelp \
		key digest hash]]} continue
	set command
    }]
}

# The tag of the BSD-style line "TAG (name) = digest" for a digest.
proc digestTag {digest} {
    set tags {blake2b BLAKE2b blake2s BLAKE2s sha3-224 SHA3-224
	sha3-256 SHA3-256 sha3-384 SHA3-384 sha3-512 SHA3-512}
    if {[dict exists $tags $digest]} {
	return [dict get $tags $digest]
    }
    string toupper $digest
}

# A file name in a message, quoted as coreutils quotes it.
proc quoteName {name} {
    if {[regexp {^[A-Za-z0-9_./+,:=@%^-]+$} $name]} {
	return $name
    }
    if {![regexp {[\x00-\x1f\x7f]} $name]} {
	if {[string first ' $name] < 0} {
	    return '$name'
	}
	if {![regexp {[\\"$`]} $name]} {
	    return \"$name\"
	}
    }
    # Control characters go between $'...' pieces, so that the name reads
    # back in a shell and no raw control byte reaches the terminal.
    set quoted {}
    set escapes {\t \\t \n \\n \r \\r}
    foreach {- plain control} [regexp -all -inline -- \
	    {([^\x00-\x1f\x7f]*)([\x00-\x1f\x7f]*)} $name] {
	if {$plain ne ""} {
	    append quoted '[string map {' '\\''} $plain]'
	}
	if {$control ne ""} {
	    append quoted "\$'"
	    foreach c [split $control {}] {
		append quoted [expr {[dict exists $escapes $c]
			? [dict get $escapes $c] : [format \\%03o [scan $c %c]]}]
	    }
	    append quoted '
	}
    }
    return $quoted
}

# The reason of a failed open or read, capitalised as strerror gives it.
proc reason {options} {
    set code [dict get $options -errorcode]
    if {[lindex $code 0] eq "POSIX"} {
	set text [lindex $code 2]
    } else {
	set text [dict get $options -errorinfo]
	set text [lindex [split $text \n] 0]
    }
    return [string toupper [string index $text 0]][string range $text 1 end]
}

# A file name as Tcl's open and file commands take it literally: they
# would run a name that starts with "|" as a command and expand a leading
# "~" as a home directory.
proc literal {name} {
    if {[string index $name 0] in {| ~}} {
	return ./$name
    }
    return $name
}

# The digest of a named file ("-": standard input) as lower-case hex, or
# an error whose message is the reason.
proc fileDigest {digest name} {
    if {$name eq "-"} {
	fconfigure stdin -translation binary
	return [binary encode hex [$digest -in stdin]]
    }
    if {[file isdirectory [literal $name]]} {
	return -code error -errorcode {POSIX EISDIR {is a directory}} \
		"is a directory"
    }
    set f [open [literal $name] rb]
    try {
	return [binary encode hex [$digest -in $f]]
    } finally {
	close $f
    }
}

# The name as a list line carries it: with a leading backslash and
# escapes when it holds a backslash, a line feed or a carriage return.
proc escapeName {name chars} {
    if {![regexp $chars $name]} {
	return [list "" $name]
    }
    list \\ [string map {\\ \\\\ \n \\n \r \\r} $name]
}

proc sumFiles {digest names} {
    fconfigure stdout -translation lf -encoding [encoding system]
    if {[llength $names] == 0} {
	set names -
    }
    set status 0
    foreach name $names {
	if {[catch {fileDigest $digest $name} hex options]} {
	    flush stdout
	    puts stderr "zov: [quoteName $name]: [reason $options]"
	    set status 1
	    continue
	}
	lassign [escapeName $name {[\\\n\r]}] lead shown
	puts "$lead$hex  $shown"
    }
    finish $status
}

# Parses one line of a list: {name hex} or {} when it is not a checksum
# line. The variable format holds the form earlier lines used: a list may
# not mix the two-space form with the one-space form.
proc parseListLine {line tag size formatVar} {
    upvar 1 $formatVar format
    set line [string trimleft $line " \t"]
    set escaped [expr {[string index $line 0] eq "\\"}]
    if {$escaped} {
	set line [string range $line 1 end]
    }
    set hexPattern "\[0-9A-Fa-f\]{[expr {2 * $size}]}"
    if {[regexp "^[string map {( \\( ) \\) . \\. + \\+} $tag] ?\\((.*)\\)\[ \t\]*=\[ \t\]*($hexPattern)\$" \
	    $line -> name hex]} {
    } elseif {[regexp "^($hexPattern)\[ \t\](.*)\$" $line -> hex rest]} {
	# "hex  name" or "hex *name"; a list that began with the one-space
	# form "hex name" keeps to it, whatever the name starts with.
	if {$rest eq ""} {
	    return {}
	} elseif {$format eq "reversed"} {
	    set name $rest
	} elseif {[string length $rest] > 1 && [string index $rest 0] in {" " *}} {
	    set format standard
	    set name [string range $rest 1 end]
	} elseif {$format eq "standard"} {
	    return {}
	} else {
	    set format reversed
	    set name $rest
	}
    } else {
	return {}
    }
    if {$escaped} {
	# Only \\ and \n (and \r) are escapes; any other backslash is wrong.
	if {[regexp {\\[^\\nr]|\\$} [regsub -all {\\[\\nr]} $name {}]]} {
	    return {}
	}
	set name [string map {\\\\ \\ \\n \n \\r \r} $name]
    }
    list $name [string tolower $hex]
}

proc checkLists {digest lists} {
    fconfigure stdout -translation lf -encoding [encoding system]
    if {[llength $lists] == 0} {
	set lists -
    }
    set tag [digestTag $digest]
    set size [string length [$digest {}]]
    set status 0
    foreach list $lists {
	set listName [expr {$list eq "-" ? "'standard input'" : [quoteName $list]}]
	if {$list eq "-"} {
	    set f stdin
	} elseif {[catch {open [literal $list] r} f options]} {
	    puts stderr "zov: $listName: [reason $options]"
	    set status 1
	    continue
	}
	fconfigure $f -translation lf -encoding [encoding system]
	set improper 0
	set unreadable 0
	set mismatched 0
	set proper 0
	set format {}
	set readFailed 0
	while 1 {
	    # A list that opens but cannot be read (a directory) is reported
	    # like one that cannot be opened, and the next list is checked.
	    if {[catch {gets $f line} got options]} {
		flush stdout
		puts stderr "zov: $listName: [reason $options]"
		set readFailed 1
		break
	    }
	    if {$got < 0} {
		break
	    }
	    if {[string index $line end] eq "\r"} {
		set line [string range $line 0 end-1]
	    }
	    if {$line eq "" || [string index $line 0] eq "#"} {
		continue
	    }
	    set parsed [parseListLine $line $tag $size format]
	    if {$parsed eq {} || ($f eq "stdin" && [lindex $parsed 0] eq "-")} {
		# Standard input holds the list itself: "-" cannot name data.
		incr improper
		continue
	    }
	    incr proper
	    lassign $parsed name expected
	    lassign [escapeName $name {\n}] lead shown
	    if {[catch {fileDigest $digest $name} hex options]} {
		flush stdout
		puts stderr "zov: [quoteName $name]: [reason $options]"
		puts "$lead$shown: FAILED open or read"
		incr unreadable
	    } elseif {$hex eq $expected} {
		puts "$lead$shown: OK"
	    } else {
		puts "$lead$shown: FAILED"
		incr mismatched
	    }
	}
	if {$f ne "stdin"} {
	    catch {close $f}
	}
	flush stdout
	if {$readFailed} {
	    set status 1
	    continue
	}
	if {$proper == 0} {
	    puts stderr "zov: $listName: no properly formatted checksum lines found"
	    set status 1
	    continue
	}
	foreach {count one many} {
	    improper "line is improperly formatted" "lines are improperly formatted"
	    unreadable "listed file could not be read" "listed files could not be read"
	    mismatched "computed checksum did NOT match" "computed checksums did NOT match"
	} {
	    set n [set $count]
	    if {$n > 0} {
		puts stderr "zov: WARNING: $n [expr {$n == 1 ? $one : $many}]"
	    }
	}
	if {$unreadable || $mismatched} {
	    set status 1
	}
    }
    finish $status
}

if {[llength $argv] < 1} {
    usage
}
if {[lindex $argv 0] in {--help -help -h}} {
    guardOutput help
}
if {[lindex $argv 0] in {--sum --check}} {
    set argv [lassign $argv mode digest]
    if {$digest eq ""} {
	usage
    }
    if {$digest ni [digestCommands]} {
	puts stderr "zov: \"$digest\" is no digest, must be one of:\
		[join [digestCommands] {, }]"
	exit 2
    }
    if {$mode eq "--sum"} {
	guardOutput {sumFiles $digest $argv}
    }
    guardOutput {checkLists $digest $argv}
}
set argv [lassign $argv command]
if {$command ni $transformations} {
    puts stderr "zov: unknown transformation \"$command\", must be one of:\
	    [join [lsort $transformations] {, }]"
    exit 2
}
set options {}
# "-" alone is a file name (standard input or output), not an option.
while {[llength $argv] > 0 && [string match -?* [lindex $argv 0]]} {
    if {[lindex $argv 0] eq "--"} {
	set argv [lrange $argv 1 end]
	break
    }
    if {[llength $argv] < 2} {
	usage
    }
    set argv [lassign $argv word value]
    # A key and a line end are bytes: those of the word as it was typed.
    set length [string length $word]
    if {$length >= 2 && ([string equal -length $length $word -key]
	    || ($command in {base64 base32}
		&& [string equal -length $length $word -wrapchar]))} {
	set value [encoding convertto [encoding system] $value]
    }
    lappend options $word $value
}
if {[llength $argv] > 2} {
    usage
}
lassign $argv inName outName

# What messages call a stream: its file name, or the standard stream.
proc streamName {name role} {
    if {$name in {"" -}} {
	return "standard $role"
    }
    return "\"$name\""
}
proc fail {status msg} {
    puts stderr "zov: $msg"
    exit $status
}

# The file behind a name or a standard stream, as "device inode" when it is
# a regular file, else empty.
proc fileIdentity {name stream} {
    set path [expr {$name in {"" -} ? "/dev/$stream" : [literal $name]}]
    if {[catch {file stat $path st}] || $st(type) ne "file"} {
	return {}
    }
    return [list $st(dev) $st(ino)]
}

if {$inName ni {"" -} && [file isdirectory [literal $inName]]} {
    fail 2 "[streamName $inName input] is a directory"
}
# Writing into the file being read would destroy the input (opening it
# truncates it) or feed the output back in.
set inIdentity [fileIdentity $inName stdin]
if {$inIdentity ne {} && $inIdentity eq [fileIdentity $outName stdout]} {
    set named [lmap name [list $inName $outName] {
	if {$name in {"" -}} continue
	set name
    }]
    if {[llength $named] == 0} {
	fail 2 "standard input and standard output are the same file"
    }
    fail 2 "input and output are the same file: \"[lindex $named 0]\""
}
# The output file is cut to what the run wrote only once the command has
# taken its options: an option it refuses leaves the file as it was (and
# one the run created is removed).
set created 0
if {[catch {
    set in [expr {$inName in {"" -} ? "stdin" : [open [literal $inName] rb]}]
    if {$outName in {"" -}} {
	set out stdout
    } else {
	set created [expr {![file exists [literal $outName]]}]
	set out [open [literal $outName] {WRONLY CREAT}]
    }
} msg]} {
    fail 2 $msg
}
proc cutOutput {} {
    global out outName
    if {$out ne "stdout" && [fileIdentity $outName stdout] ne {}} {
	flush $out
	chan truncate $out
    }
}
fconfigure $in -translation binary
fconfigure $out -translation binary
progress::attach $in $inName

# A message names the files as the user gave them, not their channels.
proc describe {msg} {
    global in out inName outName
    return [string map [list "\"$in\"" [streamName $inName input] \
	    "\"$out\"" [streamName $outName output]] $msg]
}

set failed [catch {$command {*}$options -in $in -out $out} msg opts]
progress::done
if {$failed} {
    # Options the command refuses are usage errors, like unknown words.
    set code [dict get $opts -errorcode]
    if {[lindex $code 0] eq "ZOV" && ([lindex $code 1] in {OPTION WRONGARGS}
	    || ([lindex $code 1] eq "CHANNEL"
		&& [lindex $code 2] in {UNKNOWN NOTREADABLE NOTWRITABLE}))} {
	if {$out ne "stdout"} {
	    catch {close $out}
	    if {$created} {
		file delete -- [literal $outName]
	    }
	}
	fail 2 $msg
    }
    catch cutOutput
    fail 1 [describe $msg]
}
# Standard output too: what is still buffered must reach it, or the run
# failed.
if {[catch {
    flush $out
    cutOutput
    if {$out ne "stdout"} {
	close $out
    }
} msg]} {
    fail 1 [describe $msg]
}
exit 0
