#!/usr/bin/env bash
# Writes the C example of docs/API.md (its one ```c block) to the given file.
set -euo pipefail
awk '/^```c$/{on=1; next} /^```$/{if(on) exit} on' "$1" > "$2"
[ -s "$2" ]
