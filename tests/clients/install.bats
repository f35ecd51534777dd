#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# make install and make uninstall, each with a Release build tree of the
# test's own and a staged DESTDIR, never the system; and the hint that
# scripts/need-packages gives a user who is not root, and the list of skipped
# cases that scripts/skipped-tests makes from a CTest log.

repo_root=$(cd "$BATS_TEST_DIRNAME/../.." && pwd)

setup() {
    work=$BATS_TEST_TMPDIR
    build=$work/build
    stage=$work/stage
}

# make in the repository, apart from any make that runs the tests.
repo_make() {
    env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make --no-print-directory -C "$repo_root" \
        RELEASE_BUILD="$build" "$@"
}

# Every file under the directory, as paths below it.
files_under() {
    (cd "$1" && find . -type f -o -type l) | sort
}

installed_files='./usr/bin/envel
./usr/share/doc/envel/changelog.gz
./usr/share/doc/envel/copyright
./usr/share/man/man1/envel.1.gz'

@test "make install stages the stripped Release build; make uninstall removes just that, under the same DESTDIR only" {
    mkdir -p "$stage/usr/bin" "$work/elsewhere/usr/bin"
    echo "not envel's" > "$stage/usr/bin/neighbour"
    echo "not this install's" > "$work/elsewhere/usr/bin/envel"
    repo_make install DESTDIR="$stage" PREFIX=/usr > "$work/install.log" 2>&1 ||
        { cat "$work/install.log"; false; }
    grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$build/CMakeCache.txt"
    file "$stage/usr/bin/envel" | grep -q ', stripped$'
    [ "$(files_under "$stage")" = "$(printf '%s\n./usr/bin/neighbour' "$installed_files" | sort)" ]

    run repo_make uninstall DESTDIR="$work/elsewhere"
    [ "$status" -ne 0 ]
    [[ $output == *"The last install went to DESTDIR=$stage; uninstall with that DESTDIR"* ]]
    [ -f "$work/elsewhere/usr/bin/envel" ]
    [ "$(files_under "$stage")" = "$(printf '%s\n./usr/bin/neighbour' "$installed_files" | sort)" ]

    repo_make uninstall DESTDIR="$stage" > "$work/uninstall.log" 2>&1 ||
        { cat "$work/uninstall.log"; false; }
    [ "$(files_under "$stage")" = ./usr/bin/neighbour ]
    [ ! -e "$stage/usr/share/doc/envel" ]
    [ -d "$stage/usr/share/man/man1" ]
    run repo_make uninstall DESTDIR="$stage"
    [ "$status" -ne 0 ]
    [[ $output == *"Nothing to uninstall"* ]]
}

# root stands in for `sudo make install` in the tree that nobody built.
@test "make install as root uses a build tree that another user owns as it is" {
    [ "$(id -u)" -eq 0 ] || skip "needs root to install another user's build"
    repo_make all > "$work/build.log" 2>&1 || { cat "$work/build.log"; false; }
    chown -R nobody: "$build"
    (cd "$build" && find . -printf '%p %s %T@ %u %m\n' | sort) > "$work/before"

    repo_make install DESTDIR="$stage" PREFIX=/usr > "$work/install.log" 2>&1 ||
        { cat "$work/install.log"; false; }
    cat "$work/install.log"
    grep -q "Installing $build/ as its owner built it" "$work/install.log"
    [ -z "$(grep 'cmake --build' "$work/install.log")" ]
    [ "$(files_under "$stage")" = "$installed_files" ]
    # Only the install's own records are new, and they belong to the owner;
    # the tree's top directory changes only by holding them.
    [ -z "$(find "$build" ! -user nobody)" ]
    (cd "$build" && find . -printf '%p %s %T@ %u %m\n' | sort) |
        grep -v '^\./install_\(manifest\|destdir\)\.txt \|^\. ' > "$work/after"
    grep -v '^\. ' "$work/before" > "$work/before-below"
    diff "$work/before-below" "$work/after"
}

@test "need-packages is silent when all is there, and without root names apt-get for root and for sudo" {
    run "$repo_root/scripts/need-packages" dpkg coreutils
    [ "$status" -eq 0 ]
    [ -z "$output" ]

    local as_user=()
    [ "$(id -u)" -ne 0 ] || as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    # The script is read from standard input, so that the user need not be
    # able to reach the repository.
    run bash -c 'cd / && "$@" sh -s envel-absent-package-a dpkg envel-absent-package-b' _ \
        "${as_user[@]}" < "$repo_root/scripts/need-packages"
    [ "$status" -eq 1 ]
    [[ $output == *$'\n  apt-get install -y envel-absent-package-a envel-absent-package-b\n'* ]]
    [[ $output == *$'\n  sudo apt-get install -y envel-absent-package-a envel-absent-package-b' ]]
}

# A CTest log as ctest writes it: a gtest case, a bats suite with a passed, a
# failed and two skipped cases, one skip without a reason.
@test "skipped-tests names every skipped bats case with its suite and reason, and counts the cases" {
    mkdir -p "$work/build/Testing/Temporary"
    cat > "$work/build/Testing/Temporary/LastTest.log" <<'LOG'
1/3 Testing: article.splits
1/3 Test: article.splits
Output:
----------------------------------------------------------
[       OK ] article.splits (0 ms)
<end of output>
2/3 Testing: clients.tin
2/3 Test: clients.tin
Output:
----------------------------------------------------------
1..4
ok 1 [sign]: tin posts # skip needs root: innd runs only as the news group
ok 2 a plain post
not ok 3 a broken post
ok 4 bare # skip
<end of output>
LOG
    run "$repo_root/scripts/skipped-tests" "$work/build"
    [ "$status" -eq 0 ]
    [ "$output" = "Skipped test cases, with the reason each gave:
  clients.tin: [sign]: tin posts (needs root: innd runs only as the news group)
  clients.tin: bare (no reason given)
bats: 1 passed, 1 failed, 2 skipped" ]
}
