# Shell functions that run the installed capture program against the
# simulated camcorder, the way a user would: a demo tape made with FFmpeg,
# dvcamsim playing it on the virtual bus, an X server when there is none,
# keys typed with xdotool, screenshots, and the files looked at with FFmpeg.
# Used by `tools/velmora run` and by the tests of the installed program.
#
# Source it from bash with `set -euo pipefail`. Every process started here
# is recorded and ended by demo_cleanup: call it from an EXIT trap and turn
# INT and TERM into an exit:
#   trap demo_cleanup EXIT
#   trap 'exit 130' INT
#   trap 'exit 143' TERM

demo_pids=()

demo_say() { printf '%s\n' "$*"; }
demo_fail() {
  printf 'error: %s\n' "$*" >&2
  return 1
}

# demo_make_tape FILE SECONDS
# A PAL DV tape: moving test picture with the time code burnt in, the same
# time code in the DV subcode, and a 1 kHz tone on both channels. Reuses a
# tape made before by the same recipe.
demo_make_tape() {
  local file="$1" seconds="$2"
  local recipe="tape v1 PAL ${seconds}s 10:00:00:00"
  if [ -s "$file" ] && [ "$(cat "$file.recipe" 2>/dev/null)" = "$recipe" ]; then
    return 0
  fi
  local picture="testsrc2=size=720x576:rate=25:duration=${seconds}"
  picture+=",drawtext=timecode='10\\:00\\:00\\:00':rate=25:fontsize=40:fontcolor=white"
  picture+=":box=1:boxcolor=black@0.6:x=(w-tw)/2:y=h-th-40"
  # The tone runs a second longer: FFmpeg ends with the shorter stream.
  ffmpeg -v error -y -f lavfi -i "$picture" \
    -f lavfi -i "sine=frequency=1000:sample_rate=48000:duration=$((seconds + 1))" \
    -map 0:v -map 1:a -pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -ac 2 \
    -timecode 10:00:00:00 -f dv "$file.part"
  mv "$file.part" "$file"
  printf '%s\n' "$recipe" >"$file.recipe"
}

# demo_wait_for SECONDS COMMAND...: polls COMMAND until it succeeds.
demo_wait_for() {
  local limit=$(($1 * 10)); shift
  local i
  for ((i = 0; i < limit; i++)); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# demo_alive PID: PID runs (a process that has ended but is not yet reaped
# does not count).
demo_alive() {
  local stat
  stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
  stat="${stat##*) }"
  [ -n "$stat" ] && [ "${stat%% *}" != Z ]
}

# demo_start_xvfb DIR: starts Xvfb on the first free display and exports
# DISPLAY for it.
demo_start_xvfb() {
  local dir="$1"
  : >"$dir/xvfb.display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$dir/xvfb.display" \
    >"$dir/xvfb.log" 2>&1 &
  demo_pids+=($!)
  local pid=$!
  demo_wait_for 20 test -s "$dir/xvfb.display" || {
    cat "$dir/xvfb.log" >&2
    demo_fail "Xvfb did not start"
    return 1
  }
  demo_alive "$pid" || demo_fail "Xvfb ended at start"
  export DISPLAY=":$(tr -d '\n' <"$dir/xvfb.display")"
}

# demo_start_dvcamsim DVCAMSIM TAPE DIR [OPTION...]: starts the simulated
# camcorder on a socket in DIR and exports VELMORA_VBUS for it. Its standard
# input is a pipe held by this shell: when the shell ends, so does dvcamsim.
demo_start_dvcamsim() {
  local program="$1" tape="$2" dir="$3"; shift 3
  local socket="$dir/bus.sock"
  rm -f "$socket" "$dir/dvcamsim.in" "$dir/dvcamsim.out"
  mkfifo "$dir/dvcamsim.in"
  "$program" --socket "$socket" --tape "$tape" --log "$dir/dvcamsim.log" "$@" \
    <"$dir/dvcamsim.in" >"$dir/dvcamsim.out" 2>"$dir/dvcamsim.err" &
  demo_dvcamsim_pid=$!
  demo_pids+=("$demo_dvcamsim_pid")
  exec {demo_dvcamsim_in}>"$dir/dvcamsim.in"
  demo_wait_for 20 grep -q '^ready' "$dir/dvcamsim.out" || {
    cat "$dir/dvcamsim.err" >&2
    demo_fail "dvcamsim did not start"
    return 1
  }
  export VELMORA_VBUS="$socket"
}

# demo_stop_dvcamsim: ends the simulated camcorder started last (closing its
# standard input ends it) and waits for it.
demo_stop_dvcamsim() {
  if [ -n "${demo_dvcamsim_in:-}" ]; then
    exec {demo_dvcamsim_in}>&-
    demo_dvcamsim_in=""
  fi
  if [ -n "${demo_dvcamsim_pid:-}" ]; then
    demo_wait_exit "$demo_dvcamsim_pid" 10 || true
    demo_dvcamsim_pid=""
  fi
}

# demo_start NAME DIR COMMAND...: starts COMMAND in the background with its
# output in DIR/NAME.log; sets demo_pid.
demo_start() {
  local name="$1" dir="$2"; shift 2
  "$@" >"$dir/$name.log" 2>&1 </dev/null &
  demo_pid=$!
  demo_pids+=("$demo_pid")
}

# demo_window PID [SECONDS]: prints the id of a visible window of PID once
# there is one.
demo_window() {
  local pid="$1" seconds="${2:-60}" id=""
  local i
  for ((i = 0; i < seconds * 5; i++)); do
    demo_alive "$pid" || return 1
    id="$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1 || true)"
    if [ -n "$id" ]; then
      printf '%s\n' "$id"
      return 0
    fi
    sleep 0.2
  done
  return 1
}

# demo_window_named NAME [SECONDS]: prints the id of a visible window whose
# title is NAME.
demo_window_named() {
  local name seconds="${2:-60}" id=""
  name="$(demo_regex "$1")"
  local i
  for ((i = 0; i < seconds * 5; i++)); do
    id="$(xdotool search --onlyvisible --name "^$name\$" 2>/dev/null | head -n 1 || true)"
    if [ -n "$id" ]; then
      printf '%s\n' "$id"
      return 0
    fi
    sleep 0.2
  done
  return 1
}

# demo_count_windows NAME: how many visible windows carry the title NAME.
demo_count_windows() {
  xdotool search --onlyvisible --name "^$(demo_regex "$1")\$" 2>/dev/null | wc -l
}

# demo_regex TEXT: TEXT as a regular expression that matches just TEXT.
demo_regex() { printf '%s\n' "$1" | sed 's/[][\.*^$()+?{}|]/\\&/g'; }

# demo_keys WINDOW KEY...: gives WINDOW the keyboard focus and types the
# keys one after the other, as a user would (there is no window manager to
# activate windows: the focus is set directly).
demo_keys() {
  local window="$1"; shift
  xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
  local key
  for key in "$@"; do
    xdotool key --clearmodifiers "$key"
    sleep 0.4
  done
}

# demo_screenshot FILE: the whole screen as a PNG.
demo_screenshot() {
  xwd -root -silent -display "$DISPLAY" | convert xwd:- "$1"
}

# demo_wait_exit PID SECONDS: waits for PID to end and returns its exit
# status; a process still running after SECONDS is killed and 124 returned.
demo_wait_exit() {
  local pid="$1" seconds="$2"
  if ! demo_wait_for "$seconds" eval '! demo_alive '"$pid"; then
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    return 124
  fi
  local status=0
  wait "$pid" || status=$?
  return "$status"
}

# demo_newest DIR GLOB: the newest file matching GLOB in DIR, if any.
demo_newest() {
  local dir="$1" glob="$2"
  ls -t "$dir"/$glob 2>/dev/null | head -n 1 || true
}

# demo_frames FILE: the number of video frames FFmpeg reads from FILE.
demo_frames() {
  ffprobe -v error -count_frames -select_streams v:0 \
    -show_entries stream=nb_read_frames -of csv=p=0 "$1"
}

# demo_capture_settings FILE SAVEPATH [LANGUAGE]: a settings file for the
# capture program with the name of the next take and the language (1
# English, 2 German).
demo_capture_settings() {
  local file="$1" savepath="$2" language="${3:-1}"
  mkdir -p "$(dirname "$file")"
  printf '[DVCapture]\nSAVEPATH=%s\nLANGUAGE=%s\n' "${savepath//\$/\$\$}" "$language" >"$file"
}

# demo_size FILE: the size of FILE in bytes, 0 when there is none.
demo_size() { stat -c %s "$1" 2>/dev/null || echo 0; }

# demo_settle FILE SECONDS: waits until FILE has stopped growing for a
# second (at most SECONDS).
demo_settle() {
  local file="$1" seconds="$2" before after i
  for ((i = 0; i < seconds; i++)); do
    before="$(demo_size "$file")"
    sleep 1
    after="$(demo_size "$file")"
    [ "$before" != "$after" ] || return 0
  done
  return 1
}

# demo_capture_by_keys WINDOW CAPTURES SHOT [SETTINGS_KEY PREVIEW_KEY]
# One capture as a user makes it with the keyboard: the Settings menu
# (Alt+SETTINGS_KEY) and its Preview entry (PREVIEW_KEY) switch the preview
# on; Ctrl+A captures video for about five seconds (SHOT is taken of the
# screen meanwhile); Escape stops it; Ctrl+B takes one still. The program
# is left previewing. The keys default to the English menus' "s" and "p".
# The window's caption while capturing is left in demo_capture_caption.
demo_capture_by_keys() {
  local window="$1" captures="$2" shot="$3" settings="${4:-s}" preview="${5:-p}"
  demo_keys "$window" "alt+$settings" "$preview"
  # The preview needs a moment to start the stream before it takes commands;
  # a key pressed too early is ignored, and a user would press it again.
  sleep 2
  local video="" attempt
  for attempt in 1 2 3 4; do
    demo_keys "$window" ctrl+a
    if demo_wait_for 5 eval 'video="$(demo_newest "$captures" "*.avi")"; [ -n "$video" ]'; then
      break
    fi
  done
  [ -n "$video" ] || { demo_fail "no video file appeared after Ctrl+A"; return 1; }
  sleep 2.5
  demo_screenshot "$shot"
  demo_capture_caption="$(xdotool getwindowname "$window" 2>/dev/null || true)"
  sleep 2.5
  demo_keys "$window" Escape
  demo_settle "$video" 20 || { demo_fail "the capture did not stop after Escape"; return 1; }
  for attempt in 1 2 3 4; do
    demo_keys "$window" ctrl+b
    if demo_wait_for 5 eval '[ -n "$(demo_newest "$captures" "*.bmp")" ]'; then
      break
    fi
  done
  [ -n "$(demo_newest "$captures" "*.bmp")" ] || { demo_fail "no still appeared after Ctrl+B"; return 1; }
  demo_settle "$(demo_newest "$captures" "*.bmp")" 10 || true
}

# demo_report CAPTURES: every file written there, with the frames FFmpeg
# reads from each video file and the size of each still.
demo_report() {
  local captures="$1" file
  for file in "$captures"/*; do
    [ -f "$file" ] || continue
    case "$file" in
      *.avi) demo_say "  $file: $(demo_frames "$file") frames, $(demo_size "$file") bytes" ;;
      *.bmp)
        demo_say "  $file: still, $(ffprobe -v error -show_entries stream=width,height \
          -of csv=p=0:s=x "$file") pixels, $(demo_size "$file") bytes" ;;
      *) demo_say "  $file" ;;
    esac
  done
}

# demo_cleanup: ends every process started here that still runs, the last
# started first (TERM, then KILL after a few seconds), and reaps it.
demo_cleanup() {
  local status=$?
  local i pid
  if [ -n "${demo_dvcamsim_in:-}" ]; then
    exec {demo_dvcamsim_in}>&- 2>/dev/null || true
    demo_dvcamsim_in=""
  fi
  demo_dvcamsim_pid=""
  for ((i = ${#demo_pids[@]} - 1; i >= 0; i--)); do
    pid="${demo_pids[i]}"
    if demo_alive "$pid"; then
      kill -TERM "$pid" 2>/dev/null || true
      demo_wait_for 5 eval '! demo_alive '"$pid" || kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
  done
  demo_pids=()
  return "$status"
}
