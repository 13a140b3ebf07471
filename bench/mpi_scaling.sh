#!/usr/bin/env bash
# Scaling of kovrat-run split over MPI processes on this machine, in one
# invocation: strong scaling (one 256^3 lattice on P = 1, 2, 4, 8 processes)
# and weak scaling (128^3 nodes per process), threads per process = cores / P.
# The reference of the efficiency is kovrat-run alone with every core on
# the same lattice (for strong scaling the P = 1 row; for weak scaling one
# such run per lattice size, the "1p" column). Per run it prints the MLUPS
# (median of the passes after the first, from the run's own log), the
# parallel efficiency MLUPS(P) / MLUPS(one process, all cores), the halo
# bytes each process sends per step and the share of the pass time spent
# waiting for halos (mean of the processes, and the most), both from
# kovrat-run's closing line.
#
#   bash bench/mpi_scaling.sh [build folder] [steps]     (default build, 100)
#
# The environment may narrow it (each unset: the default in brackets):
#   MPI_SCALING_CPUS    a cpu list for taskset (10-14); every run, mpirun and
#                       its processes (bound to none) stay on it  [any cpu]
#   MPI_SCALING_CORES   the cores shared out among a run's processes
#                       [nproc: the size of MPI_SCALING_CPUS when given]
#   MPI_SCALING_PROCS   the process counts, 1 first  ["1 2 4 8"]
#   MPI_SCALING_STRONG  the edge of the strong-scaling lattice  [256]
#   MPI_SCALING_WEAK    the edge of each process's weak-scaling lattice;
#                       0 leaves the weak table out  [128]
# For example, a quick run on five cores others leave alone:
#   MPI_SCALING_CPUS=10-14 MPI_SCALING_PROCS="1 2 4" MPI_SCALING_STRONG=128 \
#     MPI_SCALING_WEAK=0 bash bench/mpi_scaling.sh build 400
#
# The lattice is in double precision on the CPU solver; memory: about
# 2.7 GB for 256^3 and for 8 x 128^3. A shared machine makes every figure
# noisy: compare the ratios within one invocation.
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
steps="${2:-100}"
runner="$build/kovrat-run"
[ -x "$runner" ] || { echo "no $runner: build first" >&2; exit 1; }
pin=()
if [ -n "${MPI_SCALING_CPUS:-}" ]; then
  pin=(taskset -c "$MPI_SCALING_CPUS")
  "${pin[@]}" true || { echo "MPI_SCALING_CPUS: not a cpu list taskset takes: $MPI_SCALING_CPUS" >&2; exit 1; }
fi
cores="${MPI_SCALING_CORES:-$("${pin[@]}" nproc)}"
procs="${MPI_SCALING_PROCS:-1 2 4 8}"
strong="${MPI_SCALING_STRONG:-256}"
weak="${MPI_SCALING_WEAK:-128}"
# Whole numbers only: each ends up in ini.txt or in the arithmetic below.
for value in "$cores" "$strong" "$weak" $procs; do
  [[ "$value" =~ ^[0-9]+$ ]] || { echo "not a whole number: \"$value\" (MPI_SCALING_*)" >&2; exit 1; }
done
[ "$cores" -ge 1 ] || { echo "MPI_SCALING_CORES: at least 1, not $cores" >&2; exit 1; }
# The efficiency's reference is the one-process row, so it must come first.
[ "${procs%% *}" = 1 ] || { echo "MPI_SCALING_PROCS: must start with 1, not \"$procs\"" >&2; exit 1; }
nt=25
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Only for a benchmark on a machine where we may be root.
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1

# run NAME P NX NZ: one run in its own folder; prints the table row.
run() {
  local name="$1" p="$2" n="$3" nz="$4"
  local threads=$(( cores / p )); [ "$threads" -lt 1 ] && threads=1
  local dir="$work/$name-$p-$nz"
  mkdir -p "$dir"
  cat > "$dir/ini.txt" <<EOF
nx0 $n
ny0 $n
nz0 $nz
nt $nt
steps $steps
seed 1
backend cpu
precision double
threads $threads
log_every $nt
EOF
  if [ "$p" -eq 1 ]; then
    (cd "$dir" && "${pin[@]}" "$runner" 2> err.txt)
  else
    (cd "$dir" && "${pin[@]}" mpirun --oversubscribe --bind-to none -np "$p" "$runner" 2> err.txt)
  fi
  # Median MLUPS of the passes after the first (column 12 of the log).
  local mlups
  mlups="$(tail -n +3 "$dir/run.csv" | cut -d, -f12 | sort -g |
           awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}')"
  local halo="-" wait="-" most="-"
  if [ "$p" -gt 1 ]; then
    local line
    line="$(grep 'waiting for halos' "$dir/err.txt")"
    halo="$(sed -E 's/.*halo ([0-9]+) bytes.*/\1/' <<< "$line")"
    wait="$(sed -E 's/.*waiting for halos ([0-9.]+) %.*/\1/' <<< "$line")"
    most="$(sed -E 's/.*at most ([0-9.]+) %.*/\1/' <<< "$line")"
  fi
  echo "$name $p $threads $n $nz $mlups $halo $wait $most"
}

# Reads rows of run (the split run, then its one-process reference on the
# same lattice when they differ) and prints the table.
table() {
  local kind="$1"
  printf '\n%s\n' "$kind"
  printf '%3s %8s %6s %16s %9s %9s %10s %15s %9s %9s\n' P threads cores lattice MLUPS "1p MLUPS" \
    efficiency "halo B/step" "wait %" "wait max"
  local one=""
  while read -r name p threads n nz mlups halo wait most; do
    if [ "$p" -eq 1 ]; then one="$mlups"; [ "$kind" = weak ] && continue; fi
    local eff
    eff="$(awk -v m="$mlups" -v i="$one" 'BEGIN {printf "%.3f", m / i}')"
    printf '%3d %8d %6d %16s %9.1f %9.1f %10s %15s %9s %9s\n' "$p" "$threads" $(( p * threads )) \
      "${n}x${n}x${nz}" "$mlups" "$one" "$eff" "$halo" "$wait" "$most"
  done
}

echo "kovrat-run scaling on $(hostname): $cores cores${MPI_SCALING_CPUS:+ (cpus $MPI_SCALING_CPUS)}, $steps steps of nt $nt per run"
{
  for p in $procs; do run strong "$p" "$strong" "$strong"; done
} | table strong
[ "$weak" -eq 0 ] && exit 0
{
  for p in $procs; do
    run weak1 1 "$weak" $(( weak * p ))
    [ "$p" -gt 1 ] && run weak "$p" "$weak" $(( weak * p ))
  done
} | table weak
