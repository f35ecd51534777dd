#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# envel as installed: the Debian packages as `make package` builds them
# (scripts/build-deb: dpkg-buildpackage on `make dist`'s tarball, here in
# folders of the suite's own), the .deb unpacked into a staging directory
# (never into the system), and `cmake --install` into a prefix and under
# DESTDIR. Each must give a working envel and a man page that man renders;
# the packages must satisfy lintian and hardening-check and come out the
# same from a second build, of `git archive`'s tarball.

repo_root=$(cd "$BATS_TEST_DIRNAME/../.." && pwd)

# Runs the command without what bats exports, its variables, its function
# and its folder on PATH, which would lead the bats that the package build
# runs its suites with astray.
outside_bats() {
    (
        local name
        for name in $(compgen -e | grep '^BATS_'); do
            export -n "$name"
        done
        export -n -f $(compgen -A function | grep '^bats_')
        PATH=$(echo "$PATH" | tr ':' '\n' | grep -v '/bats-core$' | paste -sd :)
        "$@"
    )
}

setup_file() {
    export package_dir=$BATS_FILE_TMPDIR/package-build
    outside_bats "$repo_root/scripts/build-deb" "$package_dir" > "$BATS_FILE_TMPDIR/build.log" 2>&1 ||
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
    cmp "$repo_root/debian/copyright" "$prefix/share/doc/envel/copyright"
    zcat "$prefix/share/doc/envel/changelog.gz" | cmp "$repo_root/NEWS.md" -
}

@test "dpkg-buildpackage leaves the source package, the .deb, its -dbgsym, .buildinfo and .changes in one folder" {
    local version
    version=$(project_version)
    (cd "$package_dir" && ls -p | grep -v /) > "$work/outputs"
    printf '%s\n' "envel-$version.tar.gz" "envel-dbgsym_${version}_$(dpkg --print-architecture).deb" \
        "envel_$version.dsc" "envel_$version.tar.xz" "envel_${version}_$(dpkg --print-architecture).buildinfo" \
        "envel_${version}_$(dpkg --print-architecture).changes" "envel_${version}_$(dpkg --print-architecture).deb" |
        sort > "$work/expected"
    diff "$work/expected" "$work/outputs"
    # The .changes names the others, so that lintian and dput find them.
    for file in "envel_$version.dsc" "envel_$version.tar.xz" "$(basename "$deb")" "envel-dbgsym_"*; do
        grep -q " $file\$" "$package_dir"/*.changes || { echo "the .changes lacks $file"; false; }
    done
}

@test "the .deb depends on the shared libacl and libstdc++ it links and on a pgp; its envel and man page work" {
    [ "$(dpkg-deb -f "$deb" Package)" = envel ]
    [ "$(dpkg-deb -f "$deb" Maintainer)" = "envel authors <envel@example.org>" ]
    dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ (.*//' > "$work/depends"
    for dependency in libacl1 libstdc++6 libc6 'pgpgpg | pgp'; do
        grep -qxF "$dependency" "$work/depends" || { cat "$work/depends"; echo "no $dependency"; false; }
    done
    ! grep -qx gnupg "$work/depends" || false
    [ "$(dpkg-deb -f "$deb" Enhances)" = "aerc, alpine, bsd-mailx, mutt, neomutt, s-nail, slrn, tin" ]
    [ "$(dpkg-deb -f "$deb" Suggests)" = pinentry-curses ]
    readelf -d "$staging/usr/bin/envel" > "$work/dynamic"
    grep -q 'NEEDED.*\[libacl\.so\.1\]' "$work/dynamic"
    grep -q 'NEEDED.*\[libstdc++\.so\.6\]' "$work/dynamic"
    check_installed "$staging/usr"
    zcat "$staging/usr/share/doc/envel/changelog.Debian.gz" | cmp "$repo_root/debian/changelog" -
}

@test "the -dbgsym package holds the debug information of the packaged envel, found by its build ID" {
    local build_id dbgsym
    build_id=$(readelf -n "$staging/usr/bin/envel" | sed -n 's/^ *Build ID: //p')
    [ -n "$build_id" ]
    dbgsym=$(echo "$package_dir"/envel-dbgsym_*.deb)
    dpkg-deb -x "$dbgsym" "$work/dbgsym"
    local debug_file=$work/dbgsym/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug
    [ -f "$debug_file" ]
    readelf -S "$debug_file" | grep -q '\.debug_info'
}

# No tag is allowed, whatever its severity: the list stays empty until one
# is shown to be unavoidable.
@test "lintian --pedantic --display-info finds nothing in the .changes, the source package or the .debs" {
    local allowed_tags=()
    lintian --pedantic --display-info "$package_dir"/*.changes > "$work/lintian" 2> "$work/lintian-errors" ||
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

# The second build starts from `git archive`'s tarball of the tree (its
# uncommitted changes and new files included), lies elsewhere, runs under another umask
# and time zone and without the tests; none of it may reach the packages.
@test "a second build, of git archive's tarball and without the tests, gives the identical .debs" {
    git -C "$repo_root" rev-parse --git-dir > /dev/null 2>&1 || skip "the tree is no git checkout"
    local version tree
    version=$(project_version)
    # The tree as it is, made through an index of the test's own, so that
    # the checkout's index and history stay as they are.
    cp "$(git -C "$repo_root" rev-parse --path-format=absolute --git-path index)" "$work/index"
    GIT_INDEX_FILE=$work/index git -C "$repo_root" add -A
    tree=$(GIT_INDEX_FILE=$work/index git -C "$repo_root" write-tree)
    git -C "$repo_root" archive --format=tar.gz --prefix="envel-$version/" -o "$work/archive.tar.gz" "$tree"
    (umask 002 && TZ=Pacific/Kiritimati DEB_BUILD_OPTIONS=nocheck \
        outside_bats "$repo_root/scripts/build-deb" "$work/again" "$work/archive.tar.gz") > "$work/build.log" 2>&1 ||
        { tail -n 60 "$work/build.log"; false; }
    ! grep -q 'ctest' "$work/build.log" || false
    local package
    for package in "$deb" "$package_dir"/envel-dbgsym_*.deb; do
        cmp "$package" "$work/again/$(basename "$package")"
    done
}

@test "make dist in its own unpacked tarball, without .git, writes the identical tarball" {
    local version
    version=$(project_version)
    mkdir "$work/tree"
    tar -xzf "$package_dir/envel-$version.tar.gz" -C "$work/tree"
    [ ! -e "$work/tree/envel-$version/.git" ]
    env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make --no-print-directory -C "$work/tree/envel-$version" dist \
        > "$work/dist.log" 2>&1 || { cat "$work/dist.log"; false; }
    cmp "$package_dir/envel-$version.tar.gz" "$work/tree/envel-$version/build-dist/envel-$version.tar.gz"
    tar -tzf "$package_dir/envel-$version.tar.gz" > "$work/listing"
    grep -qx "envel-$version/debian/rules" "$work/listing"
    ! grep -q -e "^envel-$version/build" -e '/\.git\(/\|$\)' "$work/listing" || false
}

@test "dpkg-source in a tree with build trees leaves them out of the source package" {
    local version
    version=$(project_version)
    mkdir "$work/tree"
    tar -xzf "$package_dir/envel-$version.tar.gz" -C "$work/tree"
    local build
    for build in build build-check build-pkg build-rel-asan; do
        mkdir "$work/tree/envel-$version/$build"
        echo junk > "$work/tree/envel-$version/$build/junk"
    done
    (cd "$work/tree/envel-$version" && dpkg-source -b .) > "$work/source.log" 2>&1 ||
        { cat "$work/source.log"; false; }
    tar -tJf "$work/tree/envel_$version.tar.xz" > "$work/listing"
    ! grep -q junk "$work/listing" || false
    grep -qx "envel-$version/scripts/build-deb" "$work/listing"
}

@test "the package, debian/changelog, the manual page and NEWS.md name the version and day of CMakeLists.txt" {
    local version
    version=$(project_version)
    [[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ]
    [ "$(dpkg-parsechangelog -l "$repo_root/debian/changelog" -S Version)" = "$version" ]
    [ "$(zcat "$staging/usr/share/man/man1/envel.1.gz" | grep '^\.Os')" = ".Os envel $version" ]
    [ "$(grep -m 1 '^## ' "$repo_root/NEWS.md")" = "## $version ($(date -u -d "@$(dpkg-parsechangelog -l "$repo_root/debian/changelog" -S Timestamp)" +%F))" ]
}

@test "debian/copyright holds the copyright line and the licence text of LICENSE" {
    local holder
    holder=$(sed -n '3s/^Copyright (c) //p' "$repo_root/LICENSE")
    [ -n "$holder" ]
    grep -qx "Copyright: $holder" "$repo_root/debian/copyright"
    sed -n '5,$p' "$repo_root/LICENSE" | sed -e 's/^$/./' -e 's/^/ /' > "$work/licence"
    sed -n '/^License: Expat$/,$p' "$repo_root/debian/copyright" | tail -n +2 > "$work/copyright-licence"
    diff "$work/licence" "$work/copyright-licence"
}

@test "a notice line of the banner names the version of CMakeLists.txt and the licence" {
    local version
    version=$(project_version)
    run "$staging/usr/bin/envel"
    # The notice lines follow the name line and the empty line.
    echo "$output" | sed -n '3,$p' | grep -E "(^| )$version([ ,;.]|$)" | grep -q MIT ||
        { echo "no notice line with $version and MIT in the banner:"; echo "$output"; false; }
}

# The scripts of debian/tests, which autopkgtest runs against the installed
# package, here against the unpacked envel, from a directory that every user
# may reach, since the round trip drops root.
@test "the autopkgtest scripts pass against the packaged envel" {
    local reachable
    reachable=$(mktemp -d /tmp/envel-autopkgtest.XXXXXX)
    chmod 755 "$reachable"
    cp "$staging/usr/bin/envel" "$reachable/envel"
    local status=0
    for script in cli gnupg-round-trip; do
        (cd "$repo_root" && ENVEL=$reachable/envel outside_bats "debian/tests/$script") > "$work/$script.log" 2>&1 ||
            { status=1; tail -n 30 "$work/$script.log"; }
    done
    rm -rf "$reachable"
    [ "$status" -eq 0 ]
    grep -q '^ok .*decrypts' "$work/gnupg-round-trip.log"
}

@test "cmake --install puts envel, its man page and documents under the prefix, and under DESTDIR" {
    [ -f "${ENVEL_BUILD_DIR:-}/CMakeCache.txt" ] ||
        { echo "ENVEL_BUILD_DIR must name a configured build tree" >&2; false; }
    cmake --install "$ENVEL_BUILD_DIR" --prefix "$work/prefix" > /dev/null
    check_installed "$work/prefix"
    DESTDIR=$work/destdir cmake --install "$ENVEL_BUILD_DIR" --prefix /opt/envel > /dev/null
    check_installed "$work/destdir/opt/envel"
}
