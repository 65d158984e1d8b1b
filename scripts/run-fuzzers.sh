#!/usr/bin/env bash
# Runs every libFuzzer program in BUILD/fuzz for SECONDS each, several at a
# time (one per core), from an empty corpus plus any seeds under
# tests/fuzz/corpus/NAME and, for the picture and sound readers, the shared
# conformance files ($ZARVIK_TESTDATA, else tests/data/conformance).
# A finding's input (crash-*, leak-*, oom-*, timeout-*, slow-unit-*) is kept
# in build/fuzz-findings/NAME/ and its path printed; to replay it in every
# build, copy it to tests/data/fuzz-findings/NAME/.
set -euo pipefail
build=${1:-build/fuzz}
seconds=${2:-20}
parallel=${FUZZ_JOBS:-$(nproc)}  # one fuzzer per core: each runs on one thread
root=$(cd "$(dirname "$0")/.." && pwd)
testdata=${ZARVIK_TESTDATA:-$root/tests/data/conformance}
findings=$root/build/fuzz-findings
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

run_one() {
  local f=$1 name work seeds=()
  name=$(basename "$f"); name=${name#fuzz_}
  work=$(mktemp -d)
  [ -d "$root/tests/fuzz/corpus/$name" ] && seeds=("$root/tests/fuzz/corpus/$name")
  local shared=
  case $name in
    decode_png) shared=png ;;
    decode_jpeg) shared=jpeg ;;
    decode_bmp) shared=bmp ;;
    ogg_memory | riff_walker | vorbis_setup_check) shared=sound ;;
  esac
  [ -n "$shared" ] && [ -n "$testdata" ] && [ -d "$testdata/$shared" ] && seeds+=("$testdata/$shared")
  mkdir -p "$work/corpus" "$work/artifacts"
  local rc=0 started=$SECONDS
  (cd "$work" && "$f" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 \
     -artifact_prefix="$work/artifacts/" "$work/corpus" "${seeds[@]}" >"$logs/$name.log" 2>&1) || rc=$?
  # Whatever libFuzzer wrote outlives the work folder.
  local kept=()
  for a in "$work"/artifacts/{crash,leak,oom,timeout,slow-unit}-*; do
    [ -e "$a" ] || continue
    mkdir -p "$findings/$name"
    cp "$a" "$findings/$name/"
    kept+=("$findings/$name/$(basename "$a")")
  done
  # Inputs run: the final count, or the last status line when it stopped.
  local runs
  runs=$(grep -oE '^(Done [0-9]+|#[0-9]+)' "$logs/$name.log" | tail -n 1 | tr -dc '0-9' || true)
  local figures="$((SECONDS - started))s, ${runs:-?} runs, corpus $(find "$work/corpus" -type f | wc -l) files"
  if [ "$rc" -eq 0 ]; then
    echo "fuzz $name: $figures, no finding"
  else
    echo "fuzz $name: FAILED ($figures)"; tail -n 40 "$logs/$name.log"; touch "$logs/$name.failed"
  fi
  for a in "${kept[@]}"; do echo "fuzz $name: kept $a"; done
  rm -rf "$work"
}

shopt -s nullglob
for f in "$build"/fuzz/fuzz_*; do
  f=$(cd "$(dirname "$f")" && pwd)/$(basename "$f")
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do sleep 0.2; done
  run_one "$f" &
done
wait
if compgen -G "$logs/*.failed" >/dev/null; then exit 1; fi
