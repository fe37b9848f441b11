#!/usr/bin/env bash
# The add-on in the 3D suite, headless: installed into a private scripts
# folder, with the module from the build. Fails when the suite is missing.
#   blender/test_addon.sh MODULE_DIR
set -euo pipefail
module_dir=${1:?give the folder that holds the quelt_ao module}
here=$(cd "$(dirname "$0")" && pwd)
command -v blender >/dev/null || { echo "blender is not installed (scripts/install-deps.sh installs it)" >&2; exit 1; }
scripts=$(mktemp -d)
trap 'rm -rf "$scripts"' EXIT
mkdir -p "$scripts/addons"
cp "$here/quelt_ao_bake.py" "$scripts/addons/"
BLENDER_USER_SCRIPTS="$scripts" PYTHONPATH="$module_dir" \
  blender -b --factory-startup --python-use-system-env --python-exit-code 1 --python "$here/test_addon.py" 2>&1 |
  tee "$scripts/log.txt" | grep -E 'addon test|Error|Traceback' || true
grep -q 'addon test: ok' "$scripts/log.txt"
