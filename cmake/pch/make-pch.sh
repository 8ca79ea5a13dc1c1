#!/bin/sh
# make-pch.sh OUT DEPFILE HEADER... -- COMPILER FLAGS...
# Compiles the headers into the precompiled header OUT, its dependencies into DEPFILE. The
# compiler reads them from its input and writes to its output, from the root folder: the
# result then holds no path of this tree (the compiler records its folders and file names),
# so it is the same in every clone and the compiler cache keys the objects that use it alike.
out=$1 dep=$2
shift 2
headers=
while [ "$1" != "--" ]; do headers="$headers $1"; shift; done
shift
cd / && cat $headers | "$@" -x c++-header - -o - -MD -MF "$dep" -MT "$out" >"$out.tmp" && mv "$out.tmp" "$out"
