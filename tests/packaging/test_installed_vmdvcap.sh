#!/usr/bin/env bash
# The installed capture program on the simulated camcorder, under a virtual
# X server, driven only by keys as a user would drive it:
#   - English: Settings > Preview, Ctrl+A, about five seconds, Escape,
#     Ctrl+B, Ctrl+Q. The video files hold a contiguous run of the tape's
#     frames and FFmpeg reads each without error; a still is written; the
#     settings file names the next free take after Quit; the caption while
#     capturing is the capture caption; F1 opens the installed help viewer
#     on the window's page; the exit status is 0 and the viewer ends too.
#   - German (LANGUAGE=2): the same through the German menus' keys, and the
#     caption while capturing is the German one.
#   - A tape wound to its end at the start: the window stays; Rewind, Play
#     and Preview by keys, a name typed into the name field and Return, then
#     Ctrl+A captures under that name.
#   - Two camcorders: the second chosen in the Source menu by keys, Play
#     (Ctrl+P), Preview, Ctrl+A: the files hold a run of the second
#     camcorder's tape, the first hears no command (with several devices and
#     no choice yet, no Play goes out at the start), and the settings keep
#     the choice by GUID.
#   - Without a camcorder: the warning shows once; Return on it, then
#     Ctrl+Q, end the program with status 0.
# The build is installed with DESTDIR into a scratch directory and run
# from there: the programs find their data and the help viewer from their
# own location. With BUILD "-" the installation on this machine is run as
# it is (the Debian package in CI: /usr/bin, /usr/share/velmora).
#
# Usage: test_installed_vmdvcap.sh BUILD SOURCE PROGRAMDIR DATADIR DVCAMSIM DOUBLEDIR CATALOGUE_TS
set -euo pipefail
build="$1" source_dir="$2" programdir="${3%/}" datadir="${4%/}" dvcamsim="$5" doubledir="$6"
catalogue_ts="$7"
# shellcheck source=../../tools/lib/demo.sh
source "$source_dir/tools/lib/demo.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/velmora-installed.XXXXXX")"
finish() {
  local status=$?
  demo_cleanup || true
  if [ "$status" -ne 0 ] || [ "$failures" -ne 0 ]; then
    for log in "$work"/*/vmdvcap.log "$work"/*/dvcamsim.log; do
      [ -f "$log" ] && { echo "--- $log"; tail -n 40 "$log"; }
    done
  fi
  rm -rf "$work"
  exit "$status"
}
failures=0
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

passed=0
check() { # description command...
  local description="$1"; shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failures=$((failures + 1))
    echo "FAILED: $description"
  fi
}

# The translation of SOURCE in CONTEXT in the catalogue's source file.
translation() { # context source
  awk -v context="$1" -v wanted="$2" '
    function unescape(t) {
      gsub(/&lt;/, "<", t); gsub(/&gt;/, ">", t); gsub(/&quot;/, "\"", t)
      gsub(/&apos;/, "'\''", t); gsub(/&amp;/, "\\&", t); return t
    }
    /<name>/ { name = $0; gsub(/.*<name>|<\/name>.*/, "", name); next }
    /<source>/ { text = $0; gsub(/.*<source>|<\/source>.*/, "", text)
                 found = (name == context && unescape(text) == wanted); next }
    found && /<translation/ { text = $0; sub(/.*<translation[^>]*>/, "", text)
                              sub(/<\/translation>.*/, "", text); print unescape(text); exit }
  ' "$catalogue_ts"
}
# The key of a menu text's mnemonic ("&Einstellungen" -> e).
mnemonic() { local text="${1#*&}"; text="${text:0:1}"; printf '%s\n' "${text,,}"; }

root=""
if [ "$build" != - ]; then
  root="$work/stage"
  DESTDIR="$root" cmake --install "$build" >"$work/install.log"
fi
vmdvcap="$root$programdir/vmdvcap"
[ -x "$vmdvcap" ] || { echo "no program $vmdvcap"; exit 1; }
echo "== $vmdvcap"
mkdir -p "$work/lib"
cp -L "$doubledir"/libraw1394.so.11 "$work/lib/"

tape="$work/tape.dv"
demo_make_tape "$tape" 60
ffmpeg -v error -i "$tape" -map 0:v -c copy -f framemd5 - | grep -v '^#' | awk -F', *' '{ print $NF }' \
  >"$work/tape.md5"

demo_start_xvfb "$work"

# In a sanitizer build: the strict string checks stop in libxcb, which hands
# strndup buffers without a terminator, so they are off for the program; the
# leaks of the display's system libraries are suppressed as in every test.
launch_vmdvcap() { # dir, then environment settings
  local dir="$1"; shift
  demo_start vmdvcap "$dir" \
    env "$@" QT_QPA_PLATFORM=xcb LD_LIBRARY_PATH="$work/lib" LD_BIND_NOW=1 \
    ASAN_OPTIONS="${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}strict_string_checks=0" \
    LSAN_OPTIONS="suppressions=$source_dir/tests/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}" \
    "$vmdvcap"
}
# Once in a while, with other tests running beside this one, the program
# found the virtual X server refusing its connection at start and ended
# ("could not connect to display"), while the server answered before and
# after. That is no fault of the program: wait until the server answers
# and start it once more, saying so.
start_vmdvcap() { # dir, then environment settings
  launch_vmdvcap "$@"
  local dir="$1"
  demo_wait_for 5 eval '! demo_alive '"$demo_pid" || return 0
  grep -q 'could not connect to display' "$dir/vmdvcap.log" 2>/dev/null || return 0
  echo "  note: the X server refused the program's connection; starting it again"
  cp "$dir/vmdvcap.log" "$dir/vmdvcap.refused.log"
  demo_wait_for 10 xdotool getdisplaygeometry >/dev/null 2>&1 || true
  launch_vmdvcap "$@"
}

# The frames of the video files, in the order the files were numbered, are
# one unbroken run of the tape's frames.
contiguous_run_of_tape() { # captures [frame hashes of the tape]
  local file tape_md5="${2:-$work/tape.md5}"
  : >"$1.md5"
  for file in "$1"/*.avi; do
    ffmpeg -v error -i "$file" -map 0:v -c copy -f framemd5 - | grep -v '^#' |
      awk -F', *' '{ print $NF }' >>"$1.md5"
  done
  local count first start
  count="$(wc -l <"$1.md5")"
  [ "$count" -ge 25 ] || { echo "only $count frames captured"; return 1; }
  first="$(head -n 1 "$1.md5")"
  start="$(grep -n -m 1 -x -F "$first" "$tape_md5" | cut -d: -f1)"
  [ -n "$start" ] || { echo "the first captured frame is not on the tape"; return 1; }
  sed -n "${start},$((start + count - 1))p" "$tape_md5" | cmp -s - "$1.md5" ||
    { echo "$count frames from tape frame $start on are not the tape's run"; return 1; }
  echo "  $count frames from tape frame $start on, in $(ls "$1"/*.avi | wc -l) file(s)"
}

every_file_reads_cleanly() { # captures
  local file errors
  for file in "$1"/*.avi; do
    errors="$(ffmpeg -v error -i "$file" -f null - 2>&1)" || { echo "$file: $errors"; return 1; }
    [ -z "$errors" ] || { echo "$file: $errors"; return 1; }
  done
}

one_still_written() { # captures
  local stills=("$1"/*.bmp)
  [ -f "${stills[0]}" ] && [ "${#stills[@]}" -eq 1 ] || { echo "stills: ${stills[*]}"; return 1; }
  [ "$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "${stills[0]}")" = bmp ]
}

# After Quit the settings name the take after the last file written.
settings_name_next_take() { # home captures
  local saved last number
  saved="$(grep -i '^SAVEPATH=' "$1/.ostrell/vmdvcaprc" | head -n 1 | cut -d= -f2-)"
  saved="${saved//\$\$/\$}"
  last="$(ls "$2" | sed -n 's/^take\([0-9]\{4\}\)\..*/\1/p' | sort | tail -n 1)"
  number="$(printf '%04d' $((10#$last + 1)))"
  [ "$saved" = "$2/take$number" ] || { echo "SAVEPATH=$saved, expected $2/take$number"; return 1; }
}

window_shows() { demo_window_named "$1" 60 >/dev/null; }

equals() { [ "$1" = "$2" ] || { echo "'$1' is not '$2'"; return 1; }; }

capture_run() { # name language settings-key preview-key caption [help page]
  local name="$1" language="$2" settings_key="$3" preview_key="$4" caption="$5" help_page="${6:-}"
  local dir="$work/$name"
  mkdir -p "$dir/home" "$dir/captures"
  demo_capture_settings "$dir/home/.ostrell/vmdvcaprc" "$dir/captures/take0000" "$language"
  # The camcorder plays in real time, as a real one does. Paced by the reader
  # instead, the tape ran as fast as the program took it, and a fast build
  # reached its end before the still was asked for (no frame came after).
  demo_start_dvcamsim "$dvcamsim" "$tape" "$dir" --realtime
  start_vmdvcap "$dir" HOME="$dir/home"
  local pid="$demo_pid" window
  window="$(demo_window "$pid" 90)" || { echo "FAILED: $name: no window"; failures=$((failures + 1)); return; }
  demo_capture_caption=""
  if demo_capture_by_keys "$window" "$dir/captures" "$dir/capturing.png" "$settings_key" "$preview_key"; then
    passed=$((passed + 1))
  else
    failures=$((failures + 1))
    echo "FAILED: $name: capture by keys"
  fi
  local help_title=""
  if [ -n "$help_page" ]; then
    # F1 opens the help viewer from the installation on the window's page.
    help_title="$(sed -n 's:.*<title>\(.*\)</title>.*:\1:p' "$root$datadir/$help_page" | head -n 1)"
    [ -n "$help_title" ] || { echo "FAILED: no title in $root$datadir/$help_page"; failures=$((failures + 1)); }
    demo_keys "$window" F1
    check "$name: F1 shows the help page '$help_title'" window_shows "$help_title"
  fi
  demo_keys "$window" ctrl+q
  local status=0
  demo_wait_exit "$pid" 60 || status=$?
  check "$name: exit status after Quit while previewing" equals "$status" 0
  [ -z "$help_title" ] || check "$name: the help viewer ends with the program" \
    demo_wait_for 10 eval '[ "$(demo_count_windows "$help_title")" -eq 0 ]'
  check "$name: caption while capturing" equals "$demo_capture_caption" "$caption"
  check "$name: frames are a contiguous run of the tape" contiguous_run_of_tape "$dir/captures"
  check "$name: FFmpeg reads every file without error" every_file_reads_cleanly "$dir/captures"
  check "$name: one still" one_still_written "$dir/captures"
  check "$name: settings hold the next free name" settings_name_next_take "$dir/home" "$dir/captures"
  demo_stop_dvcamsim
}

english_caption="Ostrell Capture - klick on stop or on the videoframe to stop capturing"
echo "== English ($SECONDS s)"
capture_run english 1 s p "$english_caption" doc/english/vm_enoverview_of_the_capture_window.htm

echo "== German ($SECONDS s)"
german_settings="$(translation t_cap_window '&Settings')"
german_preview="$(translation t_cap_window '&Preview')"
german_caption="$(translation t_cap_window "$english_caption")"
check "German menu texts in the catalogue" test -n "$german_settings" -a -n "$german_preview" -a -n "$german_caption"
check "German caption differs from the English one" test "$german_caption" != "$english_caption"
echo "  menus: $german_settings > $german_preview"
capture_run german 2 "$(mnemonic "$german_settings")" "$(mnemonic "$german_preview")" "$german_caption"

echo "== tape at its end at the start, a typed name ($SECONDS s)"
# No DV data at the start: the window stays. Rewind and Play on the
# transport bar (Ctrl+R, Ctrl+P), then Preview; a name typed into the name
# field and Return, then Ctrl+A captures under that name.
dir="$work/atend"
mkdir -p "$dir/home" "$dir/captures"
demo_capture_settings "$dir/home/.ostrell/vmdvcaprc" "$dir/captures/take0000" 1
demo_start_dvcamsim "$dvcamsim" "$tape" "$dir" --realtime --at-end
start_vmdvcap "$dir" HOME="$dir/home"
pid="$demo_pid"
if window="$(demo_window "$pid" 90)"; then
  sleep 3
  check "at the end of the tape: the program still runs" demo_alive "$pid"
  check "at the end of the tape: no file" test -z "$(ls "$dir/captures")"
  demo_keys "$window" ctrl+r
  sleep 1
  demo_keys "$window" ctrl+p alt+s p
  sleep 2
  # The name field is the last of the file tool bar, above the capture and
  # settings tool bars and the status bar at the window's bottom edge.
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool mousemove --window "$window" $((WIDTH - 40)) $((HEIGHT - 64)) click 1
  sleep 0.5
  demo_keys "$window" End $(printf 'BackSpace %.0s' $(seq 12))
  xdotool type --delay 50 "typed"
  demo_keys "$window" Return ctrl+a
  if demo_wait_for 15 test -s "$dir/captures/typed0000.avi"; then
    sleep 3
    demo_screenshot "$dir/capturing.png"
    demo_keys "$window" Escape
    demo_settle "$dir/captures/typed0000.avi" 20 || true
    check "typed name: frames are a contiguous run of the tape" contiguous_run_of_tape "$dir/captures"
    check "typed name: FFmpeg reads the file without error" every_file_reads_cleanly "$dir/captures"
  else
    demo_screenshot "$dir/nocapture.png"
    check "Ctrl+A after a typed name and Return captures to typed0000.avi" false
    ls "$dir/captures"
  fi
  demo_keys "$window" ctrl+q
else
  check "at the end of the tape: the window" false
fi
status=0
demo_wait_exit "$pid" 60 || status=$?
check "at the end of the tape: exit status after Quit" equals "$status" 0
demo_stop_dvcamsim

echo "== two camcorders, the second chosen by keys ($SECONDS s)"
dir="$work/two"
mkdir -p "$dir/home" "$dir/captures"
demo_capture_settings "$dir/home/.ostrell/vmdvcaprc" "$dir/captures/take0000" 1
# The second tape: the same moving pattern in other colours, so that no
# frame of it is a frame of the first.
second_tape="$work/second.dv"
ffmpeg -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25:duration=20,hue=h=120" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=21" -map 0:v -map 1:a \
  -pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -ac 2 -f dv "$second_tape"
ffmpeg -v error -i "$second_tape" -map 0:v -c copy -f framemd5 - | grep -v '^#' |
  awk -F', *' '{ print $NF }' >"$work/second.md5"
demo_start_dvcamsim "$dvcamsim" "$tape" "$dir" --realtime \
  --camcorder "tape=$second_tape,log=$dir/second.log"
start_vmdvcap "$dir" HOME="$dir/home"
pid="$demo_pid"
if window="$(demo_window "$pid" 90)"; then
  sleep 3
  # Automatic, then the first camcorder, then the second.
  demo_keys "$window" alt+o Down Down Return
  sleep 1
  demo_keys "$window" ctrl+p alt+s p
  sleep 2
  demo_keys "$window" ctrl+a
  if demo_wait_for 15 test -s "$dir/captures/take0000.avi"; then
    sleep 3
    demo_keys "$window" Escape
    demo_settle "$dir/captures/take0000.avi" 20 || true
    check "second camcorder: frames are a run of its tape" \
      contiguous_run_of_tape "$dir/captures" "$work/second.md5"
    check "second camcorder: FFmpeg reads the file without error" every_file_reads_cleanly "$dir/captures"
  else
    demo_screenshot "$dir/nocapture.png"
    check "Ctrl+A after choosing the second camcorder captures" false
  fi
  check "second camcorder: it heard Play" grep -q 'avc ' "$dir/second.log"
  check "first camcorder: no command at all" \
    equals "$(grep -c 'avc ' "$dir/dvcamsim.log" || true)" 0
  demo_keys "$window" ctrl+q
else
  check "two camcorders: the window" false
fi
status=0
demo_wait_exit "$pid" 60 || status=$?
check "two camcorders: exit status after Quit" equals "$status" 0
check "two camcorders: the choice kept by GUID" \
  grep -q '^IEEE1394GUID=0A4F570000D50002$' "$dir/home/.ostrell/vmdvcaprc"
demo_stop_dvcamsim

echo "== no camcorder ($SECONDS s)"
dir="$work/nodevice"
mkdir -p "$dir/home"
start_vmdvcap "$dir" -u VELMORA_VBUS HOME="$dir/home"
pid="$demo_pid"
warning_title="Ostrell Capture: FATAL ERROR"
if box="$(demo_window_named "$warning_title" 90)"; then
  check "one warning" equals "$(demo_count_windows "$warning_title")" 1
  demo_screenshot "$dir/warning.png"
  demo_keys "$box" Return
  sleep 2
  check "no further warning" equals "$(demo_count_windows "$warning_title")" 0
  window="$(demo_window "$pid" 30 || true)"
  check "the window after the warning" test -n "$window"
  [ -z "$window" ] || demo_keys "$window" ctrl+q
else
  check "the no-device warning" false
fi
status=0
demo_wait_exit "$pid" 60 || status=$?
check "no camcorder: exit status after Quit" equals "$status" 0

echo "== done ($SECONDS s)"
echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
