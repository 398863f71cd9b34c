#!/bin/bash
# debian/copyright, the licence of every file where a packager looks, against the repository:
# every file it names exists, every test image has there the licence its row in the corpus
# manifest gives, the metainfo's declared licences are the ones stated for it and for the
# project, and every licence named has its text.
#
# usage: check-copyright.sh SOURCE_DIR
set -u

source_dir=$1
copyright=$source_dir/debian/copyright
manifest=$source_dir/tests/data/corpus/MANIFEST.tsv
metainfo=$(ls "$source_dir"/data/*.metainfo.xml)

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

[ -f "$copyright" ] || { echo "FAIL: no $copyright"; exit 1; }
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' \
    "$copyright" || fail "debian/copyright does not declare the machine-readable format"

# "FILE<TAB>LICENCE" for every pattern of every Files paragraph, in the file's order.
listed=$(awk '
    /^$/ { files = ""; infiles = 0; next }
    /^Files:/ { infiles = 1; sub(/^Files:[ ]*/, ""); files = $0; next }
    infiles && /^ / { sub(/^ +/, ""); files = files " " $0; next }
    { infiles = 0 }
    /^License:/ && files != "" {
        n = split(files, f, " ")
        for (i = 1; i <= n; i++) if (f[i] != "") print f[i] "\t" $2
        files = ""
    }' "$copyright")

# The licence the file gets: the last paragraph that names it, else the one for "*".
licence_of() {
    local found
    found=$(printf '%s\n' "$listed" | awk -F'\t' -v f="$1" '$1 == f { l = $2 } END { print l }')
    [ -n "$found" ] || found=$(printf '%s\n' "$listed" | awk -F'\t' '$1 == "*" { print $2 }')
    echo "$found"
}

while IFS=$'\t' read -r file _; do
    [ "$file" = "*" ] || [ -e "$source_dir/$file" ] || fail "debian/copyright names $file, which does not exist"
done <<<"$listed"

# The manifest's licence column as the short names of the copyright format.
while IFS=$'\t' read -r path _ _ licence _; do
    case $licence in
    "MIT (this project's own"*) want=Expat ;;
    MIT-CMU*) want=MIT-CMU ;;
    "Public domain (bmpsuite"*) want=public-domain ;;
    PngSuite*) want=PngSuite ;;
    *) fail "tests/data/corpus/$path: a licence this check does not know: $licence"; continue ;;
    esac
    got=$(licence_of "tests/data/corpus/$path")
    [ "$got" = "$want" ] || fail "tests/data/corpus/$path is $got in debian/copyright, $want in the manifest"
done < <(tail -n +2 "$manifest")

metadata_licence=$(sed -n 's:.*<metadata_license>\(.*\)</metadata_license>.*:\1:p' "$metainfo")
project_licence=$(sed -n 's:.*<project_license>\(.*\)</project_license>.*:\1:p' "$metainfo")
got=$(licence_of "data/$(basename "$metainfo")")
[ "$got" = "$metadata_licence" ] ||
    fail "the metainfo is $got in debian/copyright but declares its metadata $metadata_licence"
got=$(licence_of "*")
case "$project_licence:$got" in
MIT:Expat | "$got:$got") ;;
*) fail "the project is $got in debian/copyright but $project_licence in the metainfo" ;;
esac

# Every licence named has its text: a paragraph of its own, or lines under its name in place.
for name in $(printf '%s\n' "$listed" | cut -f2 | sort -u); do
    awk -v n="$name" '
        $0 == "License: " n { named = 1; next }
        named && /^ / { text = 1 }
        { named = 0 }
        END { exit !text }' "$copyright" || fail "the licence $name has no text in debian/copyright"
done

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "debian/copyright: $(printf '%s\n' "$listed" | wc -l) files and patterns, every test image's licence as in the manifest"
