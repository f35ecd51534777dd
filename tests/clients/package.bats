#!/usr/bin/env bats
# envel as installed: the Debian package made by cpack, unpacked into a
# staging directory (never into the system), and `cmake --install` into a
# prefix and under DESTDIR. Each must give a working envel and a man page
# that man renders.

setup() {
    [ -x "${ENVEL:-}" ] || { echo "ENVEL must name the envel binary" >&2; return 1; }
    ENVEL_BUILD_DIR=${ENVEL_BUILD_DIR:-$(dirname "$ENVEL")}
    [ -f "${ENVEL_BUILD_DIR:-}/CPackConfig.cmake" ] ||
        { echo "ENVEL_BUILD_DIR must name a configured build tree" >&2; return 1; }
    work=$BATS_TEST_TMPDIR
}

# Checks the envel and the man page installed under the prefix: the banner,
# a run without a directive that leaves the editor's text byte for byte, and
# the page rendered without a warning.
check_installed() {
    local prefix=$1
    local envel=$prefix/bin/envel page=$prefix/share/man/man1/envel.1
    [ -x "$envel" ]
    run "$envel"
    [ "$status" -eq 1 ]
    [[ $output == "envel - encryption and signing for mail and news"* ]]
    [[ $output == *"usage: envel EDITOR-COMMAND ARTICLE"* ]]

    printf 'To: alice@example.org\nSubject: Plain\n\nno directive here\n' > "$work/written"
    run "$envel" "cp $work/written" "$work/article"
    [ "$status" -eq 0 ]
    cmp "$work/written" "$work/article"

    MANWIDTH=80 man --warnings -l -P cat "$page" > "$work/page" 2> "$work/man-warnings"
    [ ! -s "$work/man-warnings" ] || { cat "$work/man-warnings"; false; }
    grep -q '^ENVEL(1)' "$work/page"
    for section in SYNOPSIS DESCRIPTION ENVIRONMENT FILES 'EXIT STATUS' EXAMPLES CAVEATS; do
        grep -qx "$section" "$work/page" || { echo "no $section in the page"; false; }
    done
}

@test "the .deb depends on gnupg and a pgp, and its unpacked envel and man page work" {
    cpack -G DEB --config "$ENVEL_BUILD_DIR/CPackConfig.cmake" -B "$work/packages" > "$work/cpack.log" ||
        { cat "$work/cpack.log"; false; }
    local deb
    deb=$(echo "$work"/packages/envel_*.deb)
    [ -f "$deb" ]
    [ "$(dpkg-deb -f "$deb" Package)" = envel ]
    [[ $(dpkg-deb -f "$deb" Depends) == "gnupg, pgpgpg | pgp"* ]]
    dpkg-deb -x "$deb" "$work/staging"
    check_installed "$work/staging/usr"
}

@test "cmake --install puts envel and its man page under the prefix, and under DESTDIR" {
    cmake --install "$ENVEL_BUILD_DIR" --prefix "$work/prefix" > /dev/null
    check_installed "$work/prefix"
    DESTDIR=$work/destdir cmake --install "$ENVEL_BUILD_DIR" --prefix /opt/envel > /dev/null
    check_installed "$work/destdir/opt/envel"
}
