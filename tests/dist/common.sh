# shellcheck shell=bash
# What the tests of the installed and shipped files share; sourced. A test
# that installs sets build to the build folder that cmake --install
# installs from.
set -euo pipefail
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrow-dist.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect <what> <got> <want>
expect() {
  if [[ $2 != "$3" ]]; then
    fail "$1: got [$2], want [$3]"
  fi
}

# A tool the test needs: outside CI a missing one skips the test (status
# 77, which ctest shows as skipped); in CI, which installs them all, it
# fails it.
needs() {
  if ! command -v "$1" >/dev/null 2>&1; then
    if [[ -n ${CI:-} ]]; then
      echo "FAIL: $1 is missing (scripts/install-deps.sh installs it)" >&2
      exit 1
    fi
    echo "skipped: $1 is missing"
    exit 77
  fi
}

# installto <prefix> [VAR=value...]: cmake --install of the build into
# prefix, with the given environment; its output in $work/install.log.
installto() {
  local prefix=$1
  shift
  # build is set by the test that sources this file.
  # shellcheck disable=SC2154
  env "$@" cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "cmake --install into $prefix"; return 1; }
}

# Sets a file's last-write time to the given number of seconds ago.
age() {
  touch -d "@$(($(date +%s) - $2))" "$1"
}

finish() {
  if ((failures)); then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}
