#!/usr/bin/env bash
# Kills installs, updates, restores, partial restores and undos with SIGKILL at random moments and
# checks what each kill left: no addon folder half old and half new, no
# missing SavedVariables, no partial restore that mixed an addon's files or
# touched an addon it was not asked for, and after the next run of the same operation no
# leftover of the killed one.
#   TRIALS=N        trials per operation (default 300)
#   HARNESS=path    the kill_harness program (default build/dev/bench/kill_harness)
#   NO_EXCHANGE=1   behave as on a file system without RENAME_EXCHANGE
#   OPS="..."       operations to try (default: install update restore partial undo)
#   WORK=dir        where the trial folders go (default a new folder in /tmp)
#   RUNNER=cmd      runs the harness through cmd: RUNNER=/usr/lib/wine/wine64 with the Windows
#                   build's HARNESS=build/windows/kill_harness.exe (the kill ends
#                   the Windows process as a power cut or the task manager would)
set -euo pipefail
cd "$(dirname "$0")/.."

TRIALS=${TRIALS:-300}
HARNESS=${HARNESS:-build/dev/bench/kill_harness}
FLAGS=()
[ -n "${NO_EXCHANGE:-}" ] && FLAGS+=(--no-exchange)
if [ ! -x "$HARNESS" ]; then
  cmake --build build/dev -j "${JOBS:-3}" --target kill_harness >&2
fi
# (a plain command, so that $! below is the harness's own process)
read -r -a HARNESS_CMD <<<"${RUNNER:-}"
HARNESS_CMD+=("$HARNESS")
WORK=${WORK:-$(mktemp -d /tmp/velkor-kill-XXXXXX)}
trap 'rm -rf "$WORK"' EXIT
SHARED=$WORK/shared
"${HARNESS_CMD[@]}" prepare "$SHARED"

now_us() { date +%s%6N; }

for op in ${OPS:-install update restore partial undo}; do
  root=$WORK/trial-$op
  # The uninterrupted run's time sets the range of kill moments.
  "${HARNESS_CMD[@]}" setup "$root" "$op" "$SHARED" >/dev/null
  t0=$(now_us)
  "${HARNESS_CMD[@]}" run "$root" "$op" "$SHARED" "${FLAGS[@]}" >/dev/null
  span=$(( $(now_us) - t0 ))
  killed=0 half=0 stale=0 final_bad=0
  for ((i = 0; i < TRIALS; i++)); do
    "${HARNESS_CMD[@]}" setup "$root" "$op" "$SHARED" >/dev/null
    delay=$(( RANDOM * 32768 + RANDOM ))
    delay=$(( delay % (span + span / 5 + 1) ))
    "${HARNESS_CMD[@]}" run "$root" "$op" "$SHARED" "${FLAGS[@]}" >/dev/null &
    pid=$!
    sleep "$(printf '0.%06d' "$delay")"
    kill -KILL "$pid" 2>/dev/null || true
    st=0
    wait "$pid" 2>/dev/null || st=$?
    if [ "$st" -eq 137 ]; then killed=$((killed + 1)); fi
    # What the kill left, as the user or the game would see it now.
    st=0
    out=$("${HARNESS_CMD[@]}" check "$root" "$op" 2>&1) || st=$?
    if [ "$st" -ne 0 ]; then
      half=$((half + 1))
      echo "trial $op $i (after ${delay}us, status $st): $out" >&2
    fi
    # The next run of the same operation repairs and cleans up.
    st=0
    out=$("${HARNESS_CMD[@]}" run "$root" "$op" "$SHARED" "${FLAGS[@]}" 2>&1) || st=$?
    if [ "$st" -ne 0 ]; then
      stale=$((stale + 1))
      echo "trial $op $i: next run failed (status $st): $out" >&2
    fi
    st=0
    out=$("${HARNESS_CMD[@]}" check "$root" "$op" --final 2>&1) || st=$?
    if [ "$st" -ne 0 ]; then
      final_bad=$((final_bad + 1))
      echo "trial $op $i: after the next run (status $st): $out" >&2
    fi
  done
  echo "$op: $TRIALS trials over ${span}us, $killed killed mid-way, $((TRIALS - killed)) done before the kill;" \
       "inconsistent right after the kill: $half; next run failed: $stale; inconsistent or leftovers after it: $final_bad"
done
