# shellcheck shell=bash
# Sourced by scripts/run.sh, scripts/test.sh and scripts/package.sh.
#
# prepare_build brings the machine and the checkout to where a build can
# start: the Debian packages, node_modules, and the page's build (ui/dist),
# which the desktop application embeds. It runs once per tree of scripts:
# the first one exports QUELT_PREPARED=1, and the scripts it calls
# (test.sh runs package.sh) find it set and go straight to their build.

prepare_build() {
  if [[ "${QUELT_PREPARED:-}" == 1 ]]; then
    return 0
  fi
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd) || return
  # Every step is checked by hand: a caller may run this inside `if` or
  # `||`, where set -e no longer stops at the first failure.
  (
    cd "$root" || exit
    bash scripts/install-deps.sh || exit
    if [[ ! -d node_modules ]] || [[ package-lock.json -nt node_modules/.package-lock.json ]]; then
      npm ci --no-audit --no-fund --loglevel=error || exit
    fi
    npm run --silent build:ui || exit
  ) || return
  export QUELT_PREPARED=1
}
