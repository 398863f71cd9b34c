#!/bin/bash
# Installs the build into a fresh prefix whose path holds a space and a per cent sign (the
# launcher entry must quote and escape them), as a user's folder may,
# and checks what a desktop and a packager would use from it: the launcher entry and metainfo
# validate where they were installed, the entry's Icon= and Exec= resolve to installed files,
# the entry offers to open no files, the program carries no runpath, and the launcher's
# command, read as a desktop reads it, starts the program under Xvfb and openbox, and
# OpenJPEG, the decoder that meets the most hostile files, is the system's shared library, not
# a copy inside the program. Then the README's uninstall step removes everything the install
# made, folders included, and leaves alone the folders that were there before.
#
# usage: check-install.sh BUILD_DIR APP_ID DATADIR BINDIR DOCDIR DESKTOP_FILE_VALIDATE APPSTREAMCLI
#        MANDIR
set -u

build_dir=$1
app_id=$2
datadir=$3
bindir=$4
docdir=$5
desktop_file_validate=$6
appstreamcli=$7
mandir=$8

. "$(dirname "$0")/../support/xsession.sh"
xsession_enter 800x600 readelf man -- "$0" "$@"

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

top=$(mktemp -d "${TMPDIR:-/tmp}/imageviewer-install.XXXXXX") || exit 1
prefix="$top/my programs 100%"
xsession_cleanup_on_exit "$top"

if ! log=$(cmake --install "$build_dir" --prefix "$prefix" 2>&1); then
    echo "$log"
    echo "FAIL: cmake --install $build_dir failed (is everything built?)"
    exit 1
fi

share=$prefix/$datadir
entry=$share/applications/$app_id.desktop
metainfo=$share/metainfo/$app_id.metainfo.xml
program=$prefix/$bindir/imageviewer

[ -f "$entry" ] || fail "no desktop entry at $entry"
[ -f "$metainfo" ] || fail "no metainfo at $metainfo"
[ -x "$program" ] || fail "no program at $program"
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

# The licence the metainfo declares travels with the program.
license=$prefix/$docdir/LICENSE
if ! grep -q '^MIT License$' "$license" 2>/dev/null; then
    fail "no MIT licence at $license"
fi
if ! grep -q '<project_license>MIT</project_license>' "$metainfo"; then
    fail "the metainfo does not declare the MIT licence"
fi

# The manual page, which man reads without a warning (as lintian runs it).
page=$prefix/$mandir/man1/imageviewer.1
if [ ! -f "$page" ]; then
    fail "no manual page at $page"
elif ! report=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z \
    "$page" 2>&1 >/dev/null) || [ -n "$report" ]; then
    fail "man warns about the manual page: $report"
fi

# Bound at start, so that the relocations can be made read-only (relro with bind now).
if ! readelf -d "$program" | grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW'; then
    fail "the installed program is not linked with -z now: $(readelf -d "$program" | grep FLAGS)"
fi

# An installed program finds its libraries where the system keeps them.
if readelf -d "$program" | grep -Eq '\((RUNPATH|RPATH)\)'; then
    fail "the installed program carries a runpath: $(readelf -d "$program" | grep -E 'R(UN)?PATH')"
fi
# The system's security updates of OpenJPEG reach the program: it loads libopenjp2 and carries
# none of its functions itself.
readelf -d "$program" | grep NEEDED
if ! readelf -d "$program" | grep -q 'NEEDED.*\[libopenjp2\.so\.7\]'; then
    fail "the installed program does not load libopenjp2.so.7"
fi
own_openjpeg=$(nm -D --defined-only "$program" | grep -c ' opj_') || true
if [ "$own_openjpeg" -ne 0 ]; then
    fail "the installed program defines $own_openjpeg opj_ functions of its own"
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

# The program reads no arguments: the entry must claim no file types, or a file manager would
# offer it for files that it then does not show.
if grep -q '^MimeType[[:space:]]*=' "$entry"; then
    fail "the desktop entry claims MIME types"
fi

# Exec= as a desktop reads it by the freedesktop.org entry format: first the string value's
# escapes, then the command line's words, where double quotes group and a backslash inside
# them escapes ", `, $ and \; a field code (%f, %u, ...) passes something, and %% is a plain %.
exec_words=()
read_exec() {
    local value=$1 unescaped= word= quoted=0 have=0 i c next
    for ((i = 0; i < ${#value}; i++)); do
        c=${value:i:1}
        if [ "$c" = '\' ]; then
            next=${value:i+1:1}
            case $next in
            s) c=' ' ;; n) c=$'\n' ;; t) c=$'\t' ;; r) c=$'\r' ;; '\') c='\' ;;
            *) c="\\$next" ;;
            esac
            i=$((i + 1))
        fi
        unescaped+=$c
    done
    for ((i = 0; i < ${#unescaped}; i++)); do
        c=${unescaped:i:1}
        if [ "$c" = '%' ]; then
            # Desktops expand field codes inside quotes too.
            i=$((i + 1))
            [ "${unescaped:i:1}" = '%' ] || fail "Exec= passes the field code %${unescaped:i:1}"
            word+=%
            have=1
        elif [ "$quoted" = 1 ]; then
            if [ "$c" = '\' ]; then
                i=$((i + 1))
                word+=${unescaped:i:1}
            elif [ "$c" = '"' ]; then
                quoted=0
            else
                word+=$c
            fi
        elif [ "$c" = '"' ]; then
            quoted=1
            have=1
        elif [ "$c" = ' ' ]; then
            [ "$have" = 1 ] && exec_words+=("$word")
            word=
            have=0
        else
            word+=$c
            have=1
        fi
    done
    [ "$quoted" = 0 ] || fail "Exec= leaves a quote open"
    [ "$have" = 1 ] && exec_words+=("$word")
}
exec_line=$(entry_value Exec)
read_exec "$exec_line"

# The entry starts the program by its full installed path, so that the program finds its own
# folder (and its settings file beside it) from the path it was started by.
if [ "${#exec_words[@]}" -ne 1 ] || [ "${exec_words[0]}" != "$program" ]; then
    fail "Exec=$exec_line reads as ${#exec_words[@]} word(s): $(printf "[%s] " "${exec_words[@]}")"
    exit 1
fi

# The launcher's command starts the program: its window appears, and Ctrl+W closes it through
# its close sequence, which writes the settings file beside the installed program.
work=$top/home
mkdir -p "$work"
xsession_openbox "$top/openbox.log"
(cd "$work" && env -u QT_QPA_PLATFORM HOME="$work" "${exec_words[@]}" >"$top/viewer.log" 2>&1) &
viewer_pid=$!
window=$(xsession_window "$viewer_pid" '画像ビューワー') || true
if [ -z "$window" ]; then
    fail "no window from the launcher's command (log: $(cat "$top/viewer.log"))"
    exit 1
fi
status=0
xsession_close "$window" "$viewer_pid" || status=$?
if [ "$status" -eq 124 ]; then
    fail "the program did not end after Ctrl+W"
    exit 1
fi
viewer_pid=
[ "$status" -eq 0 ] || fail "the program ended with status $status (log: $(cat "$top/viewer.log"))"
[ -f "$prefix/$bindir/imageviewer.ini" ] ||
    fail "the program's close wrote no settings file beside $program"
rm -f "$prefix/$bindir/imageviewer.ini"

# The README's uninstall step: the fresh prefix is gone again, the install having made it.
manifest=$build_dir/install_manifest.txt
[ -s "$manifest" ] || fail "no install manifest at $manifest"
if ! log=$(cmake --build "$build_dir" --target uninstall 2>&1); then
    echo "$log"
    fail "the uninstall target failed"
fi
echo "after the uninstall step the prefix's folder holds: $(ls -A "$top" | tr '\n' ' ')"
if [ -e "$prefix" ]; then
    fail "left after the uninstall step: $(find "$prefix")"
fi

# Into a prefix where some folders are there already: those stay, one with a file of someone
# else's in it, another empty; everything else the install made goes.
prefix="$top/shared prefix"
mkdir -p "$prefix/$bindir" "$prefix/$datadir/applications"
echo "[Desktop Entry]" >"$prefix/$datadir/applications/someone-else.desktop"
if ! log=$(cmake --install "$build_dir" --prefix "$prefix" 2>&1); then
    echo "$log"
    fail "cmake --install into a prefix with folders of its own failed"
elif ! log=$(cmake --build "$build_dir" --target uninstall 2>&1); then
    echo "$log"
    fail "the uninstall target failed on a prefix with folders of its own"
fi
left=$(cd "$prefix" && find . -mindepth 1 | sort | tr '\n' ' ')
expected=$(printf '%s\n' "./$datadir" "./$datadir/applications" \
    "./$datadir/applications/someone-else.desktop" "./$bindir" |
    awk -F/ '{ p = "."; for (i = 2; i <= NF; i++) { p = p "/" $i; print p } }' | sort -u |
    tr '\n' ' ')
[ "$left" = "$expected" ] || fail "after install and uninstall, the prefix holds [$left], not [$expected]"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "installed files are complete and valid, and the launcher starts the program"
