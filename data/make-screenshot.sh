#!/usr/bin/env bash
# Makes data/screenshot.png: the real window under Xvfb and openbox, with a folder of pictures
# chosen in the folder box, the first one shown and the Fit box ticked.
# usage: data/make-screenshot.sh BUILD_DIR PICTURE...   (needs xvfb, openbox, xdotool, imagemagick)
set -euo pipefail
build=$(realpath "$1")
shift
out=$(dirname "$(realpath "$0")")/screenshot.png
work=/tmp/imageviewer-demo
rm -rf "$work"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/Pictures"
cp "$build/app/imageviewer" "$work/bin/"
cp "$@" "$work/Pictures/"
printf '\xef\xbb\xbf[Form]\nX=0\nY=0\nW=760\nH=480\n\n[Pan1]\nW=180\n\n[Cbb1]\nN=1\nS1="%s/"\n\n' \
    "$work/Pictures" >"$work/bin/imageviewer.ini"
export WORK=$work OUT=$out
xvfb-run -a -s "-screen 0 760x480x24" bash -c '
    openbox >/dev/null 2>&1 &
    sleep 1
    HOME=$WORK "$WORK/bin/imageviewer" &
    viewer=$!
    xdotool search --sync --name "画像ビューワー" >/dev/null
    sleep 1
    # Folder box: open, first entry. File list: first name. Then the Fit box.
    xdotool mousemove 110 32 click 1; sleep 0.7; xdotool mousemove 90 31 click 1; sleep 0.7
    xdotool mousemove 60 54 click 1; sleep 0.5
    xdotool mousemove 12 464 click 1; sleep 1
    import -window root "$OUT"
    xdotool key ctrl+w
    wait $viewer
'
echo "wrote $out"
