#!/usr/bin/env bash
# Installs exactly what the build and the tests need from Debian's packages.
# Idempotent: packages already present are left alone. Runs as root, or through sudo.
set -euo pipefail

packages=(
  # native toolchain and libraries
  cmake ninja-build ccache g++ pkg-config clang-format clang-tidy
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev libfmt-dev libcurl4-openssl-dev libssl-dev libboost-dev libsqlite3-dev
  # the desktop client's window and tray
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libx11-dev
  # Windows cross build and the emulator its tests run under
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev
  wine wine64
  # test fixtures and helpers
  procps util-linux openssl curl jq
  # the window's tests: a virtual X server and a private session bus
  xvfb xauth dbus
  # the page's browser tests (the machine's Node.js 20 carries its own npm)
  nodejs chromium
)
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# playwright-core for the page's browser tests, from its lock file; installed again only when the lock
# file changed since the last install.
page_tests="$(dirname "${BASH_SOURCE[0]}")/../tests/page"
if ! cmp -s "$page_tests/package-lock.json" "$page_tests/node_modules/.vorn-lock.json"; then
  (cd "$page_tests" && npm ci --no-audit --no-fund --loglevel=error && cp package-lock.json node_modules/.vorn-lock.json)
fi
