#!/usr/bin/env bash
# Builds the application (the page, then the desktop window around it) and
# opens its window. Model files given as arguments are opened as if dropped.
set -euo pipefail
# Model paths are the caller's: resolve them before leaving the caller's folder.
models=()
for f in "$@"; do models+=("$(realpath -m -- "$f")"); done
cd "$(dirname "$0")/.."
repo=$(pwd)

# shellcheck source=scripts/lib/prepare.sh
source scripts/lib/prepare.sh
prepare_build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target quelt-ao-baker

exec "$repo/build/app/shell/quelt-ao-baker" "${models[@]}"
