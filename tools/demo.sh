#!/usr/bin/env bash
# The main job: make a short PAL DV clip with FFmpeg and write it into DV AVI
# files of both types with vmdv2avi, the same writers the capture program uses.
set -euo pipefail
build="$1"
out="${VELMORA_DEMO_DIR:-$(pwd)/out}"
mkdir -p "$out"
ffmpeg -v error -y \
  -f lavfi -i "testsrc2=size=720x576:rate=25:duration=4" \
  -f lavfi -i "aevalsrc=0.5*sin(2*PI*1000*t)|0.25*sin(2*PI*440*t):s=48000:c=stereo:d=5" \
  -map 0:v -map 1:a -pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le \
  -timecode 10:20:30:04 -f dv "$out/demo.dv"
echo "made $out/demo.dv ($(stat -c %s "$out/demo.dv") bytes)"
"$build/tools/vmdv2avi/vmdv2avi" --type 2 "$out/demo.dv" "$out/demo-type2.avi"
"$build/tools/vmdv2avi/vmdv2avi" --type 1 "$out/demo.dv" "$out/demo-type1.avi"
