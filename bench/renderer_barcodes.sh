#!/bin/sh
# Decodes the barcodes of our renderings of the sample labels and compares them with
# the payloads listed in reference_barcodes.tsv (decoded from the reference images).
#
# usage: bench/renderer_barcodes.sh [BIN_DIR] [SAMPLES_DIR]
#   BIN_DIR      folder holding zpl2png (default: build/bin)
#   SAMPLES_DIR  sample folder (default: $CORVANE_ZPL_SAMPLES, else tests/data/zpl)
# Needs zbarimg (zbar-tools) and dmtxread (dmtx-utils). Control bytes in payloads are
# shown as '^', as in the list.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$here/build/bin}
samples=${2:-${CORVANE_ZPL_SAMPLES:-$here/tests/data/zpl}}
list=$samples/reference_barcodes.tsv
[ -x "$bin/zpl2png" ] || { echo "zpl2png not found in $bin" >&2; exit 1; }
[ -f "$list" ] || { echo "$list not found" >&2; exit 1; }
command -v zbarimg >/dev/null || { echo "zbarimg (zbar-tools) is needed" >&2; exit 1; }
command -v dmtxread >/dev/null || { echo "dmtxread (dmtx-utils) is needed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Decode each label once, with the decoder the list names for it.
tail -n +2 "$list" | cut -f1,2 | sort -u | while IFS="$(printf '\t')" read -r label decoder; do
    zpl=$(ls "$samples"/*/"$label".zpl 2>/dev/null | head -n 1)
    png=$work/$label.png
    [ -f "$png" ] || "$bin/zpl2png" --width-in 4.005 --height-in 8.01 "$zpl" "$png" 2>/dev/null
    if [ "$decoder" = zbarimg ]; then
        zbarimg --quiet --raw "$png" 2>/dev/null
    else
        dmtxread -n -N 30 -m 20000 "$png" 2>/dev/null
    fi | tr '\000-\011\013-\037' '^' > "$work/$label.$decoder"
done

total=0
found=0
tab=$(printf '\t')
while IFS="$tab" read -r label decoder symbology payload; do
    [ "$label" = label ] && continue
    total=$((total + 1))
    decoded=$work/$label.$decoder
    # Each decoded symbol may satisfy one line of the list: remove it once matched.
    if grep -qxF -- "$payload" "$decoded" 2>/dev/null; then
        found=$((found + 1))
        awk -v p="$payload" 'done || $0 != p { print; next } { done = 1 }' "$decoded" > "$decoded.tmp" && mv "$decoded.tmp" "$decoded"
        printf 'match  %-16s %-10s %s\n' "$label" "$symbology" "$payload"
    else
        printf 'MISS   %-16s %-10s %s\n' "$label" "$symbology" "$payload"
    fi
done < "$list"
echo "barcodes decoded to the reference payload: $found of $total"
