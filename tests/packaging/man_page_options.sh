#!/usr/bin/env bash
# The options a man page describes are the options the program's --help lists, both ways: an
# option added to the program but not to its page, or left in the page after it went, fails.
# Options are the words "-x" and "--word" at the start of a word, anywhere in either text but
# the page's examples (which may call other programs).
# Usage: man_page_options.sh <program> <man page source>
set -euo pipefail
[ $# -eq 2 ] || {
    echo "usage: $0 <program> <man page>" >&2
    exit 2
}
program=$1
page=$2

options() {
    grep -oE '(^|[^A-Za-z0-9_-])--?[A-Za-z][A-Za-z0-9-]*' | sed -E 's/^[^-]*//' | sort -u
}
help_options=$("$program" --help | options)
# roff writes a dash as \- and switches fonts with \fB, \fI, \fR, \fP.
page_options=$(awk '/^\.SH/ { examples = ($2 == "EXAMPLES") } !examples && !/^\.\\"/' "$page" |
    sed -E -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\\(dq/"/g' | options)

status=0
missing=$(comm -23 <(echo "$help_options") <(echo "$page_options"))
extra=$(comm -13 <(echo "$help_options") <(echo "$page_options"))
if [ -n "$missing" ]; then
    echo "$page does not describe: $(xargs <<<"$missing")" >&2
    status=1
fi
if [ -n "$extra" ]; then
    echo "$page describes what $(basename "$program") --help does not list: $(xargs <<<"$extra")" >&2
    status=1
fi
[ $status -ne 0 ] || echo "$(basename "$page"): $(echo "$help_options" | wc -l) options, as --help lists them"
exit $status
