#!/usr/bin/env bash
# Checks every #include "..." in app/ and toolkit/ against the table of HACKING.md that says
# which folder's headers each folder may include; prints each include it does not allow and
# fails if there is one. A header is found by its name, which is unique in the tree (includes
# are written flat). Headers that are not in the tree (generated ones) are not checked.
#   tests/check-includes.sh [SOURCE_DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# The table: the lines after the marker, up to the first blank line.
declare -A allowed=()
table=$(awk '/^<!-- includes:/ { on = 1; next } on && /^$/ { exit } on && /^\| `/' HACKING.md)
if [ -z "$table" ]; then
    echo "$0: HACKING.md has no include table" >&2
    exit 1
fi
while IFS= read -r row; do
    folder=$(printf '%s\n' "$row" | cut -d'|' -f2 | tr -d ' `')
    allowed[$folder]=$(printf '%s\n' "$row" | cut -d'|' -f3 | tr -d '`')
done <<<"$table"

# The folder of the table that a folder of the tree belongs to, spelled out: the longest entry
# that holds it, a `*` standing for any one folder (toolkit/imaging/readers/bmp for the entry
# toolkit/imaging/readers/*). Empty when none holds it.
unit_of() {
    local folder=$1 best= key pattern
    for key in "${!allowed[@]}"; do
        pattern=${key//\*/[^/]*}
        # shellcheck disable=SC2053 # the table's key is a pattern
        if [[ $folder == $pattern || $folder == $pattern/* ]] && [ ${#key} -gt ${#best} ]; then
            best=$key
        fi
    done
    [ -n "$best" ] || return 0
    local depth
    depth=$(printf '%s\n' "$best" | tr -cd / | wc -c)
    printf '%s\n' "$folder" | cut -d/ -f1-$((depth + 1))
}
declare -A unit=()
unit_cached() { # folder: sets found
    [ -n "${unit[$1]+set}" ] || unit[$1]=$(unit_of "$1")
    found=${unit[$1]}
}
# The table's entry for a folder of the tree.
entry_of() {
    local key pattern
    for key in "${!allowed[@]}"; do
        pattern=${key//\*/[^/]*}
        # shellcheck disable=SC2053 # the table's key is a pattern
        [[ $1 == $pattern ]] && printf '%s\n' "$key" && return 0
    done
}

# Where each header of the tree lives.
declare -A home=()
while IFS= read -r header; do
    name=${header##*/}
    if [ -n "${home[$name]+set}" ]; then
        echo "$0: two headers named $name: ${home[$name]} and ${header%/*}" >&2
        exit 1
    fi
    home[$name]=${header%/*}
done < <(find app toolkit -name '*.h' | sort)

failures=0
while IFS= read -r file; do
    folder=${file%/*}
    unit_cached "$folder"
    from=$found
    if [ -z "$from" ]; then
        echo "$file: its folder is not in HACKING.md's include table"
        failures=$((failures + 1))
        continue
    fi
    while IFS= read -r included; do
        name=${included##*/}
        [ -n "${home[$name]+set}" ] || continue
        unit_cached "${home[$name]}"
        to=$found
        [ "$to" = "$from" ] && continue
        ok=
        read -r -a patterns <<<"${allowed[$(entry_of "$from")]}"
        for pattern in "${patterns[@]}"; do
            # shellcheck disable=SC2053 # the table's entry is a pattern
            [[ $to == ${pattern//\*/[^/]*} ]] && ok=1
        done
        if [ -z "$ok" ]; then
            echo "$file: includes $included from $to, which $from may not include"
            failures=$((failures + 1))
        fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find app toolkit \( -name '*.cpp' -o -name '*.h' \) | sort)

if [ "$failures" -ne 0 ]; then
    echo "$failures include(s) that HACKING.md's table does not allow" >&2
    exit 1
fi
