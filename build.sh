#!/usr/bin/env bash
# Sets up a Debian 12 machine for the viewer and builds it.
#   ./build.sh run    install what is missing, build, start the viewer
#   ./build.sh test   install what is missing, build, run every test (also under the sanitizers
#                     and the fuzzers' smoke runs)
set -euo pipefail
cd "$(dirname "$0")"

BUILD_PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-image-formats-plugins libgl-dev
    libopenjp2-7-dev libtiff-dev libjpeg-dev libpng-dev zlib1g-dev libdeflate-dev libisal-dev
    libfontconfig-dev libxcb1-dev
    fonts-ipafont qt6-translations-l10n qt6-wayland
)
TEST_PACKAGES=(
    xvfb xauth openbox xdotool x11-utils
    desktop-file-utils appstream
    clang-14 libclang-rt-14-dev clang-format-14
    libjpeg-turbo-progs libopenjp2-tools
    libxtst-dev feh nsxiv
    locales-all weston
    dpkg-dev man-db
)

install_missing() {
    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" ||
            missing+=("$package")
    done
    if ((${#missing[@]})); then
        local sudo=()
        [ "$(id -u)" -eq 0 ] || sudo=(sudo)
        "${sudo[@]}" apt-get update
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends \
            "${missing[@]}"
    fi
}

jobs=$(nproc)

# Each command configures its own build folder with every option given, so that whatever ran
# before (another command, a build by hand) cannot change what it builds.
build() { # build dir, cmake options...
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja "$@"
    cmake --build "$dir" -j "$jobs"
}

# Every C++ source as .clang-format lays it out, with the clang-format installed above.
check_format() {
    command -v clang-format-14 >/dev/null || {
        echo "$0: the format check needs clang-format-14" >&2
        return 1
    }
    local report unformatted
    report=$(find app toolkit tests bench fuzz data \( -name '*.cpp' -o -name '*.h' \) -print0 |
        sort -z | xargs -0 clang-format-14 --dry-run 2>&1) || {
        echo "$report" >&2
        return 1
    }
    unformatted=$(printf '%s\n' "$report" | grep ': warning: ' | cut -d: -f1 | sort -u) || true
    if [ -n "$unformatted" ]; then
        echo "$0: these files differ from what clang-format-14 makes of them:" >&2
        echo "$unformatted" >&2
        echo "(clang-format-14 -i FILE... lays them out)" >&2
        return 1
    fi
}

# The program as Debian's packaging builds it, with dpkg-buildflags' flags (hardening and
# fortification included) and no tests: any warning fails the build.
build_with_debian_flags() { # build dir
    local cppflags
    cppflags=$(dpkg-buildflags --get CPPFLAGS)
    build "$1" -DCMAKE_BUILD_TYPE=None \
        -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags -Werror" \
        -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags -Werror" \
        -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
        -DIMAGEVIEWER_TESTS=OFF -DIMAGEVIEWER_BENCH=OFF -DIMAGEVIEWER_SANITIZE=OFF \
        -DIMAGEVIEWER_FUZZ=OFF
}

# A pass that finds no test fails: an empty pass is a broken build, not a green one.
run_tests() { # build dir, ctest options...
    local dir=$1
    shift
    ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" "$@"
}

case "${1:-}" in
run)
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
        echo "$0 run: the viewer needs a graphical session (DISPLAY and WAYLAND_DISPLAY are unset)" >&2
        exit 1
    fi
    install_missing "${BUILD_PACKAGES[@]}"
    build build-run -DCMAKE_BUILD_TYPE=Release -DIMAGEVIEWER_TESTS=OFF -DIMAGEVIEWER_BENCH=OFF \
        -DIMAGEVIEWER_SANITIZE=OFF -DIMAGEVIEWER_FUZZ=OFF
    exec build-run/app/imageviewer
    ;;
test)
    install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    check_format
    build_with_debian_flags build-debian
    # Every include of app/ and toolkit/ as HACKING.md's table allows it.
    tests/check-includes.sh
    build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DIMAGEVIEWER_TESTS=ON -DIMAGEVIEWER_BENCH=ON \
        -DIMAGEVIEWER_SANITIZE=OFF -DIMAGEVIEWER_FUZZ=OFF
    run_tests build
    # The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer, and the
    # fuzzers' smoke runs on their seeds (clang's libFuzzer, with the same sanitizers).
    # A hostile file may make a library ask for an absurd allocation and handle its failure
    # (libtiff under Qt's TIFF reader does): the sanitizer returns null there as malloc would.
    # Leaks are not reported: Qt keeps objects of its own for the process's life (the touch
    # scroller's among them). The options live in one file, which HACKING.md's lines read too.
    export $(cat tests/support/sanitizers.env)
    build build-asan -DCMAKE_BUILD_TYPE=Debug -DIMAGEVIEWER_TESTS=ON -DIMAGEVIEWER_BENCH=OFF \
        -DIMAGEVIEWER_SANITIZE=ON -DIMAGEVIEWER_FUZZ=OFF
    run_tests build-asan
    CC=clang-14 CXX=clang++-14 build build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DIMAGEVIEWER_TESTS=OFF -DIMAGEVIEWER_BENCH=OFF -DIMAGEVIEWER_SANITIZE=ON -DIMAGEVIEWER_FUZZ=ON
    run_tests build-fuzz -R '_smoke$'
    ;;
*)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
