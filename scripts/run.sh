#!/usr/bin/env bash
# Builds the application (the page, then the desktop window around it) and
# opens its window. Model files given as arguments are opened as if dropped.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

bash scripts/install-deps.sh
if [[ ! -d node_modules ]] || [[ package-lock.json -nt node_modules/.package-lock.json ]]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
npm run --silent build:ui
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target quelt-ao-baker

models=()
for f in "$@"; do models+=("$(realpath -m -- "$f")"); done
# The about box takes its icon from icons/ in the working directory.
cd app/shell
exec "$repo/build/app/shell/quelt-ao-baker" "${models[@]}"
