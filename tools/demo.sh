#!/usr/bin/env bash
# The main job: the installed capture program vmdvcap on the simulated
# camcorder, with a one-minute demo tape.
#   tools/demo.sh BUILD RUN
# BUILD is a build configured with -DCMAKE_INSTALL_PREFIX=RUN/prefix and
# installed (the programs in RUN/prefix/bin); RUN holds the tape, a home
# directory of the program's own (the user's settings stay untouched), the
# captures and the logs.
#
# With a display (DISPLAY set) the capture window opens there; the demo ends
# when the window is closed. Without one, an X server of its own runs the
# window and one capture is made by keys, as a user would: preview on,
# about five seconds of video, one still, quit. Then the files written are
# listed. Either way nothing started here is left running.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=lib/demo.sh
source "$root/tools/lib/demo.sh"

build="$(cd "$1" && pwd)"
run="$(mkdir -p "$2" && cd "$2" && pwd)"
prefix="$run/prefix"
home="$run/home"
captures="$run/captures"
logs="$run/logs"

trap demo_cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

[ -x "$prefix/bin/vmdvcap" ] || demo_fail "$prefix/bin/vmdvcap is not installed"
rm -rf "$home" "$captures" "$logs"
mkdir -p "$home" "$captures" "$logs"

demo_say "== demo tape: $run/tape.dv (one minute, PAL DV, time code 10:00:00:00, 1 kHz tone)"
demo_make_tape "$run/tape.dv" 60
demo_capture_settings "$home/.ostrell/vmdvcaprc" "$captures/take0000"

# dvcamsim plays in real time, as a camcorder does; it ends by itself only
# when this script ends.
export VELMORA_DVCAMSIM_TIMEOUT=86400
demo_start_dvcamsim "$build/vbus/dvcamsim/dvcamsim" "$run/tape.dv" "$logs" --realtime
demo_say "== simulated camcorder playing on $VELMORA_VBUS"

vmdvcap_environment=(
  HOME="$home"
  QT_QPA_PLATFORM=xcb
  LD_LIBRARY_PATH="$build/vbus/double${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
  LD_BIND_NOW=1
  VELMORA_VBUS="$VELMORA_VBUS"
)

if [ -n "${DISPLAY:-}" ]; then
  demo_say "== vmdvcap on display $DISPLAY: Settings > Preview shows the tape," \
    "Ctrl+A captures, Escape stops, Ctrl+B takes a still, Ctrl+Q quits"
  demo_say "   captures go to $captures"
  status=0
  env "${vmdvcap_environment[@]}" "$prefix/bin/vmdvcap" >"$logs/vmdvcap.log" 2>&1 || status=$?
  demo_say "== vmdvcap ended with status $status; files written:"
  demo_report "$captures"
  exit "$status"
fi

demo_start_xvfb "$logs"
demo_say "== no display: vmdvcap runs on a virtual X server ($DISPLAY), driven by keys"
demo_start vmdvcap "$logs" env "${vmdvcap_environment[@]}" "$prefix/bin/vmdvcap"
vmdvcap_pid="$demo_pid"
window="$(demo_window "$vmdvcap_pid" 60)" || {
  cat "$logs/vmdvcap.log" >&2
  demo_fail "the capture window did not appear"
}
demo_capture_by_keys "$window" "$captures" "$run/screenshot.png"
demo_keys "$window" ctrl+q
status=0
demo_wait_exit "$vmdvcap_pid" 30 || status=$?
demo_say "== vmdvcap ended with status $status; files written:"
demo_report "$captures"
demo_say "== screenshot taken while capturing: $run/screenshot.png"
exit "$status"
