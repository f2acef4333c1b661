# shellcheck shell=bash disable=SC2034
# The clang release that fuzzing builds with: clang++-$CLANG_VERSION and its
# libFuzzer runtime, from libclang-rt-$CLANG_VERSION-dev. Named here only;
# scripts/install-deps.sh, scripts/test.sh and scripts/fuzz.sh source this file.
CLANG_VERSION=14
