#!/usr/bin/env bash
# check.sh BUILD_DIR WORK_DIR --
#	Installs the package built in BUILD_DIR into a fresh prefix below
#	WORK_DIR, builds this example against the installed files only, once
#	through find_package(Zov) and once through pkg-config (each giving
#	the two stub libraries and nothing else to link), and runs its tests
#	with both builds, a call of a header function through the stub table
#	included. Also checks that the installed front end and manuals are in
#	place.
set -euo pipefail
# Under the sanitizer run only the interpreter needs the preloaded runtime;
# the build tools would report their own leaks.
preload=${LD_PRELOAD:-}
unset LD_PRELOAD
build=$(cd "$1" && pwd)
work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" >/dev/null

# The installed front end finds the installed package; the manual is there.
echo abc | LD_PRELOAD=$preload "$prefix/bin/zov" hex -mode encode | grep -qx 6162630A
test -s "$prefix/share/man/mann/zov.n"
test -s "$prefix/share/man/man3/zov.3"
# The installed package reaches its run-time libraries from where it is.
echo 'package require Zov; puts [binary encode hex [md5 abc]][string length [zip -mode compress abc]]' \
    | LD_PRELOAD=$preload TCLLIBPATH="$prefix/lib/tcltk" tclsh \
    | grep -qx 900150983cd24fb0d6963f7d28e17f7211

# With CMake's package configuration.
cmake -S "$here" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null

# With pkg-config, as a Makefile-based extension would do it.
mkdir -p "$work/pc/rot13"
export PKG_CONFIG_PATH="$(dirname "$(find "$prefix" -name zov.pc)")"
# The two stub libraries come from --libs alone; libtcl is never linked.
libs=$(pkg-config --libs zov)
for want in -lzovstub -ltclstub8.6; do
    case " $libs " in
	*" $want "*) ;;
	*) echo "pkg-config --libs zov: $libs lacks $want"; exit 1 ;;
    esac
done
case " $libs " in
    *" -ltcl8.6 "*) echo "pkg-config --libs zov: $libs links libtcl"; exit 1 ;;
esac
cc -shared -fPIC -fvisibility=hidden -DTCL_THREADS=1 \
    -Wall -Wextra -Wno-unused-parameter -Werror -Wl,--no-undefined \
    -o "$work/pc/rot13/librot13.so" "$here/rot13.c" \
    $(pkg-config --cflags zov) $libs
# Neither build depends on libtcl or on the package's library by name.
for lib in "$work/pc/rot13/librot13.so" "$work/cmake/rot13/librot13.so"; do
    if readelf -d "$lib" | grep -E 'NEEDED.*(libtcl|libzov)'; then
	echo "$lib links the interpreter or the package directly"; exit 1
    fi
done
cp "$work/cmake/rot13/pkgIndex.tcl" "$work/pc/rot13/"

tclpath="$(dirname "$(find "$prefix" -name pkgIndex.tcl | head -n1)")/.."
for variant in cmake pc; do
    echo "== example built with $variant"
    LD_PRELOAD=$preload TCLLIBPATH="$(cd "$tclpath" && pwd) $work/$variant" \
	tclsh "$here/rot13.test" -tmpdir "$work"
done
