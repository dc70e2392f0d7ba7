# Shared by the end-to-end scripts (sourced): the reference server and the agent as child processes, every
# file of theirs in one temporary folder, removed on exit. After `e2e_begin AGENT DEVSERVER`:
#   $tmp, $db, $data (the agent's data directory), $url (after start_server)
set -euo pipefail

e2e_begin() {
  agent=$1
  devserver=$2
  tmp=$(mktemp -d -t vorn-e2e.XXXXXX)
  db=$tmp/dev.db
  data=$tmp/programdata/VornAgent
  server_pid=""
  agent_pid=""
  mkdir -p "$data"
  # In a sanitizer build every program of the test writes its reports to $tmp/sanitizer.<pid>, which
  # e2e_cleanup turns into a failure; other builds ignore these variables.
  local v
  for v in ASAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS; do
    export "$v=${!v:+${!v}:}log_path=$tmp/sanitizer"
  done
  trap e2e_cleanup EXIT
}

e2e_cleanup() {
  local rc=$?
  [ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null && wait "$agent_pid" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  local reports=("$tmp"/sanitizer.*)
  if [ -e "${reports[0]}" ]; then
    echo "FALHOU: relatórios do sanitizer" >&2
    cat "${reports[@]}" >&2
    rc=1
  fi
  rm -rf "$tmp"
  exit $rc
}

fail() {
  echo "FALHOU: $*" >&2
  echo "--- servidor" >&2; cat "$tmp/server.err" >&2 || true
  echo "--- agente" >&2; cat "$tmp/agent.out" >&2 || true
  echo "--- last-snapshot.json" >&2; cat "$data/last-snapshot.json" >&2 || true
  exit 1
}

source "$(dirname "${BASH_SOURCE[0]}")/../support/wait_for.sh"

# Starts the server on 127.0.0.1 (port 0: the system picks one) and sets $url. Its request log accumulates
# in server.err across restarts.
start_server() { # [port]
  : >"$tmp/server.out"
  "$devserver" serve -listen "127.0.0.1:${1:-0}" -db "$db" >"$tmp/server.out" 2>>"$tmp/server.err" &
  server_pid=$!
  wait_for 10 "o servidor não disse o endereço" grep -q '^ouvindo em http://127\.0\.0\.1:' "$tmp/server.out"
  url=$(sed -n 's/^ouvindo em //p' "$tmp/server.out")
}

stop_server() {
  kill "$server_pid"
  wait "$server_pid" || true
  server_pid=""
}

# config.json for the agent with `code`; metrics every second, the other jobs as given (the resend pass
# every 60 s unless resend_seconds says otherwise).
write_config() { # code eventlog_seconds update_seconds [resend_seconds]
  local resend=""
  [ -n "${4:-}" ] && resend=",
  \"resend_interval_seconds\": $4"
  cat >"$data/config.json" <<JSON
{
  "server_url": "$url",
  "enroll_token": "$1",
  "metrics_interval_seconds": 1,
  "eventlog_interval_seconds": $2,
  "update_check_interval_seconds": $3$resend
}
JSON
}

# Runs the agent in the foreground (INVOCATION_ID unset: not as a systemd service), its machine key in the
# temporary folder. Extra environment assignments may be given.
start_agent() { # [VAR=value...] [program]
  local program=$agent
  local extra=()
  for a in "$@"; do
    case "$a" in
      *=*) extra+=("$a") ;;
      *) program=$a ;;
    esac
  done
  env -u INVOCATION_ID ProgramData="$tmp/programdata" VORN_MACHINE_KEY="$tmp/machine.key" "${extra[@]}" \
    "$program" >"$tmp/agent.out" 2>&1 &
  agent_pid=$!
}

snapshot_has() { grep -q "$1" "$data/last-snapshot.json" 2>/dev/null; }
log_has() { grep -q "$1" "$tmp/agent.out"; }

# The only machine the server knows.
the_machine() { "$devserver" machines -db "$db" | cut -f1; }

# For scripts whose steps call the service manager (removal, the restart after an update): re-runs the
# script in a private mount namespace, where sandbox_stubs can replace programs for this script alone.
# Exits 77 (skipped) when the machine does not allow mount namespaces.
in_sandbox() {
  [ -n "${VORN_E2E_SANDBOX:-}" ] && return 0
  if ! unshare -m --propagation private true 2>/dev/null; then
    echo "SKIP: sem namespace de montagem (unshare -m) para isolar systemctl e pkill"
    exit 77
  fi
  exec env VORN_E2E_SANDBOX=1 unshare -m --propagation private bash "$0" "$@"
}

# Inside in_sandbox: systemctl, pkill and systemd-run in /usr/bin become stubs that append their
# arguments to $tmp/calls.log and succeed (an overlay seen only in this namespace), and the unit folder is
# an empty one, so nothing of the machine's services or processes is touched. systemd-run also keeps the
# command it was given to run, NUL-separated, in $tmp/systemd-run.cmd, for the test to run when the timer
# would.
sandbox_stubs() {
  mkdir -p "$tmp/ovl/up" "$tmp/ovl/work"
  for p in systemctl pkill systemd-run; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$p" "$tmp/calls.log" >"$tmp/ovl/up/$p"
    chmod 755 "$tmp/ovl/up/$p"
  done
  # shellcheck disable=SC2016 # expanded by the stub
  printf '%s\n' 'for a; do case $a in --*) shift ;; *) break ;; esac; done' \
    "printf '%s\\0' \"\$@\" >\"$tmp/systemd-run.cmd\"" >>"$tmp/ovl/up/systemd-run"
  mount -t overlay overlay -o "lowerdir=/usr/bin,upperdir=$tmp/ovl/up,workdir=$tmp/ovl/work" /usr/bin ||
    { echo "SKIP: sem overlay para os programas substitutos"; exit 77; }
  if [ -d /etc/systemd/system ]; then
    mount -t tmpfs tmpfs /etc/systemd/system || { echo "SKIP: sem tmpfs para isolar a pasta das unidades"; exit 77; }
  fi
  : >"$tmp/calls.log"
}

# An installation folder as the installer leaves it (Linux layout under $tmp/programfiles), with a copy of
# the agent, and both desktop entries. Sets $install, and $install_env for start_agent.
make_installation() {
  install="$tmp/programfiles/Talmeq/Vorn Suporte"
  mkdir -p "$install" "$tmp/share/applications" "$tmp/xdg/autostart"
  cp "$agent" "$install/vorn-agent"
  touch "$tmp/share/applications/vorn-suporte.desktop" "$tmp/xdg/autostart/vorn-suporte.desktop"
  install_env=("ProgramFiles=$tmp/programfiles" "XDG_DATA_DIRS=$tmp/share" "XDG_CONFIG_DIRS=$tmp/xdg"
    "TMPDIR=$tmp")
}

agent_gone() { ! kill -0 "$agent_pid" 2>/dev/null; }

# The self-update scripts' start: the sandbox with its stubs, the installation, the release key ($key), the
# agent's version ($current) and the next one ($next), which the script writes as $tmp/release.
update_begin() {
  in_sandbox "$@"
  e2e_begin "$@"
  sandbox_stubs
  make_installation
  key="$(dirname "${BASH_SOURCE[0]}")/../fixtures/update/release-test.key"
  current=$("$agent" version)
  next="$((${current%%.*} + 1)).0.0"
}

# Publishes $tmp/release as $next and runs the installed agent until it has swapped it in and ended, which
# it must do with status 0.
update_to_release() {
  start_server
  "$devserver" publish -db "$db" -version "$next" -file "$tmp/release" -key "$key" >/dev/null
  local code status=0
  code=$("$devserver" code-create -db "$db" -company "Escritório E2E" -auto-approve)
  write_config "$code" 3600 2
  start_agent "${install_env[@]}" "$install/vorn-agent"
  wait_for 30 "o agente não se encerrou depois de atualizar" agent_gone
  wait "$agent_pid" || status=$?
  agent_pid=""
  [ "$status" -eq 0 ] || fail "o agente saiu com $status depois de atualizar"
}
