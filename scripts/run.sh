#!/usr/bin/env bash
# Builds the application and runs it. Until the desktop window exists, this is
# the command-line converter on the bundled sample.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target quelt-ao-baker-cli
if [[ ! -d node_modules ]] || [[ package-lock.json -nt node_modules/.package-lock.json ]]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
# The page (ui/dist/), which the desktop window will show.
npm run --silent build:ui

input=${1:-samples/steps.obj}
output=${2:-${TMPDIR:-/tmp}/quelt-ao-baker-sample.glb}
./build/cli/quelt-ao-baker-cli convert "$input" "$output"
