#!/usr/bin/env bash
# Keeps the driver core's layering: every #include "..." in a core folder
# must name a header of a folder that the layering table in the README's
# "Layout" section lets that folder include ("nvar/..." is include/). An
# include the table does not allow passes only when its line ends with a
# comment "// layering: <why>", the justification it must carry.
set -euo pipefail
cd "$(dirname "$0")/.."

# The table is the first one after the marker line; its rows read
# | `folder/` | `allowed/ allowed/ ...` |
declare -A allowed
while IFS='|' read -r _ folder may _; do
  folder=$(tr -d '` ' <<<"$folder")
  allowed[${folder%/}]="${folder%/} $(tr -d '`/' <<<"$may" | tr -s ' ')"
done < <(awk '/<!-- layering table -->/ {on = 1; next}
              on && /^\| `/ {print; seen = 1; next}
              seen {exit}' README.md)
if ((${#allowed[@]} == 0)); then
  echo "check_layering: no layering table found in README.md" >&2
  exit 1
fi

# The sources of a folder: git's list in a checkout, every file elsewhere
# (a tarball), so that the check never passes for want of a file list.
sources_of() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -- "$1/"
  else
    find "$1" -type f \( -name '*.h' -o -name '*.cpp' \)
  fi
}

bad=0
for folder in "${!allowed[@]}"; do
  while IFS=: read -r file line text; do
    [[ $text == *"// layering: "?* ]] && continue
    target=$(sed -E 's/^#include "([^"]+)".*/\1/' <<<"$text")
    top=${target%%/*}
    [[ $top == nvar ]] && top=include
    if [[ " ${allowed[$folder]} " != *" $top "* ]]; then
      echo "$file:$line: $folder/ may not include $target" >&2
      bad=1
    fi
  done < <(sources_of "$folder" | xargs -r grep -nH '^#include "' || true)
done
if ((bad)); then
  echo "check_layering: includes against the layering table (README.md, Layout)" >&2
  exit 1
fi
echo "layering check passed: ${!allowed[*]}"
