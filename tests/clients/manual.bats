#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# The manual page as the build makes it for installing: lint-clean under
# mandoc and man, and its DIAGNOSTICS naming every message that envel's
# sources write.

repo_root=$(cd "$BATS_TEST_DIRNAME/../.." && pwd)

setup() {
    [ -f "${ENVEL_BUILD_DIR:-}/envel.1.gz" ] ||
        { echo "ENVEL_BUILD_DIR must name a build tree with envel.1.gz" >&2; return 1; }
    page=$ENVEL_BUILD_DIR/envel.1.gz
    work=$BATS_TEST_TMPDIR
}

@test "mandoc -Tlint and man --warnings find nothing in the page but the .Os line it is meant to have" {
    mandoc -Tlint "$page" > "$work/lint" 2>&1 || true
    # mandoc lists each page it finds that its database, where there is none,
    # "lacks": that is the machine's state, not the page's. A page referred
    # to that is not there at all is a STYLE message, and counts.
    grep -v -e ': outdated mandoc.db lacks ' \
        -e ': STYLE: operating system explicitly specified: Os envel\( (.*)\)\?$' \
        "$work/lint" > "$work/lint-left" || true
    [ ! -s "$work/lint-left" ] || { cat "$work/lint-left"; false; }
    MANWIDTH=80 man --warnings -l -P cat "$page" > /dev/null 2> "$work/man-warnings"
    [ ! -s "$work/man-warnings" ] || { cat "$work/man-warnings"; false; }
}

# The messages are found where src/*.cpp writes them to the error stream:
# perror's prefix, fprintf's and fputs' texts up to the first conversion or
# line end, and every text literal that ends in "!", which is how the
# texts that end a run are kept.
@test "DIAGNOSTICS names every message that the sources write" {
    # The section's lines without their indent, so that each message must
    # begin a line, as an entry's head does.
    MANWIDTH=1000 man -l -P cat "$page" | tr -s ' ' |
        awk '/^DIAGNOSTICS$/ { inside = 1; next } /^[A-Z]/ { inside = 0 } inside' |
        sed 's/^ *//' > "$work/diagnostics"
    [ -s "$work/diagnostics" ]
    cat "$repo_root"/src/*.cpp > "$work/sources"
    {
        grep -oP 'perror\("\K[^"]*(?="\))' "$work/sources" | sed 's/$/: /'
        grep -oP 'fprintf\(stderr, "\K[^"%\\]*' "$work/sources"
        grep -oP 'fputs\("\K(\\.|[^"\\])*(?=", stderr\))' "$work/sources"
        grep -oP '"\K(\\.|[^"\\])*!(?=")' "$work/sources"
    } | sed 's/\\"/"/g' | tr -s ' ' | sort -u > "$work/messages"
    [ "$(wc -l < "$work/messages")" -ge 20 ]
    local missing=0 message
    while IFS= read -r message; do
        awk -v message="$message" 'index($0, message) == 1 { found = 1 } END { exit !found }' \
            "$work/diagnostics" || { echo "not in DIAGNOSTICS: \"$message\""; missing=1; }
    done < "$work/messages"
    [ "$missing" -eq 0 ]
}
