# Sourced by the end-to-end scripts.
# wait_for SECS DESCRIPTION COND...: runs COND every 0.1 s until it holds, for at most SECS seconds, and
# otherwise calls the script's own `fail DESCRIPTION`.
wait_for() {
    local secs=$1 what=$2
    shift 2
    for _ in $(seq $((secs * 10))); do
        "$@" && return 0
        sleep 0.1
    done
    fail "$what"
}
