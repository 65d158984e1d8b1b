#!/bin/bash
# Clicks and key taps with no time between press and release (xdotool's
# default click, a key with --delay 0; what a touchpad tap delivers) turn the
# pages of a message window in the real player under Xvfb:
#   tests/xvfb/instant_input.sh BUILD_DIR SOURCE_DIR [OUT_DIR]
# Exits 77 (skipped) when Xvfb, openbox, xdotool, ImageMagick or python3 is missing.
set -u
build=$(cd "${1:?build dir}" && pwd)
source=$(cd "${2:?source dir}" && pwd)
out=${3:-$build/xvfb-instant-input}
. "$(dirname "$0")/xvfb_common.sh"
xvfb_setup "$out" Xvfb openbox xwininfo xdotool convert python3

mkdir -p "$work/files/cg" "$work/game"
convert -size 320x240 xc:'#203060' BMP3:"$work/files/cg/bg.bmp"
"$build/kxtool" asm "$source/tests/xvfb/instant_input.txt" "$work/files" >/dev/null || exit 1
xvfb_cpu_game "$work/game" "$work/files" || exit 1

xvfb_start 800x600
(cd "$work/game" && SDL_AUDIODRIVER=dummy ./zarvik >"$out/player.log" 2>&1) &
pids+=($!)

title_of() { xdotool getwindowname "$1" 2>/dev/null; }
id=""
for _ in $(seq 1 150); do
  id=$(xdotool search --name '^PAGES 0$' 2>/dev/null | head -1)
  [ -n "$id" ] && break
  sleep 0.1
done
[ -n "$id" ] || { check "the window shows page 0" missing present; cat "$out/checks.txt"; exit 1; }
xdotool windowactivate --sync "$id" 2>/dev/null
xdotool mousemove --window "$id" 100 60
sleep 0.5

# One instant input; true when the title's page count went up by one within 2 s.
pages=0
turned() {
  local want="PAGES $((pages + 1))"
  for _ in $(seq 1 40); do
    if [ "$(title_of "$id")" == "$want" ]; then pages=$((pages + 1)); sleep 0.1; return 0; fi
    sleep 0.05
  done
  return 1
}
clicks=0
for _ in 1 2 3 4 5 6; do
  xdotool click 1
  turned && clicks=$((clicks + 1))
done
taps=0
for _ in 1 2 3 4 5 6; do
  xdotool key --delay 0 Return
  turned && taps=$((taps + 1))
done
check "instant clicks that turned a page (of 6)" "$clicks" 6
check "instant Return taps that turned a page (of 6)" "$taps" 6
check "pages shown in the title" "$(title_of "$id")" "PAGES 12"
cat "$out/checks.txt"
exit $fail
