#!/usr/bin/env bash
# Speed of two builds of the same program side by side, in one invocation:
# lbm_bench (the compute library alone) and bench/mpi_scaling.sh's strong
# scaling (kovrat-run, one lattice on 1, 2, 4 processes), each run ROUNDS
# times per build, the two builds interleaved (A B, then B A, ...) so a
# change of the machine's load or of its shared memory bandwidth during the
# invocation falls on both alike. Every run is pinned to one cpu list.
#
#   bash bench/compare_builds.sh BEFORE_BUILD AFTER_BUILD [rounds]   (default 5)
#   bash bench/compare_builds.sh --summary OUTPUT_FOLDER   (the table again)
#
# Per case it prints the best of the rounds (the highest MLUPS: on a shared
# machine other work only ever slows a run down) of each build, their
# ratio after/before, the spread (min-max) of each, the median of the
# rounds' own after/before ratios, and the seconds of each
# whole mpi_scaling invocation (kovrat-run from start to exit, the run
# layer's work included, which the MLUPS leave out). Also the 1-minute load
# average before each run and the share of the cpu list other programs took
# during it.
#
# Both builds run this checkout's mpi_scaling.sh against their own
# kovrat-run, and their own lbm_bench. The environment may change:
#   COMPARE_CPUS      the cpu list of every run  [10-14]
#   COMPARE_LBM_ARGS  lbm_bench's arguments  [--quick: 64^3 and 128^3]
#   COMPARE_STRONG    mpi_scaling's strong lattice edge  [128]
#   COMPARE_STEPS     mpi_scaling's steps per run (passes of 25)  [400]
#   COMPARE_PROCS     mpi_scaling's process counts  ["1 2 4"]
#   COMPARE_SKIP      "lbm" or "mpi" leaves that benchmark out  [neither]
#   COMPARE_OUT       the folder for every run's output  [a new one in /tmp]
# Threads: all of the cpu list (lbm_bench's "all" rows and mpi_scaling's
# cores are the list's size under taskset).
set -euo pipefail

# Best (highest) of each build; the invocation seconds' best is the lowest.
# The last column is the median over the rounds of after/before within one
# round (the two runs next to each other in time): steadier than the ratio
# of the bests when the machine's load swings.
summarise() {
  printf '%-32s %9s %17s %9s %17s %7s %7s %3s\n' case before "(min-max)" after "(min-max)" a/b "med a/b" n
  awk '
    { key = $2; v = $3 + 0; seen[key] = 1
      if ($1 == "before") { b[key] = b[key] " " v; vb[key, $4] = v }
      else { a[key] = a[key] " " v; va[key, $4] = v }
      if ($4 > last) last = $4 }
    function stats(list, lower, r, n, x, i, lo, hi) {
      n = split(list, x, " "); lo = hi = x[1] + 0
      for (i = 2; i <= n; ++i) { if (x[i] + 0 < lo) lo = x[i] + 0; if (x[i] + 0 > hi) hi = x[i] + 0 }
      r[1] = lower ? lo : hi; r[2] = lo; r[3] = hi; r[4] = n
    }
    function median_ratio(key, n, x, i, j, t) {
      n = 0
      for (i = 1; i <= last; ++i)
        if ((key, i) in vb && (key, i) in va && vb[key, i] > 0) x[++n] = va[key, i] / vb[key, i]
      for (i = 2; i <= n; ++i) for (j = i; j > 1 && x[j - 1] > x[j]; --j) { t = x[j]; x[j] = x[j - 1]; x[j - 1] = t }
      return n == 0 ? 0 : (n % 2 ? x[(n + 1) / 2] : (x[n / 2] + x[n / 2 + 1]) / 2)
    }
    END {
      for (key in seen) {
        lower = key ~ /seconds/
        stats(b[key], lower, rb); stats(a[key], lower, ra)
        ratio = rb[1] > 0 ? ra[1] / rb[1] : 0
        flag = (ratio < 0.98 || ratio > 1.02) ? "  <- beyond 2 %" : ""
        printf "%-32s %9.1f %8.1f-%-8.1f %9.1f %8.1f-%-8.1f %7.3f %7.3f %3d%s\n", key, rb[1], rb[2], rb[3],
          ra[1], ra[2], ra[3], ratio, median_ratio(key), (rb[4] < ra[4] ? rb[4] : ra[4]), flag
      }
    }' "$1" | sort -V
  echo "(MLUPS: best = highest of the rounds; mpi:invocation-seconds: best = lowest)"
}

if [ "${1:-}" = --summary ] && [ $# -eq 2 ]; then summarise "$2/figures.txt"; exit 0; fi
[ $# -ge 2 ] || { sed -n '2,/^set -e/p' "$0" | sed 's/^# \{0,1\}//;$d' >&2; exit 2; }
here="$(cd "$(dirname "$0")" && pwd)"
builds=("$(cd "$1" && pwd)" "$(cd "$2" && pwd)")
tags=(before after)
rounds="${3:-5}"
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || { echo "rounds: a whole number above 0, not \"$rounds\"" >&2; exit 2; }
cpus="${COMPARE_CPUS:-10-14}"
lbm_args="${COMPARE_LBM_ARGS:---quick}"
strong="${COMPARE_STRONG:-128}"
steps="${COMPARE_STEPS:-400}"
procs="${COMPARE_PROCS:-1 2 4}"
skip="${COMPARE_SKIP:-}"
case "$skip" in "" | lbm | mpi) ;; *) echo "COMPARE_SKIP: lbm or mpi, not \"$skip\"" >&2; exit 2 ;; esac
taskset -c "$cpus" true || { echo "COMPARE_CPUS: not a cpu list taskset takes: $cpus" >&2; exit 2; }
for b in "${builds[@]}"; do
  for exe in lbm_bench kovrat-run; do
    [ -x "$b/$exe" ] || { echo "no $b/$exe: build it first" >&2; exit 2; }
  done
done
out="${COMPARE_OUT:-$(mktemp -d /tmp/kovrat-compare-XXXXXX)}"
mkdir -p "$out"
figures="$out/figures.txt"  # lines: build case value round
: > "$figures"

load() { cut -d' ' -f1 /proc/loadavg; }

# The cpu list's numbers, one by one ("10-12,14" -> "10 11 12 14").
cpu_ids=""
for part in ${cpus//,/ }; do
  if [[ "$part" == *-* ]]; then cpu_ids+=" $(seq -s ' ' "${part%-*}" "${part#*-}")"; else cpu_ids+=" $part"; fi
done
ncpus="$(wc -w <<< "$cpu_ids")"
hz="$(getconf CLK_TCK)"
# Seconds the cpu list has been busy since boot, with anyone's work.
busy_seconds() {
  awk -v ids=" $cpu_ids " -v hz="$hz" '$1 ~ /^cpu[0-9]+$/ && index(ids, " " substr($1, 4) " ") {
    s += $2 + $3 + $4 + $7 + $8 + $9 } END {printf "%.2f", s / hz}' /proc/stat
}

# timed NAME TAG COMMAND...: runs the command, its output into $out/NAME.txt;
# appends to $out/load.txt the load average at its start and the share of
# the cpu list that other programs' work took while it ran (the list's busy
# time less the command's own user and system time).
timed() {
  local name="$1" tag="$2"
  shift 2
  local before_load before_busy after_busy
  before_load="$(load)"
  before_busy="$(busy_seconds)"
  /usr/bin/time -f '%e %U %S' -o "$out/$name.time" "$@" > "$out/$name.txt"
  after_busy="$(busy_seconds)"
  local elapsed user sys
  read -r elapsed user sys < "$out/$name.time"
  echo "$name $tag load $before_load foreign $(awk -v b0="$before_busy" -v b1="$after_busy" \
    -v u="$user" -v s="$sys" -v e="$elapsed" -v n="$ncpus" \
    'BEGIN {f = (b1 - b0 - u - s) / (e * n) * 100; printf "%.1f", f < 0 ? 0 : f}') %" >> "$out/load.txt"
}

# lbm_bench TAG ROUND BUILD: one run; its MLUPS figures into $figures.
lbm_run() {
  local tag="$1" i="$2" b="$3" file="$out/lbm-$1-$2.txt"
  # shellcheck disable=SC2086  # the arguments are split on purpose
  timed "lbm-$tag-$i" "$tag" taskset -c "$cpus" "$b/lbm_bench" $lbm_args
  # One-thread lines: "  double  in cache (128 x 16 x 16):  39.6 (61.7 MLUPS)   128^3: ..."
  sed -nE 's/^ +([a-z]+) +in cache [^:]*: +[0-9.]+ \(([0-9.]+) MLUPS\) +128\^3: +[0-9.]+ \(([0-9.]+) MLUPS\).*/\1 \2 \3/p' "$file" |
    while read -r precision cached big; do
      echo "$tag lbm:1-thread/$precision/cache $cached $i"
      echo "$tag lbm:1-thread/$precision/128^3 $big $i"
    done >> "$figures"
  # Table rows: size slabs precision threads MLUPS ... (11 fields, the
  # float rows 12 with f/d; "64^3 over 128^3" is not one)
  awk -v tag="$tag" -v i="$i" '(NF == 11 || NF == 12) && $1 ~ /^[0-9]+\^3$/ {printf "%s lbm:%s/%s-slab/%s/%st %s %s\n", tag, $1, $2, $3, $4, $5, i}' \
    "$file" >> "$figures"
}

# mpi_scaling TAG ROUND BUILD: one invocation; its strong rows' MLUPS and
# its seconds into $figures.
mpi_run() {
  local tag="$1" i="$2" b="$3" file="$out/mpi-$1-$2.txt"
  timed "mpi-$tag-$i" "$tag" env MPI_SCALING_CPUS="$cpus" MPI_SCALING_PROCS="$procs" \
    MPI_SCALING_STRONG="$strong" MPI_SCALING_WEAK=0 bash "$here/mpi_scaling.sh" "$b" "$steps"
  awk -v tag="$tag" -v i="$i" '/^strong/ {s = 1; next} s && $1 ~ /^[0-9]+$/ {printf "%s mpi:P=%s/%st/%s %s %s\n", tag, $1, $2, $4, $5, i}' \
    "$file" >> "$figures"
  echo "$tag mpi:invocation-seconds $(cut -d' ' -f1 "$out/mpi-$tag-$i.time") $i" >> "$figures"
}

echo "compare_builds: before $(basename "${builds[0]}") (${builds[0]}), after ${builds[1]}"
echo "  cpus $cpus, $rounds rounds; lbm_bench $lbm_args; mpi_scaling $strong^3, $steps steps, P = $procs"
echo "  outputs in $out; load average at the start $(load)"
for (( i = 1; i <= rounds; ++i )); do
  # Odd rounds before first, even rounds after first.
  order=(0 1); (( i % 2 == 0 )) && order=(1 0)
  if [ "$skip" != lbm ]; then
    for k in "${order[@]}"; do lbm_run "${tags[$k]}" "$i" "${builds[$k]}"; done
  fi
  if [ "$skip" != mpi ]; then
    for k in "${order[@]}"; do mpi_run "${tags[$k]}" "$i" "${builds[$k]}"; done
  fi
  echo "  round $i of $rounds done, load average $(load)"
done
range() { sort -g | awk 'NR == 1 {lo = $1} {hi = $1; s += $1} END {printf "%.1f-%.1f, mean %.1f", lo, hi, s / NR}'; }
echo "  load average at the end $(load); during the runs (1-minute, at each run's start):" \
  "$(awk '{print $4}' "$out/load.txt" | range)"
echo "  other programs' share of cpus $cpus during the runs (%): $(awk '{print $6}' "$out/load.txt" | range)" \
  "(per run: $out/load.txt)"

echo
summarise "$figures"
