# shellcheck shell=bash
# What the shell tests share. Source this file, then:
#   fail MESSAGE...              prints "$fail_prefix: MESSAGE" (FAIL unless set) to the descriptor
#                                $fail_fd (2 unless set), runs the script's before_failing function if
#                                it has one, and exits 1
#   on_exit COMMAND [ARG...]     runs COMMAND ARG... when the script exits, steps registered last
#                                first; a step that fails does not keep the others from running
#   stop_own PID                 ends a process this script started and reaps it (nothing when PID is empty)
#   wait_until SECONDS COMMAND [ARG...]
#                                runs COMMAND every $wait_step seconds (0.1 unless set) until it
#                                succeeds; false when it has not within SECONDS

# Sourced a second time (two helpers of one script may each source it), it keeps the steps registered.
[ -z "${tess_shell_sourced:-}" ] || return 0
tess_shell_sourced=1
fail_prefix=${fail_prefix:-FAIL}
fail_fd=${fail_fd:-2}

fail() {
    echo "$fail_prefix: $*" >&"$fail_fd"
    if declare -F before_failing >/dev/null; then
        before_failing || true
    fi
    exit 1
}

tess_exit_steps=()
tess_run_exit_steps() {
    local i
    for ((i = ${#tess_exit_steps[@]} - 1; i >= 0; i--)); do
        eval "${tess_exit_steps[i]}" || true
    done
}
on_exit() {
    # Each word quoted now, so that the step runs with the values it was given.
    tess_exit_steps+=("$(printf '%q ' "$@")")
    trap tess_run_exit_steps EXIT
}

stop_own() {
    [ -n "${1:-}" ] || return 0
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

wait_until() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep "${wait_step:-0.1}"
    done
}
