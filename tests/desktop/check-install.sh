#!/bin/sh
# Installs the build into a fresh prefix and checks what a desktop would use from it: the
# launcher entry and metainfo validate where they were installed, the entry's Icon= and Exec=
# resolve to installed files, and the entry offers to open no files.
#
# usage: check-install.sh BUILD_DIR APP_ID DATADIR BINDIR EXPECT_EXECUTABLE(0|1)
#        DESKTOP_FILE_VALIDATE APPSTREAMCLI
set -u

build_dir=$1
app_id=$2
datadir=$3
bindir=$4
expect_executable=$5
desktop_file_validate=$6
appstreamcli=$7

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

prefix=$(mktemp -d "${TMPDIR:-/tmp}/imageviewer-install.XXXXXX") || exit 1
trap 'rm -rf "$prefix"' EXIT

if ! log=$(cmake --install "$build_dir" --prefix "$prefix" 2>&1); then
    echo "$log"
    echo "FAIL: cmake --install $build_dir failed (is everything built?)"
    exit 1
fi

share=$prefix/$datadir
entry=$share/applications/$app_id.desktop
metainfo=$share/metainfo/$app_id.metainfo.xml

[ -f "$entry" ] || fail "no desktop entry at $entry"
[ -f "$metainfo" ] || fail "no metainfo at $metainfo"
if [ "$failures" -ne 0 ]; then
    exit 1
fi

# The validator exits 0 on warnings and hints; any line it prints is a problem.
if ! report=$("$desktop_file_validate" "$entry" 2>&1) || [ -n "$report" ]; then
    fail "desktop-file-validate on the installed entry:"
    echo "$report"
fi

# validate-tree also checks that the metainfo's launchable names an installed desktop entry.
if ! "$appstreamcli" validate-tree --no-net "$prefix"; then
    fail "appstreamcli validate-tree on the installed prefix"
fi

# Value of KEY in the entry's [Desktop Entry] group (the only group it has).
entry_value() {
    sed -n "s/^$1[[:space:]]*=[[:space:]]*//p" "$entry" | head -n 1
}

icon=$(entry_value Icon)
svg=$share/icons/hicolor/scalable/apps/$icon.svg
png=$share/icons/hicolor/48x48/apps/$icon.png
if [ -z "$icon" ]; then
    fail "the desktop entry names no Icon"
else
    if [ ! -f "$svg" ] || ! grep -q '<svg' "$svg"; then
        fail "no SVG icon at $svg"
    fi
    if [ ! -f "$png" ]; then
        fail "no PNG icon at $png"
    else
        # PNG signature, then the IHDR chunk: width and height as 32-bit big-endian integers.
        header=$(od -An -tx1 -N24 "$png" | tr -d ' \n')
        if [ "$header" != 89504e470d0a1a0a0000000d494844520000003000000030 ]; then
            fail "$png is not a 48x48 PNG (header $header)"
        fi
    fi
fi

# The program reads no arguments: the entry must pass none and claim no file types, or a file
# manager would offer it for files that it then does not show.
exec_line=$(entry_value Exec)
case $exec_line in
*%*) fail "Exec=$exec_line passes a field code" ;;
esac
if grep -q '^MimeType[[:space:]]*=' "$entry"; then
    fail "the desktop entry claims MIME types"
fi

# The entry starts the program by its full installed path, so that the program finds its own
# folder (and its settings file beside it) from the path it was started by.
program=${exec_line%% *}
if [ "$expect_executable" = 1 ]; then
    if [ "$program" != "$prefix/$bindir/imageviewer" ]; then
        fail "Exec=$exec_line does not name $prefix/$bindir/imageviewer"
    elif [ ! -x "$program" ]; then
        fail "Exec=$exec_line, but $program was not installed"
    fi
else
    echo "note: no imageviewer target in this build, so Exec=$program is not checked"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "installed desktop files are complete and valid"
