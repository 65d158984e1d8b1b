#!/bin/bash
# Quick taps one after another all count in the real player under Xvfb with a
# window manager: 10 Space taps 17 ms apart (about one a frame at 60 frames a
# second) and 10 clicks 17 ms apart; two may share a frame by timing, so at
# least 8 of each must count.
#   tests/xvfb/tap_count.sh BUILD_DIR SOURCE_DIR [OUT_DIR]
# Exits 77 (skipped) when Xvfb, openbox, xdotool or python3 is missing.
set -u
build=$(cd "${1:?build dir}" && pwd)
source=$(cd "${2:?source dir}" && pwd)
out=${3:-$build/xvfb-tap-count}
. "$(dirname "$0")/xvfb_common.sh"
xvfb_setup "$out" Xvfb openbox xwininfo xdotool python3

mkdir -p "$work/files" "$work/game"
"$build/kxtool" asm "$source/tests/xvfb/tap_count.txt" "$work/files" >/dev/null || exit 1
xvfb_cpu_game "$work/game" "$work/files" || exit 1

xvfb_start 800x600
(cd "$work/game" && SDL_AUDIODRIVER=dummy ./zarvik >"$out/player.log" 2>&1) &
pids+=($!)

id=""
for _ in $(seq 1 150); do
  id=$(xdotool search --name '^TAPS 0 0$' 2>/dev/null | head -1)
  [ -n "$id" ] && break
  sleep 0.1
done
[ -n "$id" ] || { check "the window shows no taps yet" missing present; cat "$out/checks.txt"; exit 1; }
xdotool windowactivate --sync "$id" 2>/dev/null
xdotool mousemove --window "$id" 100 60
sleep 0.5

# The counts once the title has stopped changing.
settled() {
  local last="" now
  for _ in $(seq 1 40); do
    sleep 0.1
    now=$(xdotool getwindowname "$id" 2>/dev/null)
    [ "$now" == "$last" ] && break
    last=$now
  done
  echo "$last"
}
xdotool key --delay 17 space space space space space space space space space space
set -- $(settled)
keys=$2
xdotool click --repeat 10 --delay 17 1
set -- $(settled)
clicks=$3
echo "Space taps counted: $keys of 10; clicks counted: $clicks of 10" >>"$out/checks.txt"
check "Space taps 17 ms apart counted (at least 8 of 10)" "$([ "$keys" -ge 8 ] && [ "$keys" -le 10 ] && echo yes)" yes
check "clicks 17 ms apart counted (at least 8 of 10)" "$([ "$clicks" -ge 8 ] && [ "$clicks" -le 10 ] && echo yes)" yes
cat "$out/checks.txt"
exit $fail
