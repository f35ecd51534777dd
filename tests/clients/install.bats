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

@test "need-packages is silent when all is there, and without root names itself or make deps to run as root, never apt-get" {
    run "$repo_root/scripts/need-packages" dpkg coreutils
    [ "$status" -eq 0 ]
    [ -z "$output" ]

    local as_user=()
    [ "$(id -u)" -ne 0 ] || as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    # A copy of the script in a folder that every user may reach.
    local reachable
    reachable=$(mktemp -d /tmp/envel-need-packages.XXXXXX)
    mkdir "$reachable/scripts"
    cp "$repo_root/scripts/need-packages" "$reachable/scripts/"
    chmod -R a+rX "$reachable"
    local script=$reachable/scripts/need-packages
    # The whole list is named, not just what is missing, so that one line
    # does; and the Makefile's target where it says which.
    run env -C / "${as_user[@]}" "$script" envel-absent-package-a dpkg envel-absent-package-b
    local plain_status=$status plain_output=$output
    run env -C / "${as_user[@]}" env ENVEL_PACKAGES_FOR=check "$script" envel-absent-package-a
    rm -rf "$reachable"
    [ "$plain_status" -eq 1 ]
    [[ $plain_output == "Missing packages: envel-absent-package-a envel-absent-package-b"$'\n'* ]]
    [[ $plain_output == *$'\n  '"$script envel-absent-package-a dpkg envel-absent-package-b"$'\n'* ]]
    [[ $plain_output == *$'\n  sudo '"$script envel-absent-package-a dpkg envel-absent-package-b" ]]
    [ "$status" -eq 1 ]
    [[ $output == *$'\n  '"make -C $reachable deps TARGET=check"$'\n'* ]]
    [[ $output == *$'\n  sudo '"make -C $reachable deps TARGET=check" ]]
    [[ "$plain_output$output" != *apt-get* ]] || { echo "a bare apt-get line: $plain_output"; false; }
}

# A CTest log as ctest writes it: a gtest case, a bats suite with a passed, a
# failed and two skipped cases, one skip without a reason, and the suite
# again in part, whose cases count once.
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
3/3 Testing: clients.tin
3/3 Test: clients.tin
Output:
----------------------------------------------------------
1..2
ok 1 [sign]: tin posts # skip needs root: innd runs only as the news group
ok 2 a plain post
<end of output>
LOG
    run "$repo_root/scripts/skipped-tests" "$work/build"
    [ "$status" -eq 0 ]
    [ "$output" = "Skipped test cases, with the reason each gave:
  clients.tin: [sign]: tin posts (needs root: innd runs only as the news group)
  clients.tin: bare (no reason given)
bats: 1 passed, 1 failed, 2 skipped" ]
}

# The suites as CTest starts them, from a caller that ignored the signals
# that they send and rely on (nohup, a script's job without job control):
# the unit tests of signals and commands, and the cli suite that interrupts
# runs, with a clean environment of their own.
@test "the unit tests and the cli suite that interrupts runs pass when started with SIGINT, SIGQUIT, SIGTERM and SIGPIPE ignored" {
    [ -f "${ENVEL_BUILD_DIR:-}/CMakeCache.txt" ] ||
        { echo "ENVEL_BUILD_DIR must name a configured build tree" >&2; false; }
    # PATH without the folder that bats puts first, which would lead the
    # suite's own bats astray.
    local path
    path=$(echo "$PATH" | tr ':' '\n' | grep -v '/bats-core$' | paste -sd :)
    local ignoring=(env --ignore-signal=INT,QUIT,TERM,PIPE -i "PATH=$path" "HOME=$HOME")
    "${ignoring[@]}" "$ENVEL_BUILD_DIR/tests/unit_tests" --gtest_brief=1 \
        --gtest_filter='command_test.*:interrupt_test.*' > "$work/unit.log" 2>&1 ||
        { cat "$work/unit.log"; false; }
    local line
    line=$(sed -n 's/^add_test(cli\.cleanup \(.*\))$/\1/p' "$ENVEL_BUILD_DIR/tests/CTestTestfile.cmake")
    [ -n "$line" ] || { echo "no cli.cleanup in $ENVEL_BUILD_DIR/tests/CTestTestfile.cmake"; false; }
    local -a suite
    eval "suite=($line)"
    local envel traceable=
    envel=$(realpath "$ENVEL")
    [ -z "${ENVEL_TRACEABLE:-}" ] || traceable=$(realpath "$ENVEL_TRACEABLE")
    # Only a guard against a suite that hangs on a signal it ignores.
    (cd "$ENVEL_BUILD_DIR" && timeout -k 5 300 "${ignoring[@]}" "ENVEL=$envel" "ENVEL_TRACEABLE=$traceable" "${suite[@]}") \
        > "$work/cli.log" 2>&1 || { grep -v '^ok ' "$work/cli.log"; false; }
}
