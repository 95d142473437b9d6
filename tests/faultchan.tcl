# faultchan.tcl --
#
#	A fault-injection channel for tests: a `chan create` channel over an
#	in-memory file that fails reads, writes, seeks or close on demand,
#	accepts only part of each write when asked, and records every byte it
#	accepted. Source it after common.tcl.
#
#   faultchan::open ?-data BYTES? ?-mode MODES? ?-seekable BOOL?
#	Returns a new binary, unbuffered channel. Reads start at the front of
#	BYTES (default empty); writes overwrite at the position and extend the
#	file, as a file opened r+ does. MODES is a list of read and write
#	(default both). Without -seekable 1 the channel has no seek method
#	and behaves like a pipe.
#   faultchan::fail CH WHAT ?-after N? ?-message TEXT? ?-errorcode LIST?
#	Arms a fault: WHAT is read, write, seek or close. For read and write,
#	N more bytes (default 0) pass first: the read or write that crosses
#	the mark delivers or accepts only the bytes before it, and every call
#	after that fails. For seek, N more seeks succeed first (a tell is a
#	seek too); a failing seek leaves the position as it was. TEXT is the
#	error message (default "WHAT failed below"), LIST its error code.
#   faultchan::clear CH ?WHAT?
#	Disarms the fault WHAT, or every fault.
#   faultchan::accept CH N
#	From now on each write accepts at most N bytes (N >= 1); 0 lifts the
#	limit. Tcl sees a short write, as from a full pipe.
#   faultchan::written CH
#	Every byte the channel accepted, in the order of the writes.
#   faultchan::contents CH
#	The whole in-memory file.
#   faultchan::calls CH WHAT
#	How many times WHAT (read, write, seek, close) was called, failed
#	calls included.
#   faultchan::closed CH
#	1 once the channel's close method ran.
#
#	The state outlives the channel, so a test can look at it after close.

namespace eval faultchan {
    variable state
    array set state {}

    proc open {args} {
	array set opt {-data {} -mode {read write} -seekable 0}
	foreach {name value} $args {
	    if {![info exists opt($name)]} {
		error "faultchan::open: unknown option $name"
	    }
	    set opt($name) $value
	}
	set ch [chan create $opt(-mode) \
		[list [namespace current]::Handler $opt(-seekable)]]
	variable state
	set state($ch,data) $opt(-data)
	fconfigure $ch -translation binary -buffering none
	return $ch
    }

    proc fail {ch what args} {
	variable state
	if {$what ni {read write seek close}} {
	    error "faultchan::fail: bad fault \"$what\""
	}
	array set opt [list -after 0 -message "$what failed below" -errorcode {}]
	foreach {name value} $args {
	    if {![info exists opt($name)]} {
		error "faultchan::fail: unknown option $name"
	    }
	    set opt($name) $value
	}
	set state($ch,fail,$what) [list $opt(-after) $opt(-message) $opt(-errorcode)]
    }

    proc clear {ch {what {read write seek close}}} {
	variable state
	foreach w $what {
	    unset -nocomplain state($ch,fail,$w)
	}
    }

    proc accept {ch n} {
	variable state
	set state($ch,accept) $n
    }

    proc written {ch} {
	variable state
	return $state($ch,written)
    }

    proc contents {ch} {
	variable state
	return $state($ch,data)
    }

    proc calls {ch what} {
	variable state
	return $state($ch,calls,$what)
    }

    proc closed {ch} {
	variable state
	return $state($ch,closed)
    }

    # How many bytes (or calls) the armed fault WHAT lets through now, or
    # -1 when none is armed.
    proc Allowance {ch what} {
	variable state
	if {![info exists state($ch,fail,$what)]} {
	    return -1
	}
	return [lindex $state($ch,fail,$what) 0]
    }

    proc Spend {ch what n} {
	variable state
	lset state($ch,fail,$what) 0 [expr {[Allowance $ch $what] - $n}]
    }

    proc Raise {ch what} {
	variable state
	lassign $state($ch,fail,$what) -> message code
	if {$code ne {}} {
	    return -code error -errorcode $code $message
	}
	return -code error $message
    }

    # The driver: one procedure for every method of `chan create`.
    proc Handler {seekable method ch args} {
	variable state
	if {$method ne "initialize"} {
	    incr state($ch,calls,$method)
	}
	switch -- $method {
	    initialize {
		foreach key [array names state $ch,*] {
		    unset state($key)
		}
		array set state [list $ch,data {} $ch,pos 0 $ch,written {} \
			$ch,accept 0 $ch,closed 0 $ch,calls,read 0 \
			$ch,calls,write 0 $ch,calls,seek 0 $ch,calls,close 0]
		set methods {initialize finalize watch read write}
		if {$seekable} {
		    lappend methods seek
		}
		return $methods
	    }
	    finalize {
		incr state($ch,calls,close)
		set state($ch,closed) 1
		if {[Allowance $ch close] == 0} {
		    Raise $ch close
		}
		return
	    }
	    watch {
		return
	    }
	    read {
		set n [lindex $args 0]
		set allowed [Allowance $ch read]
		if {$allowed == 0} {
		    Raise $ch read
		}
		if {$allowed > 0 && $n > $allowed} {
		    set n $allowed
		}
		set pos $state($ch,pos)
		set bytes [string range $state($ch,data) $pos [expr {$pos + $n - 1}]]
		incr state($ch,pos) [string length $bytes]
		if {$allowed > 0} {
		    Spend $ch read [string length $bytes]
		}
		return $bytes
	    }
	    write {
		set bytes [lindex $args 0]
		set allowed [Allowance $ch write]
		if {$allowed == 0} {
		    Raise $ch write
		}
		set n [string length $bytes]
		if {$state($ch,accept) > 0 && $n > $state($ch,accept)} {
		    set n $state($ch,accept)
		}
		if {$allowed > 0 && $n > $allowed} {
		    set n $allowed
		}
		set bytes [string range $bytes 0 $n-1]
		set pos $state($ch,pos)
		set data $state($ch,data)
		set length [string length $data]
		if {$pos > $length} {
		    append data [string repeat \0 [expr {$pos - $length}]]
		}
		set state($ch,data) [string range $data 0 [expr {$pos - 1}]]$bytes[string range $data [expr {$pos + $n}] end]
		incr state($ch,pos) $n
		append state($ch,written) $bytes
		if {$allowed > 0} {
		    Spend $ch write $n
		}
		return $n
	    }
	    seek {
		lassign $args offset base
		set allowed [Allowance $ch seek]
		if {$allowed == 0} {
		    Raise $ch seek
		}
		switch -- $base {
		    start   {set pos $offset}
		    current {set pos [expr {$state($ch,pos) + $offset}]}
		    end     {set pos [expr {[string length $state($ch,data)] + $offset}]}
		}
		if {$pos < 0} {
		    return -code error -errorcode {POSIX EINVAL} "invalid argument"
		}
		if {$allowed > 0} {
		    Spend $ch seek 1
		}
		set state($ch,pos) $pos
		return $pos
	    }
	}
    }
}
