#!/bin/sh
# A raw DV tape of several recordings one after the other, each a clip of
# the one recipe (make_dv_clip.sh) with its own video system, length, time
# code and recording date:
#
#   make_scene_tape.sh OUTPUT SCENE...
#   SCENE = pal|ntsc,SECONDS,TIMECODE,CREATION_TIME
#
# e.g. pal,2,10:00:00:00,2021-03-04T05:06:07Z.
set -eu
if [ $# -lt 2 ]; then
  echo "usage: make_scene_tape.sh OUTPUT pal|ntsc,SECONDS,TIMECODE,CREATION_TIME..." >&2
  exit 2
fi
here=$(dirname "$0")
out=$1
shift
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
: > "$scratch/tape.dv"
for scene in "$@"; do
  IFS=, read -r system seconds timecode created <<END
$scene
END
  DV_CLIP_TIMECODE=$timecode DV_CLIP_CREATION_TIME=$created \
    "$here/make_dv_clip.sh" "$scratch/scene.dv" "$system" "$seconds"
  cat "$scratch/scene.dv" >> "$scratch/tape.dv"
done
mv "$scratch/tape.dv" "$out"
