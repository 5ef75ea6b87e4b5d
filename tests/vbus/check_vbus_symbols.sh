#!/bin/sh
# Every executable in the build tree that links libraw1394, and every peer
# library given (libiec61883, librom1394, libavc1394, FFmpeg's libavdevice,
# GStreamer's 1394 plugin), must find each libraw1394 symbol it uses in the
# test double.
#   check_vbus_symbols.sh BUILD_DIR DOUBLE.so [PEER_LIBRARY ...]
# A peer library is a path, or a soname (or the start of one: "libavdevice.so.")
# that ldconfig knows.
set -eu
build="$1"
double="$2"
shift 2
defined=$(nm -D --defined-only "$double" | awk '{print $NF}' | grep '^raw1394_' | sort -u)
missing=0

check() { # file
    for symbol in $(nm -D --undefined-only "$1" | awk '{print $NF}' | grep '^raw1394_' | sort -u); do
        if ! echo "$defined" | grep -qx "$symbol"; then
            echo "$1: $symbol is missing from the double" >&2
            missing=$((missing + 1))
        fi
    done
}

checked=0
for file in $(find "$build" -type f -perm -u+x ! -name '*.so*' 2>/dev/null); do
    readelf -d "$file" 2>/dev/null | grep -q 'NEEDED.*\[libraw1394\.so\.11\]' || continue
    checked=$((checked + 1))
    check "$file"
done

peers=0
for library in "$@"; do
    path="$library"
    if [ ! -e "$path" ]; then
        path=$(ldconfig -p | awk -v name="$library" 'index($1, name) == 1 {print $NF; exit}')
    fi
    if [ -z "$path" ] || [ ! -e "$path" ]; then
        echo "peer library $library not found (tools/setup-debian.sh installs it)" >&2
        missing=$((missing + 1))
        continue
    fi
    peers=$((peers + 1))
    check "$path"
done
echo "checked $checked programs and $peers peer libraries linked against libraw1394, $missing symbols missing"
[ "$checked" -gt 0 ] && [ "$missing" -eq 0 ]
