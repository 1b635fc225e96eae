#!/usr/bin/env bash
# Runs the shell blocks (```sh) of one documentation page as a reader who
# copies them in order would: top to bottom, as one bash script (so a
# block may use what an earlier one made), in a fresh empty directory,
# with the nvar binary's folder and the clone's scripts/ first on PATH. A
# block preceded by the line "<!-- not run -->" is left out. A command
# that fails stops the page and is reported as PAGE:LINE, the line of the
# page it stands on.
#
#   tests/docs/run_doc_page.sh NVAR_BINARY PAGE.md
set -uo pipefail
(($# == 2)) || { echo "usage: run_doc_page.sh NVAR_BINARY PAGE.md" >&2; exit 2; }
nvar=$(realpath "$1") page=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
scripts=$(cd "$here/../../scripts" && pwd)
[[ -x $nvar && -r $page ]] || { echo "run_doc_page: $1 or $2 missing" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/nvar-doc.XXXXXX")
cleanup() {
  # A page that failed between a mount and its unmount leaves the mount.
  awk -v w="$work" '$2 ~ "^" w {print $2}' /proc/mounts | sort -r |
    while read -r m; do fusermount3 -u -z "$m" 2>/dev/null || umount -l "$m" 2>/dev/null; done
  rm -rf "$work" "$work.sh"
}
trap cleanup EXIT

# The page as a script with its line numbers kept: lines outside the shell
# blocks become empty, line 1 (the page's title) sets the shell up.
awk -v name="$(basename "$page")" '
  NR == 1 {
    printf "set -eEo pipefail; PS4=\047+ %s:$LINENO: \047; set -x; trap \047echo \"%s:$LINENO: exit status $?\" >&2\047 ERR\n", name, name
    prev = $0; next
  }
  inside && /^[[:space:]]*```[[:space:]]*$/ { inside = 0; print ""; prev = $0; next }
  inside { print; prev = $0; next }
  /^[[:space:]]*```sh[[:space:]]*$/ { inside = (prev !~ /^[[:space:]]*<!-- not run -->[[:space:]]*$/) }
  { print ""; prev = $0 }
' "$page" >"$work.sh"

cd "$work"
PATH="$(dirname "$nvar"):$scripts:$PATH" NVAR_LOCK_TIMEOUT=60 bash --noprofile --norc "$work.sh"
status=$?
((status == 0)) && echo "$(basename "$page"): every block ran"
exit $status
