#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# envel as installed: the Debian package as `make package` builds it
# (scripts/build-deb, here in build trees of the suite's own), unpacked into
# a staging directory (never into the system), and `cmake --install` into a
# prefix and under DESTDIR. Each must give a working envel and a man page
# that man renders; the package must satisfy lintian and hardening-check and
# come out the same from two builds.

repo_root=$(cd "$BATS_TEST_DIRNAME/../.." && pwd)

setup_file() {
    export package_dir=$BATS_FILE_TMPDIR/package-build
    "$repo_root/scripts/build-deb" "$package_dir" > "$BATS_FILE_TMPDIR/build.log" 2>&1 ||
        { cat "$BATS_FILE_TMPDIR/build.log" >&3; return 1; }
    deb=$(echo "$package_dir"/envel_*.deb)
    export deb
    export staging=$BATS_FILE_TMPDIR/staging
    dpkg-deb -x "$deb" "$staging"
}

setup() {
    work=$BATS_TEST_TMPDIR
}

# The version that project() in CMakeLists.txt names.
project_version() {
    sed -n 's/^project(envel VERSION \([0-9.]*\) .*/\1/p' "$repo_root/CMakeLists.txt"
}

# Checks the envel and the man page installed under the prefix: the banner,
# a run without a directive that leaves the editor's text byte for byte, the
# page rendered without a warning, and the copyright file and changelog.
check_installed() {
    local prefix=$1
    local envel=$prefix/bin/envel page=$prefix/share/man/man1/envel.1.gz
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
    for section in SYNOPSIS DESCRIPTION ENVIRONMENT FILES 'EXIT STATUS' EXAMPLES DIAGNOSTICS \
        'SEE ALSO' CAVEATS BUGS; do
        grep -qx "$section" "$work/page" || { echo "no $section in the page"; false; }
    done
    grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' \
        "$prefix/share/doc/envel/copyright"
    grep -q '^License: Expat$' "$prefix/share/doc/envel/copyright"
    gzip -t "$prefix/share/doc/envel/changelog.gz"
}

@test "the .deb depends on gnupg and a pgp, and its unpacked envel and man page work" {
    [ "$(dpkg-deb -f "$deb" Package)" = envel ]
    [[ $(dpkg-deb -f "$deb" Depends) == "gnupg, pgpgpg | pgp"* ]]
    [ "$(dpkg-deb -f "$deb" Maintainer)" = "envel authors <envel@example.org>" ]
    check_installed "$staging/usr"
}

# No tag is allowed: the list stays empty until one is shown to be
# unavoidable with CPack.
@test "lintian --pedantic --display-info finds nothing in the .deb" {
    local allowed_tags=()
    lintian --pedantic --display-info "$deb" > "$work/lintian" 2> "$work/lintian-errors" ||
        { cat "$work/lintian" "$work/lintian-errors"; false; }
    local tag
    for tag in "${allowed_tags[@]}"; do
        sed -i "/: $tag\( \|$\)/d" "$work/lintian"
    done
    [ ! -s "$work/lintian" ] || { cat "$work/lintian"; false; }
}

@test "hardening-check finds the packaged envel built with PIE, stack protector, fortify, RELRO and bind-now" {
    hardening-check "$staging/usr/bin/envel" > "$work/hardening" || true
    cat "$work/hardening"
    local feature
    for feature in 'Position Independent Executable' 'Stack protected' 'Fortify Source functions' \
        'Read-only relocations' 'Immediate binding'; do
        grep -q "^ $feature: yes" "$work/hardening" || { echo "not yes: $feature"; false; }
    done
    file "$staging/usr/bin/envel" | grep -q ', stripped$'
}

# The second build lies elsewhere and runs under another umask and time
# zone; none of it may reach the package.
@test "a second clean build gives the identical .deb" {
    (umask 002 && TZ=Pacific/Kiritimati "$repo_root/scripts/build-deb" "$work/again") > "$work/build.log" 2>&1 ||
        { cat "$work/build.log"; false; }
    cmp "$deb" "$work/again/$(basename "$deb")"
}

@test "the package, the manual page, the changelog and NEWS.md name the version of CMakeLists.txt" {
    local version
    version=$(project_version)
    [[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ]
    [ "$(zcat "$staging/usr/share/man/man1/envel.1.gz" | grep '^\.Os')" = ".Os envel $version" ]
    zcat "$staging/usr/share/doc/envel/changelog.gz" > "$work/changelog"
    [ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ]
    [ "$(grep -m 1 '^## ' "$repo_root/NEWS.md")" = "## $version ($(date -u -d "@$(dpkg-parsechangelog -l "$work/changelog" -S Timestamp)" +%F))" ]
}

@test "a notice line of the banner names the version of CMakeLists.txt and the licence" {
    local version
    version=$(project_version)
    run "$staging/usr/bin/envel"
    # The notice lines follow the name line and the empty line.
    echo "$output" | sed -n '3,$p' | grep -E "(^| )$version([ ,;.]|$)" | grep -q MIT ||
        { echo "no notice line with $version and MIT in the banner:"; echo "$output"; false; }
}

@test "cmake --install puts envel, its man page and documents under the prefix, and under DESTDIR" {
    [ -f "${ENVEL_BUILD_DIR:-}/CPackConfig.cmake" ] ||
        { echo "ENVEL_BUILD_DIR must name a configured build tree" >&2; false; }
    cmake --install "$ENVEL_BUILD_DIR" --prefix "$work/prefix" > /dev/null
    check_installed "$work/prefix"
    DESTDIR=$work/destdir cmake --install "$ENVEL_BUILD_DIR" --prefix /opt/envel > /dev/null
    check_installed "$work/destdir/opt/envel"
}
