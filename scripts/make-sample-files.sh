#!/usr/bin/env bash
# Makes the sample files for the virtual drive in OUTDIR: a system code file per drive
# family, the bootstrap loader image and a 256 KiB image for the benchmark. The data are our
# own pseudo-random bytes from fixed seeds, so every run on every machine gives the same
# files. Needs bash and srec_cat (package srecord).
#
# The family files fit a drive-sim started with
#     --free 0x20000:0x3F7FF --system-end 0x17FF:0
# whose system code then reads back in three ranges: A 0..0x17FF, B 0x10000..0x103FF (the
# little-endian word at 0x10000 holds 0x10400, one past its end) and C 0x3F800..0x3FFFF (one
# past the last free program address). Range A has a blank hole at 0x800..0x8FF, left out of
# the file as a read-back leaves blank flash out. They are a few KiB, so that a download or a
# read-back of one takes seconds on the line. The 256 KiB image fills 0..0x3FFFF and
# reads back whole from a drive-sim started with
#     --free 0x1F000:0x1FFFF --system-end 0xFFFF:0
set -euo pipefail

usage="usage: make-sample-files.sh OUTDIR"
[ $# -eq 1 ] || {
    echo "$usage" >&2
    exit 2
}
out=$1
command -v srec_cat >/dev/null || {
    echo "make-sample-files.sh: srec_cat not found (Debian package srecord)" >&2
    exit 1
}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One printf escape per byte value, so the generator below formats nothing per byte.
escapes=()
for ((v = 0; v < 256; v++)); do
    printf -v 'escapes[v]' '\\x%02x' "$v"
done

# random_bytes SEED COUNT FILE: COUNT bytes of a 32-bit xorshift generator started at SEED
# (not 0), the low byte of each state.
random_bytes() {
    local x=$1 n=$2 i chunk=""
    : >"$3"
    for ((i = 0; i < n; i++)); do
        ((x ^= (x << 13) & 0xFFFFFFFF, x ^= x >> 17, x ^= (x << 5) & 0xFFFFFFFF))
        chunk+=${escapes[x & 0xFF]}
        if (((i & 0xFFF) == 0xFFF)); then
            printf '%b' "$chunk" >>"$3"
            chunk=""
        fi
    done
    printf '%b' "$chunk" >>"$3"
}

# piece SEED FIRST END: srec_cat arguments for random bytes at FIRST up to END (exclusive).
piece() {
    local file="$work/piece-$1-$2.bin"
    random_bytes "$1" $(($3 - $2)) "$file"
    printf '%s\n' "$file" -binary -offset "$2"
}

# Intel HEX of 32-byte records from srec_cat inputs, without line ends of its own.
to_hex() {
    srec_cat "$@" -o - -intel -obs=32 | tr -d '\r'
}

# crlf FILE: ends every line of standard input with CR LF into FILE, replaced whole.
crlf() {
    sed 's/$/\r/' >"$1.tmp"
    mv -f "$1.tmp" "$1"
}

header() { # version, hardware range and product text: ";2.1,1.0,3.0 Prime Software V2.1 ..."
    printf ';%s,%s,%s %s V%s 15 Dec 2026\n' "$1" "$2" "$3" "$4" "$1"
}

range_b_end=0x103FF
# family PREFIX PRODUCT SEED [SEGMENTED]: the family's system code file, version 2.1 for
# hardware 1.0 to 3.0. SEGMENTED reaches range B through a type 02 (segment) record instead
# of a type 04 one.
family() {
    local prefix=$1 product=$2 seed=$3 segmented=${4:-}
    mapfile -t inputs < <(
        piece $((seed)) 0 0x800
        piece $((seed + 1)) 0x900 0x1800
        piece $((seed + 2)) 0x10004 $((range_b_end + 1))
        piece $((seed + 3)) 0x3F800 0x40000
    )
    {
        header 2.1 1.0 3.0 "$product"
        to_hex "${inputs[@]}" -generate 0x10000 0x10004 -constant-l-e $((range_b_end + 1)) 4 |
            if [ -n "$segmented" ]; then
                sed 's/^:020000040001F9$/:020000021000EC/'
            else
                cat
            fi
    } | crlf "$out/${prefix}21.HEX"
}

family 7710QF "Prime Software" 0x1D2C3B4A
family 7730QF "Tyrin Software" 0x2E3D4C5B segmented
family 7717QF "Twin Software" 0x3F4E5D6C

# The loader's image covers 0xE180..0xFA5F; its stream is taken from these three blocks.
mapfile -t inputs < <(
    piece 0x4A5B6C7D 0xE200 0xE800
    piece 0x4A5B6C7E 0xF600 0xF700
    piece 0x4A5B6C7F 0xFA40 0xFA60
)
to_hex "${inputs[@]}" | crlf "$out/Bootstrp.hex"

mapfile -t inputs < <(
    piece 0x5B6C7D8E 0 0x10000
    piece 0x5B6C7D8F 0x10004 0x40000
)
{
    header 2.1 1.0 3.0 "Prime Software"
    to_hex "${inputs[@]}" -generate 0x10000 0x10004 -constant-l-e 0x20000 4
} | crlf "$out/Bench256K.HEX"
