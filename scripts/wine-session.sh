#!/usr/bin/env bash
# wine-session.sh start|stop PREFIX
# start: creates a fresh Wine prefix in Windows 10 mode (no Mono/Gecko prompts), starts a persistent
#        wineserver and runs one warm-up command with its output redirected, so that Wine's background
#        processes never inherit a test's pipes (CTest would wait on them forever).
#        The prefix is created by the first Wine command itself, which runs `wineboot --init` and waits for
#        it. Never run wineboot again on top of that: every wineboot starts its own services.exe, and two
#        service managers on one wineserver each keep a separate service database behind the same svcctl
#        pipe, so a service created through one is unknown to the other (a second install is not refused,
#        and a start waits on the wrong manager until "Service request timeout" or "database locked").
# stop:  ends the wineserver and everything running in the prefix.
set -euo pipefail
action="$1"
export WINEPREFIX="$2"
export WINEDEBUG=-all
export WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml="

case "$action" in
  start)
    # Creating a prefix has been seen to fail once on a loaded machine with Wine's own status 53 (its
    # loader could not start the first program). The attempt is repeated from scratch, and a failure
    # that persists prints what Wine said.
    log="$(mktemp)"
    trap 'rm -f "$log"' EXIT
    for attempt in 1 2 3; do
      wineserver -k 2>/dev/null || true
      rm -rf "$WINEPREFIX"
      mkdir -p "$WINEPREFIX"
      if wineserver -p >"$log" 2>&1 &&
         WINEDEBUG=err+all wine winecfg -v win10 >>"$log" 2>&1 </dev/null &&
         wine cmd /c echo warm >>"$log" 2>&1 </dev/null; then
        exit 0
      fi
      echo "wine-session: creating the prefix failed (attempt $attempt of 3):" >&2
      tail -n 20 "$log" >&2
      wineserver -k 2>/dev/null || true
      sleep 2
    done
    exit 1
    ;;
  stop)
    wineserver -k 2>/dev/null || true
    ;;
  *)
    echo "usage: $0 start|stop PREFIX" >&2
    exit 2
    ;;
esac
