# What both passes of the scan benchmark share; sourced, not run.

# The 176-byte block, for the end of an image.
block() { printf 'NetworkSetting\0\0'; printf '%-128s' bench.example.org | tr ' ' '\0'; printf '\x88\x13\0\0\x02\0\0\0'; head -c 24 /dev/zero; }
# The median of microsecond times on standard input, in ms.
median() { sort -n | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.1f", m/1e3}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
