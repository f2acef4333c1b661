#!/usr/bin/env bash
# Installs, as root on Debian, what building kestrow and running all of its
# tests needs and the machine lacks. Installs nothing that is already there.
set -euo pipefail
# shellcheck source=scripts/clang-version.sh
source "$(dirname "$0")/clang-version.sh"

# The Windows build's tests run under 32-bit Wine, from the i386 architecture.
needupdate=
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  needupdate=1
fi

packages=(
  cmake g++ make libgtest-dev clang-format                  # the Linux build and its tests
  g++-mingw-w64-i686-posix googletest wine wine32:i386      # the Windows build, under Wine
  valgrind                                                  # the fault tests' run under valgrind
  "clang-$CLANG_VERSION" "libclang-rt-$CLANG_VERSION-dev"   # fuzzing
  xfsprogs                                                  # the test of the copy by clone
  systemd groff-base python3 util-linux                     # the checks of the schedule files and man pages
)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})) || [[ -n $needupdate ]]; then
  apt-get update
fi
if ((${#missing[@]})); then
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
