#!/usr/bin/env tclsh
# mkman.tcl --
#
#	Turns the package's manuals from their Markdown sources into manual
#	pages in Tcl's own nroff format, so that both say the same thing:
#	doc/zov.md into doc/zov.n (the Tcl commands) and doc/zov.3.md into
#	doc/zov.3 (the C interface).
#
#	tclsh tools/mkman.tcl doc/zov.md ?doc/zov.n?
#	tclsh tools/mkman.tcl doc/zov.3.md doc/zov.3
#
#	Without an output file the page goes to standard output; its manual
#	section is that of the output file's extension (n without one). The
#	source uses a small part of Markdown: "# names - summary" as the
#	first heading (the names separated by commas, as the NAME line lists
#	them), "##" sections, "###" subsections, paragraphs, "- " list
#	items (an item "- term — text" becomes a tagged paragraph), fenced
#	code blocks, and **bold**, *italic* and `code` inside text. HTML
#	comments are left out.

namespace eval mkman {}

# Escapes text for nroff: backslashes, hyphens, and a leading period or
# apostrophe that would start a request.
proc mkman::escape {text} {
    set text [string map {\\ \\e - \\-} $text]
    if {[string match {[.']*} $text]} {
	set text "\\&$text"
    }
    return $text
}

# Converts the inline marks of one line of text.
proc mkman::inline {text} {
    set text [escape $text]
    regsub -all {\*\*([^*]+)\*\*} $text {\\fB\1\\fR} text
    regsub -all {\*([^*]+)\*} $text {\\fI\1\\fR} text
    regsub -all {`([^`]+)`} $text {\\fB\1\\fR} text
    return $text
}

# The titles of the manual sections the package has pages in.
set mkman::titles {n "Zov Package Commands" 3 "Zov Library Procedures"}

proc mkman::convert {lines {section n} {source doc/zov.md}} {
    variable titles
    set out {}
    lappend out ".\\\" Generated from $source by tools/mkman.tcl: edit that file instead."
    lappend out {'\"}
    lappend out ".TH zov $section 2.0 Zov \"[dict get $titles $section]\""
    lappend out {'\" Code displays, as the macros of Tcl's own pages define them.}
    lappend out {.de CS} {.RS} {.nf} {.ta .25i .5i .75i 1i} {..}
    lappend out {.de CE} {.fi} {.RE} {..}
    set section {}
    set inComment 0
    set inCode 0
    set para {}
    set item {}
    set i 0
    set n [llength $lines]

    # Emits the paragraph or list item being collected.
    set flush {
	if {$item ne {}} {
	    set text [join $item " "]
	    if {[regexp {^(.*?) — (.*)$} $text -> term desc]} {
		lappend out .TP [inline $term] [inline $desc]
	    } else {
		lappend out {.IP \(bu 3} [inline $text]
	    }
	    set item {}
	}
	if {$para ne {}} {
	    if {$section eq "SYNOPSIS"} {
		lappend out .nf {*}[lmap l $para {inline $l}] .fi .sp
	    } else {
		lappend out .PP {*}[lmap l $para {inline $l}]
	    }
	    set para {}
	}
    }

    foreach line $lines {
	if {$inComment} {
	    if {[string match *-->* $line]} {
		set inComment 0
	    }
	    continue
	}
	if {$inCode} {
	    if {[string match ```* $line]} {
		lappend out .CE
		set inCode 0
	    } else {
		lappend out [escape $line]
	    }
	    continue
	}
	if {[string match <!--* $line]} {
	    eval $flush
	    set inComment [expr {![string match *-->* $line]}]
	    continue
	}
	if {[string match ```* $line]} {
	    eval $flush
	    lappend out .PP .CS
	    set inCode 1
	    continue
	}
	if {[regexp {^# (\S.*?) - (.*)$} $line -> name summary]} {
	    lappend out {.SH NAME} "[escape $name] \\- [inline $summary]"
	    continue
	}
	if {[regexp {^(##+) (.*)$} $line -> level title]} {
	    eval $flush
	    set macro [expr {$level eq "##" ? ".SH" : ".SS"}]
	    lappend out "$macro \"[inline $title]\""
	    if {$level eq "##"} {
		set section $title
	    }
	    continue
	}
	if {[string trim $line] eq {}} {
	    eval $flush
	    continue
	}
	if {[string match {- *} $line]} {
	    eval $flush
	    lappend item [string range $line 2 end]
	    continue
	}
	if {$item ne {} && [string match {  *} $line]} {
	    lappend item [string trim $line]
	    continue
	}
	if {$item ne {}} {
	    eval $flush
	}
	lappend para [string trim $line]
    }
    eval $flush
    return [join $out \n]\n
}

if {[info exists argv0] && [file tail $argv0] eq [file tail [info script]]} {
    lassign $argv source target
    set f [open $source r]
    fconfigure $f -encoding utf-8
    set lines [split [read -nonewline $f] \n]
    close $f
    set section [string range [file extension $target] 1 end]
    if {$section eq {}} {
	set section n
    }
    set page [mkman::convert $lines $section $source]
    if {$target eq {}} {
	fconfigure stdout -encoding utf-8
	puts -nonewline $page
    } else {
	set f [open $target w]
	fconfigure $f -encoding utf-8
	puts -nonewline $f $page
	close $f
    }
}
