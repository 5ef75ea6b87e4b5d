#!/bin/sh
# Every executable in the build tree that links libraw1394 must find each
# libraw1394 symbol it uses in the test double.
#   check_vbus_symbols.sh BUILD_DIR DOUBLE.so
set -eu
build="$1"
double="$2"
defined=$(nm -D --defined-only "$double" | awk '{print $NF}' | grep '^raw1394_' | sort -u)
checked=0
missing=0
for file in $(find "$build" -type f -perm -u+x ! -name '*.so*' 2>/dev/null); do
    readelf -d "$file" 2>/dev/null | grep -q 'NEEDED.*\[libraw1394\.so\.11\]' || continue
    checked=$((checked + 1))
    for symbol in $(nm -D --undefined-only "$file" | awk '{print $NF}' | grep '^raw1394_' | sort -u); do
        if ! echo "$defined" | grep -qx "$symbol"; then
            echo "$file: $symbol is missing from the double" >&2
            missing=$((missing + 1))
        fi
    done
done
echo "checked $checked programs linked against libraw1394, $missing symbols missing"
[ "$checked" -gt 0 ] && [ "$missing" -eq 0 ]
