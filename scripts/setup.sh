#!/usr/bin/env bash
# Installs exactly what the build and the tests need from Debian's packages.
# Idempotent: packages already present are left alone. Runs as root, or through sudo.
set -euo pipefail

packages=(
  # native toolchain and libraries
  cmake ninja-build ccache mold g++ pkg-config clang-format clang-tidy-16
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev libfmt-dev libssl-dev libboost-dev libsqlite3-dev
  # the fuzz targets: clang 16 with libFuzzer, and llvm-symbolizer for the sanitizers' reports
  clang-16 libclang-rt-16-dev llvm
  # the desktop client's window and tray
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libx11-dev
  # Windows cross build and the emulator its tests run under
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev
  wine wine64
  # installation packages: NSIS and Authenticode signing for Windows, CPack's Debian dependencies and
  # Debian's package checker
  nsis osslsigncode dpkg-dev lintian
  # test fixtures and helpers
  procps util-linux openssl curl jq
  # the package's service on a real systemd, booted as a container over this machine's own root
  systemd systemd-container
  # the window's tests: a virtual X server and a private session bus, and WebKitGTK's WebDriver, which drives
  # the real window end to end
  xvfb xauth dbus webkit2gtk-driver
  # the page's browser tests (the machine's Node.js 20 carries its own npm)
  nodejs chromium
  # the in-process journal reader
  libsystemd-dev
)
command -v npm >/dev/null || packages+=(npm)
# Programs installed for what they do on their own, with services that must not run (or start at boot): the
# peers bench/footprint measures the agent against (it starts its own instances with its own
# configuration) and the journal-file writer the journal reader's tests use.
peers=(zabbix-agent prometheus-node-exporter systemd-journal-remote)
peer_services=(zabbix-agent.service prometheus-node-exporter.service systemd-journal-remote.socket
  systemd-journal-remote.service systemd-journal-upload.service)

missing=()
missing_peers=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
for p in "${peers[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing_peers+=("$p")
done
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -gt 0 ] || [ ${#missing_peers[@]} -gt 0 ]; then
  "${sudo_cmd[@]}" apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [ ${#missing_peers[@]} -gt 0 ]; then
  # A policy-rc.d that refuses every action keeps the packages' scripts from starting the services; one
  # already in place is left as it is.
  own_policy=0
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee /usr/sbin/policy-rc.d >/dev/null
    "${sudo_cmd[@]}" chmod 0755 /usr/sbin/policy-rc.d
    own_policy=1
  fi
  status=0
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing_peers[@]}" || status=$?
  [ "$own_policy" -eq 0 ] || "${sudo_cmd[@]}" rm -f /usr/sbin/policy-rc.d
  [ "$status" -eq 0 ] || exit "$status"
  # The packages enable their units for the next boot; under systemd, undo that and stop anything running.
  if [ -d /run/systemd/system ]; then
    "${sudo_cmd[@]}" systemctl disable --now "${peer_services[@]}" >/dev/null 2>&1 || true
  fi
fi

# playwright-core for the page's browser tests, from its lock file; installed again only when the lock
# file changed since the last install.
page_tests="$(dirname "${BASH_SOURCE[0]}")/../tests/page"
if ! cmp -s "$page_tests/package-lock.json" "$page_tests/node_modules/.vorn-lock.json"; then
  (cd "$page_tests" && npm ci --no-audit --no-fund --loglevel=error && cp package-lock.json node_modules/.vorn-lock.json)
fi
