#!/usr/bin/env bash
# Makes data/screenshot.png: the real window under Xvfb and openbox, showing a folder of
# landscape pictures drawn here (fractal ridges, haze, sun and grain at 6 and 4 megapixels;
# fixed seeds, so every run draws the same pictures), the folder chosen in the folder box,
# the first picture shown and the Fit box ticked.
# usage: data/make-screenshot.sh BUILD_DIR [OUTPUT]   (needs xvfb, openbox, xdotool, imagemagick)
# OUTPUT defaults to data/screenshot.png; the window follows the caller's locale, so
# LANG=ja_JP.UTF-8 data/make-screenshot.sh build /tmp/ja.png shows it as a Japanese user sees it.
set -euo pipefail
build=$(realpath "$1")
out=$(realpath -m "${2:-$(dirname "$(realpath "$0")")/screenshot.png}")
# A fixed folder, since the folder box and the status line show its path.
work=/tmp/imageviewer-demo
rm -rf "$work"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/Pictures" "$work/layers"

# A landscape: sky gradient, a sun, three ridges of fractal outline whose texture is plasma
# noise in the ridge's colour, hazier with distance, and a little grain.
landscape() { # seed width height sky-top sky-horizon far mid near output
    local seed=$1 w=$2 h=$3 skytop=$4 skyhorizon=$5 far=$6 mid=$7 near=$8 picture=$9
    local t=$work/layers qw=$(($2 / 4)) qh=$(($3 / 4))
    convert -size "${w}x${h}" gradient:"$skytop-$skyhorizon" "$t/sky.miff"
    convert -size "${qw}x${qh}" xc:black -fill white \
        -draw "circle $((qw * 7 / 10)),$((qh * 3 / 10)) $((qw * 7 / 10 + qh / 16)),$((qh * 3 / 10))" \
        -blur 0x$((qh / 40)) \( +clone -blur 0x$((qh / 8)) \) -compose Screen -composite \
        -resize "${w}x${h}!" "$t/sun.miff"
    ridge() { # seed base amplitude smoothness output: white below the ridge line
        convert -seed "$1" -size $((w / 8))x16 plasma:grey50-grey50 -colorspace Gray \
            -resize "${qw}x1!" -blur 0x"$4" -auto-level "$t/profile.miff"
        convert -size "${qw}x${qh}" xc:black "$t/profile.miff" \
            -fx "1 - j / h < $2 + $3 * v.p{i, 0}" -resize "${w}x${h}!" "$5"
    }
    ridge "$seed" 0.40 0.24 2 "$t/far-mask.miff"
    ridge $((seed + 1)) 0.26 0.18 6 "$t/mid-mask.miff"
    ridge $((seed + 2)) 0.06 0.16 14 "$t/near-mask.miff"
    convert -seed $((seed + 3)) -size "${qw}x${qh}" plasma:grey30-grey80 -colorspace Gray \
        -resize "${w}x${h}!" "$t/coarse.miff"
    convert -seed $((seed + 4)) -size $((w / 2))x$((h / 2)) plasma:grey20-grey90 \
        -colorspace Gray -resize "${w}x${h}!" "$t/fine.miff"
    convert "$t/coarse.miff" "$t/fine.miff" -compose Multiply -composite -auto-level \
        "$t/texture.miff"
    layer() { # colour texture-strength haze output
        convert "$t/texture.miff" +level-colors black,"$1" "$t/tint.miff"
        convert -size "${w}x${h}" xc:"$1" "$t/tint.miff" -compose Blend \
            -define compose:args="$2" -composite \
            \( -size "${w}x${h}" gradient:"rgba(255,255,255,0)-rgba(255,255,255,$3)" \) \
            -compose Over -composite "$4"
    }
    layer "$far" 30 0.35 "$t/far.miff"
    layer "$mid" 55 0.10 "$t/mid.miff"
    layer "$near" 80 0 "$t/near.miff"
    convert "$t/sky.miff" "$t/sun.miff" -compose Screen -composite \
        "$t/far.miff" "$t/far-mask.miff" -compose Over -composite \
        "$t/mid.miff" "$t/mid-mask.miff" -compose Over -composite \
        "$t/near.miff" "$t/near-mask.miff" -compose Over -composite \
        -seed $((seed + 5)) -attenuate 0.3 +noise Gaussian -quality 90 "$picture"
}
pictures=$work/Pictures
landscape 7 3000 2000 '#1d3f7a' '#f2c48d' '#8d9bb8' '#4f6b5a' '#2f4a25' "$pictures/ridges-at-dusk.jpg"
landscape 21 2400 1600 '#3a78c8' '#d8e8f4' '#a4b6cf' '#6f9160' '#3b5e2b' "$pictures/valley-at-noon.jpg"
landscape 42 2400 1600 '#2b1d4f' '#f09a6b' '#8a7ea6' '#5a4f6e' '#2a2233' "$pictures/hills-in-the-evening.jpg"
landscape 63 2400 1600 '#0f2a4a' '#9fc3d9' '#7d93a8' '#3f5a66' '#1d2f33' "$pictures/lake-before-sunrise.jpg"

cp "$build/app/imageviewer" "$work/bin/"
printf '\xef\xbb\xbf[Form]\nX=0\nY=0\nW=1024\nH=640\n\n[Pan1]\nW=220\n\n[Cbb1]\nN=1\nS1="%s/"\n\n' \
    "$pictures" >"$work/bin/imageviewer.ini"
export WORK=$work OUT=$out
xvfb-run -a -s "-screen 0 1024x640x24" bash -c '
    openbox >/dev/null 2>&1 &
    sleep 1
    HOME=$WORK "$WORK/bin/imageviewer" &
    viewer=$!
    xdotool search --sync --name "画像ビューワー" >/dev/null
    sleep 1
    # Folder box: open, first entry. File list: first name. Then the Fit box.
    xdotool mousemove 150 32 click 1; sleep 0.7; xdotool mousemove 150 31 click 1; sleep 0.7
    xdotool mousemove 60 54 click 1; sleep 1
    xdotool mousemove 13 624 click 1; sleep 1.5
    import -window root "$OUT"
    xdotool key ctrl+w
    wait $viewer
'
echo "wrote $out"
