#!/bin/sh
# A raw DV tape of several recordings one after the other, each made by
# FFmpeg with its own video system, length, time code and recording date
# (test pattern and two tones, 48 kHz 16-bit audio):
#
#   make_scene_tape.sh OUTPUT SCENE...
#   SCENE = pal|ntsc,SECONDS,TIMECODE,CREATION_TIME
#
# e.g. pal,2,10:00:00:00,2021-03-04T05:06:07Z. FFmpeg dates each frame from
# the creation time plus the frames before it.
set -eu
if [ $# -lt 2 ]; then
  echo "usage: make_scene_tape.sh OUTPUT pal|ntsc,SECONDS,TIMECODE,CREATION_TIME..." >&2
  exit 2
fi
out=$1
shift
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
n=0
for scene in "$@"; do
  IFS=, read -r system seconds timecode created <<END
$scene
END
  case $system in
    pal) size=720x576 fps=25 pixels=yuv420p ;;
    ntsc) size=720x480 fps=30000/1001 pixels=yuv411p ;;
    *) echo "make_scene_tape.sh: the system is pal or ntsc, not '$system'" >&2; exit 2 ;;
  esac
  # The audio runs a second longer: FFmpeg ends the stream with the shorter input.
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=$size:rate=$fps:duration=$seconds" \
    -f lavfi -i "aevalsrc=0.5*sin(2*PI*1000*t)|0.25*sin(2*PI*440*t):s=48000:c=stereo:d=$((seconds + 1))" \
    -map 0:v -map 1:a -pix_fmt "$pixels" -c:v dvvideo -c:a pcm_s16le \
    -timecode "$timecode" -metadata creation_time="$created" -f dv "$scratch/scene$n.dv"
  n=$((n + 1))
done
i=0
: > "$scratch/tape.dv"
while [ $i -lt $n ]; do
  cat "$scratch/scene$i.dv" >> "$scratch/tape.dv"
  i=$((i + 1))
done
mv "$scratch/tape.dv" "$out"
