#!/usr/bin/env bash
# Fails when docs/ARCHITECTURE.md names code that is not in the tree:
#  - every `name` of the page walk and the glossary is a path that exists (globs allowed) or a
#    word of the sources, each part of `A::B` alike;
#  - anywhere in the document, a name given with its file is defined (or declared) in that
#    file: "`Name` (`dir/file.cpp`", "`Name` in `dir/file.cpp`", "`Name`, `dir/file.cpp`" and
#    "`dir/file.cpp` (`NameA`, `NameB`)"; a path may be a glob (`job/pipe.*`), and any file it
#    matches may hold the name.
#   check_doc_names.sh [ROOT]     default: the source root
#   check_doc_names.sh --self-test  proves on a scratch tree that a name given with the wrong
#                                   file, or one that is only called there, fails the check
set -uo pipefail

check() {
    local ROOT=$1
    local DOC="$ROOT/docs/ARCHITECTURE.md"
    local SECTIONS='^## (One page, from the device to the callback|Words the code uses)$'
    local SOURCES=(api core device job improc imaging platform sim include tools)

    [ -f "$DOC" ] || { echo "check_doc_names: no $DOC"; return 1; }
    cd "$ROOT" || return 1

    local names
    names=$(awk -v want="$SECTIONS" '/^## / { on = ($0 ~ want) } on' "$DOC" |
            grep -o '`[^`]*`' | tr -d '`' | sort -u)
    [ -n "$names" ] || { echo "check_doc_names: the sections are missing from $DOC"; return 1; }

    local fails=0 name word part
    local present=()
    for d in "${SOURCES[@]}"; do [ -d "$d" ] && present+=("$d"); done
    while IFS= read -r name; do
        word=${name%%=*}   # `VARIABLE=value`: the variable
        if [[ "$word" == */* ]]; then
            compgen -G "$word" >/dev/null || { echo "docs/ARCHITECTURE.md names a missing path: $name"; fails=1; }
            continue
        fi
        for part in ${word//::/ }; do
            if ! grep -rqw --include='*.h' --include='*.cpp' --include='*.sh' -- "$part" "${present[@]}"; then
                echo "docs/ARCHITECTURE.md names what the sources do not: $name"
                fails=1
                break
            fi
        done
    done <<< "$names"

    perl -e '
        use strict; use warnings;
        my ($doc) = @ARGV;
        open(my $fh, "<", $doc) or die "check_doc_names: cannot read $doc\n";
        local $/; my $text = <$fh>; close $fh;
        $text =~ s/\s+/ /g;   # a name and its file may stand on two lines
        my $isPath = qr{[\w.*-]+(?:/[\w.*-]+)+};
        my $isName = qr{[A-Za-z_]\w*(?:::[A-Za-z_~]\w*)*};
        my @pairs;   # [name, path]
        # The name right before "(`path`", "in `path`" or ", `path`".
        while ($text =~ /`($isName)(?:\{[^`]*\}|\(\))?`\s*(?:\(|\bin\b|,)\s*`($isPath)`/g) {
            push @pairs, [$1, $2];
        }
        # "`path` (`A`, `B` and `C`)": each name of the list.
        while ($text =~ /`($isPath)`\s*\(((?:`$isName(?:\(\))?`(?:\s*,\s*|\s+and\s+)?)+)\)/g) {
            my $path = $1; my $list = $2;
            push @pairs, [$1, $path] while $list =~ /`($isName)(?:\(\))?`/g;
        }
        my %seen; my $fails = 0;
        for my $p (@pairs) {
            my ($name, $path) = @$p;
            next if $seen{"$name $path"}++;
            my @files = grep { -f } glob($path);
            if (!@files) { print "docs/ARCHITECTURE.md gives $name with a missing file: $path\n"; $fails = 1; next; }
            my @parts = split /::/, $name;
            my $last = quotemeta $parts[-1];
            my $owner = @parts > 1 ? quotemeta $parts[-2] : undef;
            my $lead = qr{^(?![ \t]*(?:return|else|case|throw|delete|new|if|while|for|switch|goto)\b)}m;
            my $found = 0;
            for my $f (@files) {
                open(my $s, "<", $f) or next; my $src = <$s>; close $s;
                if (defined $owner) {
                    $found = 1 if $src =~ /\b${owner}::${last}\s*\(/;
                    $found = 1 if $src =~ /\benum(?:\s+class)?\s+${owner}\b[^{;]*\{[^}]*\b${last}\b/;
                    $found = 1 if $src =~ /\b(?:class|struct|union|enum(?:\s+class)?)\s+${owner}\b/ &&
                        ($src =~ /${lead}[ \t]*[\w:<>,*& \t~]*\b${last}\s*(?:\(|\[[^\]]*\]\s*[;={]|[;={,])/m ||
                         $src =~ /^[ \t]+${last}\s*(?:=[^,\n]*)?,?[ \t]*(?:\/\/.*)?$/m);
                } else {
                    $found = 1 if $src =~ /\b(?:class|struct|union|enum(?:\s+class)?)\s+${last}\b/;
                    $found = 1 if $src =~ /\benum\b[^{;]*\{[^}]*\b${last}\b/;
                    $found = 1 if $src =~ /#\s*define\s+${last}\b/ || $src =~ /\busing\s+${last}\b/;
                    # At namespace scope (a line that starts with its type): a function or an object.
                    $found = 1 if $src =~ /^(?![ \t#\/}])[^\n;(]*?[\s*&]${last}\s*\(/m;
                    $found = 1 if $src =~ /^(?![ \t#\/}])[^\n(]*?\b${last}\s*(?:\[[^\]]*\])?\s*[=;{]/m;
                    # Inside a class or an enum: a member with its type, or an enumerator.
                    $found = 1 if $src =~ /${lead}[ \t]+[A-Za-z_][\w:<>,*& \t~]*[\s*&]${last}\s*(?:\(|\[[^\]]*\]\s*[;={]|[;={])/m;
                    $found = 1 if $src =~ /^[ \t]+${last}\s*(?:=[^,\n]*)?,?[ \t]*(?:\/\/.*)?$/m;
                }
                last if $found;
            }
            if (!$found) { print "docs/ARCHITECTURE.md gives $name with $path, which does not define it\n"; $fails = 1; }
        }
        exit $fails;
    ' "$DOC" || fails=1
    return $fails
}

self_test() {
    local scratch
    scratch=$(mktemp -d) || return 1
    trap 'rm -rf "$scratch"' RETURN
    mkdir -p "$scratch/docs" "$scratch/job" "$scratch/device"
    # The include line is written apart: this script is no C++ source of its layer.
    printf '#include "%s"\n' job/reader.h > "$scratch/job/reader.cpp"
    cat >> "$scratch/job/reader.cpp" <<'EOF'
bool ReadBlock(int n) { return Helper(n); }
int Reader::Take() { return 1; }
EOF
    cat > "$scratch/job/reader.h" <<'EOF'
struct Reader {
    int Take();
    unsigned dwCount;
};
enum Kind { kFirst = 1, kSecond };
bool ReadBlock(int n);
EOF
    cat > "$scratch/device/helper.cpp" <<'EOF'
bool Helper(int n) { return n > 0; }
EOF
    local walk='## One page, from the device to the callback
'
    local good='`ReadBlock` (`job/reader.cpp`) calls `Helper` in `device/helper.cpp`; `Reader::Take`,
`job/reader.cpp`; `job/reader.h` (`Reader`, `kSecond` and `ReadBlock`); `Reader::dwCount` (`job/*.h`).'
    local -a bad=(
        '`Helper` (`job/reader.cpp`) is only called there.'
        '`ReadBlock` in `device/helper.cpp`.'
        '`Reader::Skip`, `job/reader.cpp`.'
        '`device/helper.cpp` (`Helper`, `kFirst`).'
        '`Helper` (`job/missing.cpp`).'
    )
    printf '%s%s\n' "$walk" "$good" > "$scratch/docs/ARCHITECTURE.md"
    if ! (check "$scratch" >/dev/null); then
        echo "check_doc_names self-test: names given with their files were refused:"
        (check "$scratch")
        return 1
    fi
    local b
    for b in "${bad[@]}"; do
        printf '%s%s\n' "$walk" "$b" > "$scratch/docs/ARCHITECTURE.md"
        if (check "$scratch" >/dev/null); then
            echo "check_doc_names self-test: passed what it must refuse: $b"
            return 1
        fi
    done
    echo "check_doc_names self-test: $(( ${#bad[@]} + 1 )) documents judged as expected"
}

if [ "${1:-}" = "--self-test" ]; then
    self_test
    exit $?
fi
check "${1:-$(cd "$(dirname "$0")/.." && pwd)}"
exit $?
