#!/usr/bin/env bash
# Builds everything and runs every test: a normal build, then the same tests
# under AddressSanitizer and UndefinedBehaviorSanitizer.
# Set QUELT_SKIP_SANITIZE=1 to skip the sanitizer build locally.
#
# Each phase prints its time when it ends, and a table of them all closes
# the run (also kept in build/ci-times.txt), so a slow CI run shows where
# its time went. Builds never overlap: with two cores, two of them at once
# only trade places. Test suites that leave a core idle run beside
# something else, in the background, their output shown when collected.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
times_file=build/ci-times.txt
scratch=$(mktemp -d)

# Microseconds since the epoch; seconds with one decimal since such a time.
now() { printf '%s\n' "${EPOCHREALTIME//[!0-9]/}"; }
since() {
  local d=$(($(now) - $1))
  printf '%d.%d\n' $((d / 1000000)) $((d / 100000 % 10))
}

run_start=$(now)
rows_name=() rows_secs=() rows_result=()
current="" current_start=0
bg_name=() bg_pid=() bg_row=() bg_done=()
aborting=0

add_row() {
  rows_name+=("$1") rows_secs+=("$2") rows_result+=("$3")
}

phase_begin() {
  current=$1
  current_start=$(now)
  echo "=== $current"
}

phase_end() {
  local secs
  secs=$(since "$current_start")
  add_row "$current" "$secs" ok
  echo "=== $current: $secs s"
  current=""
}

phase_skip() {
  add_row "$1" - skipped
  echo "=== $1: skipped"
}

# Runs one command in the background as a phase. Its output goes to a file
# (interleaved with a build's, neither could be read) and is printed by
# phase_collect; its time is its own, measured where it runs.
phase_background() {
  local name=$1; shift
  local slot="$scratch/${#bg_pid[@]}"
  add_row "$name" "" running
  echo "=== $name (in the background)"
  (
    child=""
    # Without job control, background commands ignore Ctrl-C: an aborted
    # run stops them through this.
    trap '[[ -z $child ]] || kill "$child" 2>/dev/null; exit 143' TERM
    start=$(now)
    "$@" >"$slot.log" 2>&1 &
    child=$!
    status=0
    wait "$child" || status=$?
    secs=$(since "$start")
    echo "$status $secs" >"$slot.status"
    if ((status == 0)); then
      echo "=== $name: $secs s (output follows when collected)"
    else
      echo "=== $name: $secs s, FAILED with status $status (output follows when collected)"
    fi
    exit "$status"
  ) &
  bg_name+=("$name") bg_pid+=($!) bg_row+=($((${#rows_name[@]} - 1))) bg_done+=(0)
}

# Waits for a background phase, prints its output and returns its status.
phase_collect() {
  local i status=0 secs
  for i in "${!bg_name[@]}"; do
    [[ "${bg_name[i]}" == "$1" && "${bg_done[i]}" == 0 ]] && break
  done
  [[ "${bg_name[i]}" == "$1" ]] || { echo "no background phase named $1" >&2; return 1; }
  wait "${bg_pid[i]}" || status=$?
  bg_done[i]=1
  echo "=== $1: output"
  cat "$scratch/$i.log" 2>/dev/null || true
  if [[ -f "$scratch/$i.status" ]] && read -r _ secs <"$scratch/$i.status"; then
    rows_secs[bg_row[i]]=$secs
  else
    rows_secs[bg_row[i]]=-
  fi
  if ((status == 0)); then
    rows_result[bg_row[i]]="ok (background)"
  elif ((aborting)); then
    rows_result[bg_row[i]]="stopped"
  else
    rows_result[bg_row[i]]="FAILED (background)"
    echo "=== $1: FAILED with status $status"
  fi
  return "$status"
}

summary() {
  local i
  printf '%-22s %9s  %s\n' phase seconds result
  for i in "${!rows_name[@]}"; do
    printf '%-22s %9s  %s\n' "${rows_name[i]}" "${rows_secs[i]}" "${rows_result[i]}"
  done
  printf '%-22s %9s  %s\n' total "$(since "$run_start")" "$1"
}

finish() {
  local status=$?
  set +e
  if [[ -n $current ]]; then
    local secs
    secs=$(since "$current_start")
    add_row "$current" "$secs" FAILED
    echo "=== $current: $secs s, FAILED"
  fi
  # A phase still running in the background: after a failure its result is
  # still worth having in the same log; after Ctrl-C it is stopped.
  local i
  for i in "${!bg_name[@]}"; do
    ((bg_done[i] == 0)) || continue
    if ((aborting)); then kill -TERM "${bg_pid[i]}" 2>/dev/null; fi
    phase_collect "${bg_name[i]}"
  done
  local verdict=ok
  ((status == 0)) || verdict=FAILED
  echo
  mkdir -p "$(dirname "$times_file")"
  summary "$verdict" | tee "$times_file"
  rm -rf "$scratch"
  if ((status == 0)); then echo "All tests passed."; fi
  exit "$status"
}
trap finish EXIT
trap 'aborting=1; exit 130' INT
trap 'aborting=1; exit 143' TERM

# The desktop application embeds the page's build; its end-to-end test drives
# the real window under Xvfb.
phase_begin set-up
# shellcheck source=scripts/lib/prepare.sh
source scripts/lib/prepare.sh
prepare_build
phase_end

# The page's unit tests need only the page's build: they take the core the
# compiler leaves between its jobs.
phase_background "page unit tests" node --test ui/src/ ui/scripts/

phase_begin "normal build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
phase_end
phase_collect "page unit tests"

phase_begin "normal ctest"
ctest --test-dir build --output-on-failure -j "$jobs"
phase_end

if [[ "${QUELT_SKIP_SANITIZE:-0}" != 1 ]]; then
  # The build runs its test programs too (to list their tests), so they get
  # the same options as under ctest. Benchmarks are not run by the tests;
  # skip them in the slow build.
  sanitize=(env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1)
  phase_begin "sanitizer build"
  "${sanitize[@]}" cmake -S . -B build-asan -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug -DQUELT_SANITIZE=ON -DQUELT_BENCH=OFF >/dev/null
  "${sanitize[@]}" cmake --build build-asan -j "$jobs"
  phase_end
  phase_begin "sanitizer ctest"
  "${sanitize[@]}" ctest --test-dir build-asan --output-on-failure -j "$jobs"
  phase_end
else
  phase_skip "sanitizer build"
  phase_skip "sanitizer ctest"
fi

# The page (built above) in headless Chromium, beside the package's build:
# the tests mostly wait for the page (about a tenth of their time is work),
# so the build loses little, and it runs at a lower priority so that the
# page gets a core whenever it needs one.
chromium_tests=0
if [[ -x /usr/bin/chromium ]]; then
  phase_background "page Chromium tests" node --test --test-concurrency=1 ui/tests/
  chromium_tests=1
else
  echo "SKIPPED: page tests in Chromium (/usr/bin/chromium is missing; scripts/install-deps.sh installs it)"
  phase_skip "page Chromium tests"
fi

# The Debian package, built as for users: Debian's checks, then both programs
# run from its unpacked files (the normal build above is the reference).
# package.sh finds the set-up done (QUELT_PREPARED) and only builds.
phase_begin "package build"
nice -n 10 bash scripts/package.sh
phase_end

phase_begin "package tests"
xvfb-run -a -s "-screen 0 1280x800x24" node --test --test-concurrency=1 tests/package/
phase_end

if ((chromium_tests)); then
  phase_collect "page Chromium tests"
fi
