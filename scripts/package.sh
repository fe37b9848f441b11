#!/usr/bin/env bash
# Builds the Debian package of the application, as a build for users (no
# test hooks): build-package/quelt-ao-baker_<version>_amd64.deb.
set -euo pipefail
cd "$(dirname "$0")/.."

# shellcheck source=scripts/lib/prepare.sh
source scripts/lib/prepare.sh
prepare_build

# Debian's hardening flags, as its own packages are built with.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CFLAGS CXXFLAGS LDFLAGS

cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUELT_TESTS=OFF -DQUELT_BENCH=OFF >/dev/null
cmake --build build-package -j "$(nproc)"
rm -f build-package/quelt-ao-baker_*.deb
(cd build-package && cpack -G DEB >/dev/null)
ls build-package/quelt-ao-baker_*_amd64.deb
