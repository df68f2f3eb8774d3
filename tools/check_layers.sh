#!/usr/bin/env bash
# Fails when a source file includes a header across a forbidden layer boundary.
#   check_layers.sh [ROOT]              check the tree at ROOT (default: the source root)
#   check_layers.sh --self-test [ROOT]  prove the tables: every pair of layers and every exception
#                                       planted in a scratch tree, the tables against their expected
#                                       shape, against docs/ARCHITECTURE.md and against ROOT
set -uo pipefail

# The layers, top to bottom in the order docs/ARCHITECTURE.md draws them: "layer  stands-on ...".
# A file includes headers of its own folder, the public headers (include/, named without a
# folder) and headers of the layers its row names, each listed below it. Every other pair of
# layers is forbidden.
LAYERS='
tests     tools api job device improc imaging core sim platform
bench     job device improc imaging core platform
tools
api       job device core
job       device improc imaging core
device    core platform
improc    core
imaging
core      platform
sim       platform
platform
'

# Stated exceptions, one header across a forbidden pair: "where  header  why". `where` is a
# layer folder (every file of it) or one file.
EXCEPTIONS='
api/driver_lifecycle.cpp  platform/alloc.h           the driver start hooks the heap the pool uses
api/device_list.cpp       platform/alloc.h           the device list is built on the hooked heap
job/pipe.cpp              platform/alloc.h           the pipe allocates its blocks on the hooked heap
job/background.cpp        platform/alloc.h           the background read allocates on the hooked heap
job/pipe.cpp              platform/block_cache.h     ... and takes them from the blocks the device keeps
job/job_pipes.cpp         platform/block_cache.h     the pipes of a job give their blocks back to the device
job/pipe.cpp              platform/memory_status.h   the pipe sizes itself from free memory
job/pipe.h                platform/temp_file.h       the pipe spills to a temporary file
device/scanner.h          improc/stage_descriptor.h  the stage lists the model builds
device/stage_planning.cpp improc/stage_ids.h         the stage ids the model plans
device/stage_records.h    improc/stage_params.h      the stage records the model fills
improc                    platform/alloc.h           the stages allocate on the hooked heap
bench                     sim/scanner_set.h          benchmarks stand up virtual scanners as tests do
bench                     sim/generated_page.h       ... check their pages against the generated formula
bench                     sim/inquiry_block.h        ... and build a model from the virtual inquiry block
bench                     sim/jpeg_page_stream.h     ... and encode its JPEG page as the default road reference
'

# What the tables must hold; a row added or removed without changing these fails the self-test.
EXPECTED_LAYERS='tests bench tools api job device improc imaging core sim platform'
EXPECTED_ALLOWED_PAIRS=27
EXPECTED_EXCEPTIONS=16

# The directives that bring in a file: #include, GCC's #include_next (the include path searched
# on past the including file's folder) and #import (an #include that happens once).
DIRECTIVES='(include_next|include|import)'

# Top-level folders with sources that are no layer: the public headers and the build's stubs.
NOT_LAYERS='include cmake'

# Files with code: every C and C++ source or header, whatever its ending says it is.
CODE_ENDINGS='h hh hpp hxx inl ipp tpp tcc inc c cc cpp cxx'

rows() { printf '%s\n' "$1" | awk 'NF && $1 !~ /^#/'; }
layer_names() { rows "$LAYERS" | awk '{ print $1 }'; }

# Every file of root, relative to it: in a git checkout the files git tracks or would track
# (build trees are ignored), elsewhere every file but those of a build tree.
all_files() {
    local root=$1
    if [ "$(git -C "$root" rev-parse --show-toplevel 2>/dev/null)" = "$(cd "$root" && pwd -P)" ]; then
        git -C "$root" ls-files --cached --others --exclude-standard
        return
    fi
    (cd "$root" && find . -type f ! -path '*/CMakeFiles/*' | sed 's|^\./||' |
        awk -F/ '{ print }' | while read -r f; do
            [ -e "${f%%/*}/CMakeCache.txt" ] || printf '%s\n' "$f"
        done)
}
code_files() {   # file list on stdin -> the files with code
    awk -v endings="$CODE_ENDINGS" 'BEGIN { n = split(endings, e, " "); for (i = 1; i <= n; i++) code[e[i]] = 1 }
        { k = split($0, parts, "."); if (k > 1 && (parts[k] in code)) print }'
}
# Top-level folders of root that hold code.
source_folders() { all_files "$1" | code_files | awk -F/ 'NF > 1 { print $1 }' | sort -u; }

check_tree() {   # root -> prints each violation, returns 1 when there is one
    local root=${1%/} name listing
    listing=$(mktemp)
    all_files "$root" > "$listing"
    local unplaced=() placed
    placed=" $(layer_names | tr '\n' ' ') $NOT_LAYERS "
    for name in $(code_files < "$listing" | awk -F/ 'NF > 1 { print $1 }' | sort -u); do
        case "$placed" in *" $name "*) ;; *) unplaced+=("$name") ;; esac
    done
    local checked=" $(layer_names | tr '\n' ' ') include "
    {
        [ ${#unplaced[@]} -eq 0 ] || printf 'UNPLACED %s\n' "${unplaced[@]}"
        code_files < "$listing" | awk -v checked="$checked" -v root="$root/" \
            '{ f = $0; sub(/\/.*/, "", f); if (index(checked, " " f " ")) print root $0 }' |
            tr '\n' '\0' | xargs -0 -r grep -HE "^[[:space:]]*#[[:space:]]*$DIRECTIVES([^[:alnum:]_]|\$)" 2>/dev/null
        true
    } | awk -v root="$root/" -v layers="$LAYERS" -v exceptions="$EXCEPTIONS" -v listing="$listing" '
        # "a/b/../c.h" -> "a/c.h"; a path that climbs out of the root gives "".
        function normalise(path,    n, parts, out, k, i) {
            n = split(path, parts, "/")
            k = 0
            for (i = 1; i <= n; i++) {
                if (parts[i] == "." || parts[i] == "") continue
                if (parts[i] == "..") { if (k == 0) return ""; k--; continue }
                out[++k] = parts[i]
            }
            path = out[1]
            for (i = 2; i <= k; i++) path = path "/" out[i]
            return path
        }
        # The places an include may land on, in the order the build searches them: a quoted
        # name beside the including file first, then include/, the source root and the own layer
        # folder (the imaging library and the tests build with it on their path). Each that
        # exists goes into found[1..n]; the count is returned.
        function candidates(header, quoted, dir, from,    c, n) {
            n = 0
            if (quoted && (c = normalise(dir "/" header)) != "" && (c in exists)) found[++n] = c
            if ((c = normalise("include/" header)) != "" && (c in exists)) found[++n] = c
            if ((c = normalise(header)) != "" && (c in exists)) found[++n] = c
            if ((c = normalise(from "/" header)) != "" && (c in exists)) found[++n] = c
            return n
        }
        function refuse(why) {
            print "forbidden include: " file " -> " written " (" why ")"
            bad = 1
        }
        # Why an include of target from this file crosses a boundary; "" when it may.
        function crossing(target,    slash, to) {
            slash = index(target, "/")
            if (!slash) return ""
            to = substr(target, 1, slash - 1)
            if (from == "include") return to != "include" ? "the public headers include no header outside include/" : ""
            if (to == "include") {
                if (from == "imaging" && target != "include/quorvix.h") return "imaging/ takes only its own public header"
                return ""
            }
            if (!(to in layer) || to == from) return ""
            if ((from SUBSEP to) in stands || (from SUBSEP target) in except || (file SUBSEP target) in except) return ""
            return from " must not include " to "/"
        }
        BEGIN {
            while ((getline line < listing) > 0) exists[line] = 1
            close(listing)
            n = split(layers, lines, "\n")
            for (i = 1; i <= n; i++) {
                k = split(lines[i], f, " ")
                if (k == 0 || f[1] ~ /^#/) continue
                layer[f[1]] = 1
                for (j = 2; j <= k; j++) stands[f[1] SUBSEP f[j]] = 1
            }
            n = split(exceptions, lines, "\n")
            for (i = 1; i <= n; i++) if (split(lines[i], f, " ") >= 2 && f[1] !~ /^#/) except[f[1] SUBSEP f[2]] = 1
        }
        $1 == "UNPLACED" { print "folder " $2 "/ holds sources but is no layer"; bad = 1; next }
        {
            colon = index($0, ":")
            file = substr($0, length(root) + 1, colon - length(root) - 1)
            rest = substr($0, colon + 1)
            # #include_next searches on from the folder after the one the current file was
            # found in, and takes "" and <> alike: any place of the search may be where it lands.
            is_next = rest ~ /^[[:space:]]*#[[:space:]]*include_next/
            sub(/^[[:space:]]*#[[:space:]]*(include_next|include|import)[[:space:]]*/, "", rest)
            from = file
            sub(/\/.*/, "", from)
            dir = file
            sub(/\/[^\/]*$/, "", dir)
            open = substr(rest, 1, 1)
            if (open != "\"" && open != "<") {   # a macro: what it names is known only to the build
                written = rest
                sub(/[[:space:]]*(\/[\/*].*)?$/, "", written)
                refuse("an include the check cannot resolve")
                next
            }
            header = substr(rest, 2)
            closing = open == "<" ? ">.*" : "\".*"
            if (!sub(closing, "", header)) { written = rest; refuse("an include the check cannot read"); next }
            written = header
            n = candidates(header, open == "\"" || is_next, dir, from)
            if (n == 0) {
                # A <> name that is no file of the tree is a system header; a quoted one is a
                # name the build may find somewhere the check cannot see.
                if (open == "\"") refuse("an include the check cannot resolve")
                next
            }
            # #include lands on the first place found; #include_next may land on any.
            for (i = 1; i <= (is_next ? n : 1); i++)
                if ((why = crossing(found[i])) != "") { refuse(why); next }
        }
        END { exit bad }'
    local rc=$?
    rm -f "$listing"
    return $rc
}

# Cases named by the layering itself, beside the ones derived from the tables: "file  include
# expected  lands" (expected 1 fails, 0 passes; lands is the file the include finds, made in the
# scratch tree, or - for none). An include in <> is written as it stands, =NAME as a macro; a
# leading + makes it an #include_next, a leading @ an #import.
NAMED_CASES='
core/a.cpp           job/end_job.h                 1  job/end_job.h
platform/a.cpp       device/scanner.h              1  device/scanner.h
device/a.cpp         imaging/JPGCommon.h           1  imaging/JPGCommon.h
improc/a.cpp         platform/usb.h                1  platform/usb.h
bench/a.cpp          tests/device/model_fixtures.h 1  tests/device/model_fixtures.h
bench/a.cpp          tests/support/packet_reader.h 1  tests/support/packet_reader.h
job/a.cpp            platform/usb.h                1  platform/usb.h
tools/a.cpp          core/status.h                 1  core/status.h
tools/a.cpp          platform/paths.h              1  platform/paths.h
imaging/a.cpp        core/status.h                 1  core/status.h
sim/a.cpp            device/io_object.h            1  device/io_object.h
platform/a.cpp       sim/scanner_set.h             1  sim/scanner_set.h
core/a.cpp           ../job/end_job.h              1  job/end_job.h
core/b.cpp           <job/end_job.h>               1  job/end_job.h
device/sub/a.cpp     ../../imaging/JPGJpeg.h       1  imaging/JPGJpeg.h
device/b.cpp         device/../job/job_state.h     1  job/job_state.h
device/b.cpp         device/./sub/../../api/a.h    1  api/a.h
device/c.inl         job/end_job.h                 1  job/end_job.h
improc/d.ipp         ../job/end_job.h              1  job/end_job.h
device/m.cpp         =RZ_HEADER                    1  -
device/m.cpp         job/nowhere.h                 1  -
include/extra.h      job/end_job.h                 1  job/end_job.h
include/extra.h      ../device/scanner.h           1  device/scanner.h
include/extra.h      rzdrv.h                       0  include/rzdrv.h
imaging/b.cpp        rzdrv.h                       1  include/rzdrv.h
imaging/b.cpp        quorvix.h                     0  include/quorvix.h
job/a.cpp            imaging/JFIFJoiner.h          0  imaging/JFIFJoiner.h
device/a.cpp         platform/usb.h                0  platform/usb.h
device/a.cpp         ../core/status.h              0  core/status.h
device/a.cpp         <vector>                      0  -
tests/a/a.cpp        sim/scanner_set.h             0  sim/scanner_set.h
tests/a/a.cpp        support/helper.h              0  tests/support/helper.h
tools/a.cpp          rzdrv.h                       0  include/rzdrv.h
imaging/a.cpp        JPGCommon.h                   0  imaging/JPGCommon.h
device/n1.cpp        +<job/job_state.h>            1  job/job_state.h
device/n2.cpp        +job/end_job.h                1  job/end_job.h
device/n3.cpp        +../api/a.h                   1  api/a.h
improc/n4.cpp        +core/status.h                0  core/status.h
device/n5.cpp        +<vector>                     0  -
# A header reached from beside its includer searches on from the start of the path: the
# second place counts too.
device/n6.h          +job/x.h                      1  device/job/x.h
device/n6.h          +job/x.h                      1  job/x.h
core/i1.cpp          @<job/end_job.h>              1  job/end_job.h
core/i2.cpp          @platform/usb.h               0  platform/usb.h
'

self_test() {   # root
    local root=${1%/} tmp fails=0 from target header expect where row
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' RETURN
    local -a names
    mapfile -t names < <(layer_names)
    local -A stands
    while read -r from rest; do stands[$from]=" $rest "; done < <(rows "$LAYERS")

    # The tables' shape against what they must hold.
    if [ "${names[*]}" != "$EXPECTED_LAYERS" ]; then
        echo "self-test: layers are '${names[*]}', expected '$EXPECTED_LAYERS'"; fails=1
    fi
    local pairs=0 excepts
    for from in "${names[@]}"; do for target in ${stands[$from]}; do pairs=$((pairs + 1)); done; done
    [ "$pairs" = "$EXPECTED_ALLOWED_PAIRS" ] ||
        { echo "self-test: $pairs allowed pairs of layers, expected $EXPECTED_ALLOWED_PAIRS"; fails=1; }
    excepts=$(rows "$EXCEPTIONS" | wc -l)
    [ "$excepts" = "$EXPECTED_EXCEPTIONS" ] ||
        { echo "self-test: $excepts exceptions, expected $EXPECTED_EXCEPTIONS"; fails=1; }

    # The list is ordered: a layer stands only on layers listed below it.
    local below=" "
    for ((row = ${#names[@]} - 1; row >= 0; row--)); do
        from=${names[row]}
        for target in ${stands[$from]}; do
            case "$below" in *" $target "*) ;; *)
                echo "self-test: $from stands on $target, which is not a layer below it"; fails=1 ;; esac
        done
        below="$below$from "
    done

    # Plant every pair of layers, every exception with the boundaries next to it, and the named
    # cases; each planted file is one case.
    local expected=$tmp/expected
    : > "$expected"
    plant() {   # file include expect [lands]
        local lands=${4:-$2}
        [ -d "$tmp/tree/${1%/*}" ] || mkdir -p "$tmp/tree/${1%/*}"
        local directive=include name=$2
        case "$name" in
            +*) directive=include_next name=${name#+} ;;
            @*) directive=import name=${name#@} ;;
        esac
        case "$name" in
            \<*) printf '#%s %s\n' "$directive" "$name" >> "$tmp/tree/$1" ;;
            =*) printf '#%s %s\n' "$directive" "${name#=}" >> "$tmp/tree/$1" ;;
            *) printf '#%s "%s"\n' "$directive" "$name" >> "$tmp/tree/$1" ;;
        esac
        if [ "$lands" != - ] && [ ! -e "$tmp/tree/$lands" ]; then
            mkdir -p "$tmp/tree/${lands%/*}" && : > "$tmp/tree/$lands"
        fi
        local written=${name#<}
        written=${written#=}
        printf '%s %s %s\n' "$1" "$3" "${written%>}" >> "$expected"
    }
    for from in "${names[@]}"; do
        for target in "${names[@]}"; do
            [ "$from" = "$target" ] && continue
            case "${stands[$from]}" in
                *" $target "*) plant "$from/pair.cpp" "$target/probe.h" 0 ;;
                *) plant "$from/pair.cpp" "$target/probe.h" 1 ;;
            esac
        done
    done
    while read -r where header _; do
        from=${where%%/*}
        if [ "$where" = "$from" ]; then
            plant "$where/excepted.cpp" "$header" 0
            plant "$where/sub/excepted.cpp" "$header" 0
            plant "$where/other.cpp" "${header%%/*}/not_excepted.h" 1
        else
            plant "$where" "$header" 0
            plant "$where" "${header%%/*}/not_excepted.h" 1
            plant "${where%/*}/not_excepted_${where##*/}" "$header" 1
        fi
    done < <(rows "$EXCEPTIONS")
    while read -r where header expect lands; do plant "$where" "$header" "$expect" "$lands"; done < <(rows "$NAMED_CASES")
    local report
    report=$(check_tree "$tmp/tree")
    while read -r file expect header; do
        local got=0
        case "$report" in *"include: $file -> $header ("*) got=1 ;; esac
        if [ "$got" != "$expect" ]; then
            echo "self-test: $file including $header gave $got, expected $expect"
            fails=1
        fi
    done < "$expected"

    # The drawing in docs/ARCHITECTURE.md lists the same layers in the same order.
    local drawn
    drawn=$(awk '/^## Layers/ { on = 1 } on && /^```/ { if (open) exit; open = 1; next }
                 open && match($0, /^ [a-z]+\//) { printf "%s ", substr($0, 2, RLENGTH - 2) }' \
                "$root/docs/ARCHITECTURE.md" 2>/dev/null)
    [ "${drawn% }" = "${names[*]}" ] ||
        { echo "self-test: docs/ARCHITECTURE.md draws '${drawn% }', the table lists '${names[*]}'"; fails=1; }

    # The exceptions table in docs/ARCHITECTURE.md holds the same rows, where and header alike.
    local doc_rows table_rows
    doc_rows=$(awk -F'|' '/^The stated exceptions/ { on = 1 } on && /^## / { exit }
                      on && /^\| `[^`]+` \| `[^`]+` \|/ { w = $2; h = $3; gsub(/[ `]/, "", w); gsub(/[ `]/, "", h); print w, h }' \
                   "$root/docs/ARCHITECTURE.md" 2>/dev/null | sort)
    table_rows=$(rows "$EXCEPTIONS" | awk '{ print $1, $2 }' | sort)
    if [ "$doc_rows" != "$table_rows" ]; then
        echo "self-test: docs/ARCHITECTURE.md's exceptions differ from the table:"
        diff <(printf '%s\n' "$table_rows") <(printf '%s\n' "$doc_rows") | sed -n 's/^[<>] /  /p'
        fails=1
    fi

    # The tables against the tree: every layer a folder, every exception taken, no forbidden
    # include and no folder of sources left out.
    for from in "${names[@]}"; do
        [ -d "$root/$from" ] || { echo "self-test: layer $from has no folder in $root"; fails=1; }
    done
    while read -r where header _; do
        grep -rqE "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"$header\"" "$root/$where" "${SOURCE_GLOBS[@]}" 2>/dev/null ||
            { echo "self-test: exception $where -> $header is taken by no file"; fails=1; }
    done < <(rows "$EXCEPTIONS")
    if ! check_tree "$root" > "$tmp/tree-report"; then
        sed 's/^/self-test: /' "$tmp/tree-report"
        fails=1
    fi
    return $fails
}

default_root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = "--self-test" ]; then
    self_test "${2:-$default_root}" && echo "layer check tables enforced"
    exit $?
fi
root=${1:-$default_root}
check_tree "$root" && echo "no forbidden includes"
