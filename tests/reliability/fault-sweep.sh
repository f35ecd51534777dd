#!/bin/bash
# SPDX-License-Identifier: MIT
# Fault sweep: for each run, every file, spawn and wait call that envel makes
# itself is made to fail, one occurrence at a time, with a fitting error.
# strace runs without -f, so the editor, the shell and pgp see no fault.
# A case passes when envel ends non-zero with the article as the editor left
# it and nothing left in TMPDIR nor beside it (unless a removal was what
# failed), or with status 0, the correct article and nothing left behind.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
require_envel

# The errors for each kind of call; the names are strace's.
errors_of() {
    case $1 in
    openat) echo EACCES ENOSPC ;;
    read) echo EIO ;;
    write) echo ENOSPC EIO ;;
    close) echo EIO ;;
    fsync) echo EIO ;;
    rename) echo EXDEV EACCES ;;
    unlink) echo EACCES ;;
    mkdir | mkdirat) echo EACCES ;;
    rmdir) echo EBUSY ;;
    clone | clone3 | vfork | fork) echo EAGAIN ;;
    wait4 | waitid) echo ECHILD ;;
    copy_file_range) echo EIO ENOSPC EXDEV ;;
    sendfile) echo EIO ENOSPC ;;
    # EINVAL: a file system that cannot splice, which the buffered copies
    # stand in for.
    splice) echo EIO ENOSPC EINVAL ;;
    mknodat) echo EACCES ENOSPC ;;
    poll | ppoll) echo EINVAL ;;
    # ENOSYS: a system without pidfds (valgrind's), where envel polls.
    pidfd_open) echo ENOSYS EMFILE ;;
    sync_file_range) echo EIO EINVAL ;;
    pipe2) echo EMFILE ;;
    fchmod | fchown) echo EPERM ;;
    fgetxattr | fsetxattr) echo EIO ;;
    readlink) echo EACCES ;;
    lseek) echo EIO ;;
    newfstatat) echo EACCES ;;
    fcntl) echo EINVAL ;;
    # The count of what pgp left unread in its input, and the terminal test.
    ioctl) echo EINVAL ;;
    esac
}

run_case() {
    local root=$1 name=$2 call=$3 error=$4 when=$5
    local scenario=$root/scenario/$name case_dir=$root/case/$name-$call-$error-$when status=0
    local -a args
    prepare_case "$case_dir" "$scenario"
    mapfile -t args < <(envel_args "$root" "$case_dir" "$scenario")
    PATH=$root/bin:$PATH TMPDIR=$case_dir/tmp strace -qq -o /dev/null -e trace="$call" \
        -e inject="$call:error=$error:when=$when" "${args[@]}" > "$case_dir/out" 2>&1 || status=$?
    local why
    # Only a failed removal may leave working files behind, and only a failed
    # unlink a half-made rebuilt article.
    local excused=
    case $call in
    unlink) excused="tmp mail" ;;
    rmdir) excused=tmp ;;
    esac
    why=$(verdict strict "$status" "$case_dir" "$scenario" "$excused")
    report_case "$name $call#$when $error" "$why" "$case_dir"
}

if [ "${1:-}" = --case ]; then
    shift
    run_case "$@"
    exit 0
fi

make_root fault-sweep
make_stand_ins "$root"
make_scenarios "$root"

cases=$root/cases
: > "$cases"
for name in $(scenario_names); do
    trace_clean_run "$name" "a fault"
    # Every call is counted; the sweep takes each occurrence of the kinds
    # that have errors above.
    sed -n 's/^\([a-z0-9_]*\)(.*/\1/p' "$root/trace-$name" | sort | uniq -c |
        while read -r count call; do
            for error in $(errors_of "$call"); do
                for ((when = 1; when <= count; when++)); do
                    echo "$root $name $call $error $when"
                done
            done
        done >> "$cases"
    unfaulted=$(sed -n 's/^\([a-z0-9_]*\)(.*/\1/p' "$root/trace-$name" | sort -u |
        while read -r call; do [ -n "$(errors_of "$call")" ] || printf '%s ' "$call"; done)
    echo "fault sweep: $name run makes $(grep -c '^[a-z0-9_]*(' "$root/trace-$name") calls," \
        "$(grep -c " $name " "$cases") faults to inject; not faulted: $unfaulted" >&2
done

xargs -P "$(workers)" -L 1 "$0" --case < "$cases" > "$root/results" || :
summarize "fault sweep" "$root/results" "$(wc -l < "$cases")"
