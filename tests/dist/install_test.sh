#!/usr/bin/env bash
# cmake --install makes a working program folder, and a second install
# leaves the user's files.txt as it is.
#
#   install_test.sh <build> <source> <kestrow> <with kestrow-versions: 0 or 1>
# shellcheck source=tests/dist/common.sh
source "$(dirname "$0")/common.sh"
build=$1 src=$2 exe=$3 versions=$4

# The files of a folder, relative to it, one a line, sorted.
filesof() {
  (cd "$1" && find . \( -type f -o -type l \) -printf '%P\n' | LC_ALL=C sort)
}

want=(kestrow files.txt share/doc/kestrow/README.md share/man/man1/kestrow.1
      share/kestrow/kestrow.service share/kestrow/kestrow.timer share/kestrow/kestrow.cron)
if ((versions)); then
  want+=(kestrow-versions share/man/man1/kestrow-versions.1)
fi
wantlist=$(printf '%s\n' "${want[@]}" | LC_ALL=C sort)

# A first install into a fresh program folder, with a name that a shell
# and systemd must be told to take literally. (No space: the portable
# POSIX code on Linux finds its folder from the command, which ends at a
# space.)
prog="$work/program\$folder%"
installto "$prog"
expect "installed files" "$(filesof "$prog")" "$wantlist"
cmp -s "$exe" "$prog/kestrow" || fail "the installed kestrow is not the built one"
[[ -x $prog/kestrow ]] || fail "the installed kestrow is not executable"
cmp -s "$src/dist/posix/files.txt" "$prog/files.txt" || fail "files.txt is not the sample list"
grep -q 'Kept: ' "$work/install.log" && fail "a first install kept a list: $(cat "$work/install.log")"
# What was installed is in the install manifest (its last line has no line
# end), but for the list, which
# is the user's from now on: removing the installed files never removes it.
manifest=$(while IFS= read -r line || [[ -n $line ]]; do
  line=${line#"$prog/"}
  printf '%s\n' "${line#./}"
done <"$build/install_manifest.txt" | LC_ALL=C sort)
expect "install manifest" "$manifest" "$(grep -vx files.txt <<<"$wantlist")"

# The sample list names nothing: a first run copies nothing and says 0.
out=$("$prog/kestrow" 2>&1) && status=0 || status=$?
expect "status of a run with the sample list" "$status" 0
expect "output of a run" "$out" ""
expect "snapshots of the sample list" \
  "$(find "$prog/files" -type f ! -name .kestrow-tmp-lock 2>/dev/null)" ""

# The user edits the list and damages the program; a second install puts
# the program back and keeps the list as the user left it.
mkdir -p "$work/notes"
printf 'plan\n' >"$work/notes/plan.txt"
age "$work/notes/plan.txt" 60
printf '%s\n' "$work/notes/plan.txt" >>"$prog/files.txt"
cp "$prog/files.txt" "$work/edited.txt"
age "$prog/files.txt" 3600
printf 'not kestrow\n' >"$prog/kestrow"
installto "$prog"
cmp -s "$work/edited.txt" "$prog/files.txt" || fail "a second install changed the edited files.txt"
grep -q "Kept: $prog/files.txt" "$work/install.log" || fail "the install did not say it kept the list"
cmp -s "$exe" "$prog/kestrow" || fail "a second install did not put kestrow back"
expect "files after a second install" "$(filesof "$prog")" "$wantlist"
before=$(date -u +%Y%m%d)
out=$("$prog/kestrow" 2>&1) && status=0 || status=$?
after=$(date -u +%Y%m%d)
expect "status of a run with the edited list" "$status" 0
expect "output of a run" "$out" ""
if [[ $before == "$after" ]]; then
  expect "the snapshot of the edited list's file" \
    "$(cat "$prog/files$work/notes/plan.$before.txt" 2>&1)" plan
fi

# A list that is a link, even one to nowhere, is the user's too.
linked="$work/linked"
mkdir -p "$linked"
ln -s "$work/elsewhere/files.txt" "$linked/files.txt"
installto "$linked"
expect "a linked list" "$(readlink "$linked/files.txt")" "$work/elsewhere/files.txt"
[[ -e $work/elsewhere ]] && fail "the install wrote through the linked list"

# Under DESTDIR the install goes below it, the list's check too, while the
# schedule files name the program folder as it will be, without DESTDIR.
real="$work/real"
mkdir -p "$real"
printf '/home/ann/notes/plan.txt\n' >"$real/files.txt"
installto "$real" DESTDIR="$work/stage"
expect "installed under DESTDIR" "$(filesof "$work/stage$real")" "$wantlist"
expect "the list outside DESTDIR" "$(cat "$real/files.txt")" /home/ann/notes/plan.txt
expect "the folder outside DESTDIR" "$(filesof "$real")" files.txt
cmp -s "$src/dist/posix/files.txt" "$work/stage$real/files.txt" ||
  fail "the install under DESTDIR did not put the sample list there"
printf 'mine\n' >"$work/stage$real/files.txt"
installto "$real" DESTDIR="$work/stage"
expect "a list under DESTDIR" "$(cat "$work/stage$real/files.txt")" mine
expect "ExecStart under DESTDIR" "$(grep '^ExecStart=' "$work/stage$real/share/kestrow/kestrow.service")" \
  "ExecStart=\"$real/kestrow\""
grep -qF "flock -n -E 75 '$real' '$real'/kestrow " "$work/stage$real/share/kestrow/kestrow.cron" ||
  fail "the cron line does not lock $real: $(tail -1 "$work/stage$real/share/kestrow/kestrow.cron")"
finish
