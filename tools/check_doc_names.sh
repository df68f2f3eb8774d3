#!/usr/bin/env bash
# Fails when the page walk or the glossary of docs/ARCHITECTURE.md names code that is not in
# the tree: every `name` in those sections must be a path that exists (globs allowed) or a
# word of the sources, each part of `A::B` alike.
#   check_doc_names.sh [ROOT]   default: the source root
set -uo pipefail

ROOT=${1:-$(cd "$(dirname "$0")/.." && pwd)}
DOC="$ROOT/docs/ARCHITECTURE.md"
SECTIONS='^## (One page, from the device to the callback|Words the code uses)$'
SOURCES=(api core device job improc imaging platform sim include tools)

[ -f "$DOC" ] || { echo "check_doc_names: no $DOC"; exit 1; }
cd "$ROOT" || exit 1

names=$(awk -v want="$SECTIONS" '/^## / { on = ($0 ~ want) } on' "$DOC" |
        grep -o '`[^`]*`' | tr -d '`' | sort -u)
[ -n "$names" ] || { echo "check_doc_names: the sections are missing from $DOC"; exit 1; }

fails=0
while IFS= read -r name; do
    word=${name%%=*}   # `VARIABLE=value`: the variable
    if [[ "$word" == */* ]]; then
        compgen -G "$word" >/dev/null || { echo "docs/ARCHITECTURE.md names a missing path: $name"; fails=1; }
        continue
    fi
    for part in ${word//::/ }; do
        if ! grep -rqw --include='*.h' --include='*.cpp' --include='*.sh' -- "$part" "${SOURCES[@]}"; then
            echo "docs/ARCHITECTURE.md names what the sources do not: $name"
            fails=1
            break
        fi
    done
done <<< "$names"
exit $fails
