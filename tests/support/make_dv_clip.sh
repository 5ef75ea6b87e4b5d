#!/bin/sh
# The one recipe for the DV clips the tests, benchmarks and simulated
# camcorder tapes use: FFmpeg's moving test pattern (with noise on request),
# a 1 kHz and a 440 Hz tone as 16-bit stereo, timecode 10:20:30:04 and a
# fixed recording date, written as a raw DV stream.
#
#   make_dv_clip.sh OUTPUT pal|ntsc SECONDS [AUDIO_RATE [noisy]]
#
# SECONDS may have a fraction; AUDIO_RATE is 48000 (default), 44100 or 32000.
# DV_CLIP_TIMECODE and DV_CLIP_CREATION_TIME, when set, replace the time code
# of the first frame and the recording date and time it starts from (FFmpeg
# dates each frame from that time plus the frames before it).
set -eu
if [ $# -lt 3 ]; then
  echo "usage: make_dv_clip.sh OUTPUT pal|ntsc SECONDS [AUDIO_RATE [noisy]]" >&2
  exit 2
fi
out=$1 system=$2 seconds=$3 rate=${4:-48000} noise=${5:-}
case $system in
  pal) size=720x576 fps=25 pixels=yuv420p ;;
  ntsc) size=720x480 fps=30000/1001 pixels=yuv411p ;;
  *) echo "make_dv_clip.sh: the system is pal or ntsc, not '$system'" >&2; exit 2 ;;
esac
video="testsrc2=size=$size:rate=$fps:duration=$seconds"
if [ "$noise" = noisy ]; then
  video="$video,noise=alls=40:allf=t"
fi
# The audio runs a second longer: FFmpeg ends the stream with the shorter input.
audio_seconds=$(awk -v s="$seconds" 'BEGIN { print s + 1 }')
exec ffmpeg -nostdin -v error -y -f lavfi -i "$video" \
  -f lavfi -i "aevalsrc=0.5*sin(2*PI*1000*t)|0.25*sin(2*PI*440*t):s=$rate:c=stereo:d=$audio_seconds" \
  -map 0:v -map 1:a -pix_fmt "$pixels" -c:v dvvideo -c:a pcm_s16le \
  -timecode "${DV_CLIP_TIMECODE:-10:20:30:04}" \
  -metadata creation_time="${DV_CLIP_CREATION_TIME:-2021-03-04T05:06:07Z}" -f dv "$out"
