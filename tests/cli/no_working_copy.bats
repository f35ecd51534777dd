#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# No working copy of the message on disk: during a directive run neither
# envel nor any program it starts makes or writes a regular file under the
# run's TMPDIR, as strace sees every call that could; the run directory
# holds FIFOs alone.

load helpers

setup() {
    envel_setup
    export GNUPGHOME=$TEST_DIR/gnupg
    "$BATS_TEST_DIRNAME/../../scripts/make-keyring" "$GNUPGHOME" alice@example.org bob@example.org
    # An agent that gpg started under strace -f would be traced, and strace
    # would wait for it to end.
    gpgconf --launch gpg-agent
}

teardown() {
    gpgconf --kill all || true
    envel_teardown
}

# The calls by which a process makes, names, writes or removes a file.
TRACED_CALLS=open,openat,openat2,creat,mknod,mknodat,link,linkat,rename,renameat,renameat2,unlink,unlinkat,write,pwrite64,writev,pwritev,pwritev2,splice,copy_file_range,sendfile,tee,vmsplice,fallocate,ftruncate,truncate

# run_envel_traced TRACE ARGS...: run_envel under strace -f, its trace of
# TRACED_CALLS, every descriptor with its path, in TRACE.
run_envel_traced() {
    local trace=$1
    shift
    status=0
    # LeakSanitizer cannot run under ptrace.
    ASAN_OPTIONS=detect_leaks=0 strace -f -y -qq -e signal=none -e trace="$TRACED_CALLS" -o "$trace" \
        "$ENVEL_TRACED" "$@" >"$TEST_DIR/stdout" 2>"$TEST_DIR/stderr" </dev/null || status=$?
}

# assert_only_fifos_under TRACE DIR: the trace that strace -f -y wrote of
# TRACED_CALLS shows that nothing made a regular file at or under DIR, nor
# wrote one there; each offending call is printed:
#   - every mknod there makes a FIFO;
#   - no open there asks for O_TMPFILE, and one that asks for O_CREAT (or
#     is a creat) opens a FIFO made before and not yet removed: that is how
#     the shell opens `> FIFO`, which makes no file;
#   - nothing is linked or renamed to a name there;
#   - every path there that a writing call names is one of those FIFOs.
# DIR is written as the kernel names it. A call's pieces, `<unfinished ...>`
# and `<... NAME resumed>`, are joined, and the calls are taken in the
# order they ended. A relative path counts from the directory that -y shows
# beside AT_FDCWD or the descriptor, and for the calls that take none from
# the directory that the process's last such call showed.
assert_only_fifos_under() {
    local trace=$1 dir=$2
    [ -s "$trace" ] || fail "no trace in $trace" || return
    local -A pending=() cwd=() live_fifos=() fifos=()
    local -a offences=() written=() written_by=()
    local line pid text at_end=0 touched=0
    # After the last line come the calls that never resumed, their process
    # having ended inside them.
    while :; do
        if [ "$at_end" = 0 ] && IFS= read -r line; then
            # strace pads short process ids.
            [[ $line =~ ^([0-9]+)\ +(.*)$ ]] || continue
            pid=${BASH_REMATCH[1]} text=${BASH_REMATCH[2]}
            if [[ $text == *' <unfinished ...>' ]]; then
                pending[$pid]=${text% <unfinished ...>}
                continue
            fi
            if [[ $text =~ ^\<\.\.\.\ [a-z0-9_]+\ resumed\>(.*)$ ]]; then
                text=${pending[$pid]-}${BASH_REMATCH[1]}
                unset "pending[$pid]"
            fi
        else
            at_end=1
            [ ${#pending[@]} -gt 0 ] || break
            for pid in "${!pending[@]}"; do break; done
            text=${pending[$pid]}
            unset "pending[$pid]"
        fi
        [[ $text =~ ^([a-z0-9_]+)\((.*)$ ]] || continue
        local call=${BASH_REMATCH[1]} rest=${BASH_REMATCH[2]} bare="" strings=()
        # The quoted strings out of the way, as "0", "1", ..., so that no
        # path or data in them reads as a flag, a separator or a descriptor.
        while [[ $rest =~ ^([^\"]*)\"(([^\"\\]|\\.)*)\"(.*)$ ]]; do
            bare+=${BASH_REMATCH[1]}\"${#strings[@]}\"
            strings+=("${BASH_REMATCH[2]}")
            rest=${BASH_REMATCH[4]}
        done
        bare+=$rest
        [[ $bare == *"$dir"* ]] && touched=1
        [[ $bare =~ AT_FDCWD\<([^\>]*)\> ]] && cwd[$pid]=${BASH_REMATCH[1]}
        local args=() tail=$bare succeeded=0
        while [[ $tail == *', '* ]]; do
            args+=("${tail%%, *}")
            tail=${tail#*, }
        done
        args+=("$tail")
        [[ $bare =~ \)\ +=\ [0-9] ]] && succeeded=1
        # The paths the call names, each as the argument of the directory it
        # is relative to (- where the call takes none) and of the path; a
        # rename's source first, a link's or a rename's target last.
        local names=""
        case $call in
        open | creat | mknod | truncate | unlink) names="-:0" ;;
        openat | openat2 | mknodat | unlinkat) names="0:1" ;;
        link) names="-:1" ;;
        linkat) names="2:3" ;;
        rename) names="-:0 -:1" ;;
        renameat | renameat2) names="0:1 2:3" ;;
        esac
        local places=() name base path
        for name in $names; do
            [[ ${args[${name#*:}]-} =~ ^\"([0-9]+)\" ]] || continue
            path=${strings[${BASH_REMATCH[1]}]}
            if [[ $path != /* ]]; then
                base=""
                if [ "${name%:*}" = - ]; then
                    base=${cwd[$pid]-}
                elif [[ ${args[${name%:*}]} =~ \<([^\>]*)\>$ ]]; then
                    base=${BASH_REMATCH[1]}
                fi
                # A path whose directory is unknown might lie under DIR.
                path=${base:-$dir/?}/$path
            fi
            if [[ $path == *//* || $path == */./* || $path == */../* || $path == */. || $path == */.. ]]; then
                path=$(realpath -m -s -- "$path")
            fi
            places+=("$path")
        done
        # The path of the descriptor that an open returns; strace pads
        # short calls before the " = ".
        [[ $bare =~ \)\ +=\ [0-9]+\<([^\>]*)\>(\(deleted\))?$ ]] && places+=("${BASH_REMATCH[1]}")
        local under=0 not_fifo=0 place
        for place in "${places[@]}"; do
            if [[ $place == "$dir" || $place == "$dir"/* ]]; then
                under=1
                [ -n "${live_fifos[$place]-}" ] || not_fifo=1
            fi
        done
        case $call in
        open | openat | openat2 | creat)
            if [ "$under" = 1 ] && [[ $bare == *O_TMPFILE* ]]; then
                offences+=("$pid $text")
            elif [ "$not_fifo" = 1 ] && [[ $call == creat || $bare == *O_CREAT* ]]; then
                offences+=("$pid $text")
            fi
            ;;
        mknod | mknodat)
            if [ "$under" = 1 ] && [[ $bare != *S_IFIFO* ]]; then
                offences+=("$pid $text")
            elif [ "$under" = 1 ] && [ "$succeeded" = 1 ]; then
                live_fifos[${places[0]}]=1
                fifos[${places[0]}]=1
            fi
            ;;
        link | linkat | rename | renameat | renameat2)
            place=${places[-1]-}
            [[ $place == "$dir" || $place == "$dir"/* ]] && offences+=("$pid $text")
            [[ $call == rename* && $succeeded == 1 ]] && unset "live_fifos[${places[0]}]"
            ;;
        unlink | unlinkat)
            [ "$succeeded" = 0 ] || unset "live_fifos[${places[0]}]"
            ;;
        *)
            # Every descriptor and path that a writing call names, checked
            # once all the FIFOs are known; a descriptor keeps its FIFO
            # after the name is removed.
            local descriptors=$bare
            while [[ $descriptors =~ [0-9]\<([^\>]*)\>(.*)$ ]]; do
                written+=("${BASH_REMATCH[1]}")
                written_by+=("$pid $text")
                descriptors=${BASH_REMATCH[2]}
            done
            [ "$call" = truncate ] && for place in "${places[@]}"; do
                written+=("$place")
                written_by+=("$pid $text")
            done
            ;;
        esac
    done <"$trace"
    local i
    for i in "${!written[@]}"; do
        place=${written[$i]}
        [[ $place == "$dir" || $place == "$dir"/* ]] && [ -z "${fifos[$place]-}" ] &&
            offences+=("${written_by[$i]}")
    done
    [ "$touched" = 1 ] || fail "no traced call names $dir: is this a trace of the run?" || return
    [ ${#offences[@]} -eq 0 ] ||
        fail "calls that made or wrote a regular file under $dir:" "${offences[@]}"
}

# The GnuPG status lines of the pgp part of the article, read with
# `gpg -d`, in gpg.status, and the text it gives back in gpg.out.
gpg_read_pgp_part() {
    tail -c +$(($(stat -c %s "$TEST_DIR/header") + 1)) article >"$TEST_DIR/pgp.part"
    rm -f "$TEST_DIR/gpg.out"
    gpg --batch --status-file "$TEST_DIR/gpg.status" -o "$TEST_DIR/gpg.out" -d "$TEST_DIR/pgp.part" 2>/dev/null ||
        fail "gpg -d failed:" "$(cat "$TEST_DIR/gpg.status")"
}

@test "a directive run makes and writes no regular file under TMPDIR, only FIFOs, with real GnuPG and with a failing pgp" {
    require_tracing
    local bob
    bob=$(gpg --with-colons --list-keys "<bob@example.org>" | awk -F: '$1 == "fpr" { print $10; exit }')
    # case | header | body with its directives | pgp | status |
    # GnuPG status lines of the result (, between) | text they give back
    while IFS='|' read -r name header body pgp expected_status gnupg_says text; do
        # A TMPDIR of its own for each run, named as the kernel names it,
        # which is how strace -y writes the paths of descriptors.
        RUN_TMP=$(cd "$TEST_DIR" && pwd -P)/tmp-${name// /-}
        mkdir "$RUN_TMP"
        export TMPDIR=$RUN_TMP
        printf '%b' "$header" >"$TEST_DIR/header"
        printf '%b' "$header$body" >"$TEST_DIR/fixture"
        make_editor ed 0 "$TEST_DIR/fixture"
        if [ "$pgp" = failing ]; then install_stand_in_pgp 1; else rm -f "$BIN/pgp"; fi
        run_envel_traced "$TEST_DIR/trace-${name// /-}" ed article
        assert_only_fifos_under "$TEST_DIR/trace-${name// /-}" "$RUN_TMP"
        assert_leftovers
        if [ "$expected_status" != 0 ]; then
            rd=$(reported_run_dir)
            expect_run_ending "$expected_status" \
                "Error executing pgp!Command-line: pgp  -waft  -e  '<alice@example.org>' < $rd/plaintext > $rd/body"$'\n'
            assert_same_bytes "article ($name)" "$TEST_DIR/fixture" article
            assert_no_rebuild_files "$WORK"
            continue
        fi
        expect_run_ending 0 ""
        head -c "$(stat -c %s "$TEST_DIR/header")" article >"$TEST_DIR/article.header"
        assert_same_bytes "header ($name)" "$TEST_DIR/header" "$TEST_DIR/article.header"
        gpg_read_pgp_part
        IFS=',' read -r -a lines <<<"${gnupg_says//BOB/$bob}"
        for status_line in "${lines[@]}"; do
            grep -qx -- "\[GNUPG:\] $status_line" "$TEST_DIR/gpg.status" ||
                fail "$name: no status line '$status_line' in:" "$(cat "$TEST_DIR/gpg.status")"
        done
        printf -v want "%b" "$text"
        assert_content "text given back ($name)" "$want" "$TEST_DIR/gpg.out"
    done <<'EOF'
encrypt and sign|To: alice@example.org\nFrom: bob@example.org\nSubject: s\n\n|Hello\n[encrypt]\n[sign]\n- a dash line\n|gnupg|0|DECRYPTION_OKAY,VALIDSIG .* BOB|Hello\n- a dash line\n
sign without a header||[sign] bob@example.org\nHello\n- a dash line\n|gnupg|0|VALIDSIG .* BOB|Hello\n- a dash line\n
a failing pgp|To: alice@example.org\nFrom: bob@example.org\n\n|secret\n[encrypt]\n|failing|2||
EOF
}
