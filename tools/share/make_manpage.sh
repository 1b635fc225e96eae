#!/usr/bin/env bash
# Generates the nvar man page from the --help texts with help2man: the
# overview from `nvar --help`, one section per command and per subcommand
# (boot add, secureboot enroll, ...) from its own --help.
# Usage: make_manpage.sh NVAR_BINARY OUTPUT
set -euo pipefail
nvar=$1
out=$2
include=$(mktemp)
trap 'rm -f "$include"' EXIT
# The subcommands a --help text lists, in its order: the CLI's own
# definitions, so a new command or subcommand is in the page at once.
subcommands() { "$nvar" "$@" --help | sed -n '/^Subcommands:/,/^$/{/^  [a-z]/s/^  \([a-z0-9-]*\).*/\1/p}'; }
section() {
  echo ".SS \"nvar $*\""
  echo ".nf"
  "$nvar" "$@" --help | sed -e 's/\\/\\\\/g' -e 's/^\./\\\&./'
  echo ".fi"
}
{
  echo "[COMMANDS]"
  for cmd in $(subcommands); do
    section "$cmd"
    for sub in $(subcommands "$cmd"); do section "$cmd" "$sub"; done
  done
  echo "[SEE ALSO]"
  echo "efibootmgr(8), efivar(1), efi-readvar(1), mokutil(1)"
} >"$include"
help2man --no-info --no-discard-stderr --section=1 --name="edit and serve UEFI variable stores through the real driver" \
  --include="$include" --output="$out" "$nvar"
