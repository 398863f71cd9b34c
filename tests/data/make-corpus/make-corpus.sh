#!/usr/bin/env bash
# Builds make-corpus.cpp against the system's OpenJPEG and writes the corpus files it makes
# into tests/data/corpus (the JPEG 2000 files under valid/jp2 and broken/jp2, and the BMP with
# an embedded profile), and lists the files it wrote. The reader test compares each valid
# JPEG 2000 file with OpenJPEG's own decode of it.
#   tests/data/make-corpus/make-corpus.sh
# The files are committed: the build and the tests never run this.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
corpus=$here/../corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# shellcheck disable=SC2046 # pkg-config's flags are words
c++ -std=c++20 -O2 -Wall -Wextra "$here/make-corpus.cpp" \
    $(pkg-config --cflags --libs libopenjp2) -o "$work/make-corpus"
"$work/make-corpus" "$corpus"
