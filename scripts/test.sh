#!/usr/bin/env bash
# Builds everything and runs every test: a normal build, then the same tests
# under AddressSanitizer and UndefinedBehaviorSanitizer.
# Set QUELT_SKIP_SANITIZE=1 to skip the sanitizer build locally.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
if [[ ! -d node_modules ]] || [[ package-lock.json -nt node_modules/.package-lock.json ]]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
# The desktop application embeds the page's build; its end-to-end test drives
# the real window under Xvfb.
npm run --silent build:ui

jobs=$(nproc)
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [[ "${QUELT_SKIP_SANITIZE:-0}" != 1 ]]; then
  # Benchmarks are not run by the tests; skip them in the slow build.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DQUELT_SANITIZE=ON -DQUELT_BENCH=OFF
fi

# The Debian package, built as for users: Debian's checks, then both programs
# run from its unpacked files (the normal build above is the reference).
bash scripts/package.sh
xvfb-run -a -s "-screen 0 1280x800x24" node --test --test-concurrency=1 tests/package/

# The page (built above): its unit tests, then its tests in headless Chromium.
node --test ui/src/ ui/scripts/
if [[ -x /usr/bin/chromium ]]; then
  node --test --test-concurrency=1 ui/tests/
else
  echo "SKIPPED: page tests in Chromium (/usr/bin/chromium is missing; scripts/install-deps.sh installs it)"
fi
echo "All tests passed."
