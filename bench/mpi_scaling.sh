#!/usr/bin/env bash
# Scaling of kovrat-run split over MPI processes on this machine, in one
# invocation: strong scaling (one 256^3 lattice on P = 1, 2, 4, 8 processes)
# and weak scaling (128^3 nodes per process). Every split run is held
# against the same cores: P processes of threads = cores / P threads, each
# process bound to threads cpus of its own (taskset per process, mpirun
# binding none), against kovrat-run alone with P x threads threads on those
# P x threads cpus, on the same lattice. Per run it prints the MLUPS
# (median of the passes after the first, from the run's own log), the
# one-process reference's, the parallel efficiency MLUPS(P) / MLUPS(one
# process, the same cores), both MLUPS per core, the halo bytes each
# process sends per step and the share of the pass time spent waiting for
# halos (mean of the processes, and the most), both from kovrat-run's
# closing line.
#
#   bash bench/mpi_scaling.sh [build folder] [steps]     (default build, 100)
#
# The environment may narrow it (each unset: the default in brackets):
#   MPI_SCALING_CPUS    a cpu list for taskset (10-14); every run, mpirun and
#                       its processes stay on it  [the cpus this script may
#                       run on]
#   MPI_SCALING_CORES   the cores shared out among a run's processes, the
#                       first ones of the cpu list  [all of the list]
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
if [ -n "${MPI_SCALING_CPUS:-}" ]; then
  taskset -c "$MPI_SCALING_CPUS" true ||
    { echo "MPI_SCALING_CPUS: not a cpu list taskset takes: $MPI_SCALING_CPUS" >&2; exit 1; }
  list="$MPI_SCALING_CPUS"
else
  list="$(awk '/^Cpus_allowed_list:/ {print $2}' /proc/self/status)"
fi
# The list's cpu numbers, one by one ("10-12,14" -> 10 11 12 14).
cpus=()
for part in ${list//,/ }; do
  if [[ "$part" == *-* ]]; then
    for (( c = ${part%-*}; c <= ${part#*-}; ++c )); do cpus+=("$c"); done
  else
    cpus+=("$part")
  fi
done
cores="${MPI_SCALING_CORES:-${#cpus[@]}}"
procs="${MPI_SCALING_PROCS:-1 2 4 8}"
strong="${MPI_SCALING_STRONG:-256}"
weak="${MPI_SCALING_WEAK:-128}"
# Whole numbers only: each ends up in ini.txt or in the arithmetic below.
for value in "$cores" "$strong" "$weak" $procs; do
  [[ "$value" =~ ^[0-9]+$ ]] || { echo "not a whole number: \"$value\" (MPI_SCALING_*)" >&2; exit 1; }
done
[ "$cores" -ge 1 ] || { echo "MPI_SCALING_CORES: at least 1, not $cores" >&2; exit 1; }
# Each process gets cpus of its own, so the list must hold the cores.
[ "$cores" -le "${#cpus[@]}" ] ||
  { echo "MPI_SCALING_CORES: $cores, but the cpu list $list holds ${#cpus[@]}" >&2; exit 1; }
# The efficiency's reference is the one-process row, so it must come first.
[ "${procs%% *}" = 1 ] || { echo "MPI_SCALING_PROCS: must start with 1, not \"$procs\"" >&2; exit 1; }
nt=25
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Only for a benchmark on a machine where we may be root.
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 HWLOC_COMPONENTS=-gl

# Starts a process of a job on the cpus of its rank's line of the file $1.
cat > "$work/bind.sh" <<'END'
#!/usr/bin/env bash
own="$(sed -n "$((OMPI_COMM_WORLD_RANK + 1))p" "$1")"
shift
exec taskset -c "$own" "$@"
END
chmod +x "$work/bind.sh"

# cpus_from FIRST COUNT: COUNT cpus of the list from its FIRST (0-based),
# as a comma list.
cpus_from() {
  local IFS=,
  echo "${cpus[*]:$1:$2}"
}

# measure NAME P THREADS NX NZ: one run in its own folder, P processes of
# THREADS threads, each on THREADS cpus of its own (P = 1: kovrat-run
# alone); prints "MLUPS halo wait most".
measure() {
  local name="$1" p="$2" threads="$3" n="$4" nz="$5"
  local dir="$work/$name-$p-$threads-$nz"
  mkdir -p "$dir"
  cat > "$dir/ini.txt" <<END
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
END
  if [ "$p" -eq 1 ]; then
    (cd "$dir" && taskset -c "$(cpus_from 0 "$threads")" "$runner" 2> err.txt)
  else
    : > "$dir/ranks"
    for (( r = 0; r < p; ++r )); do cpus_from $(( r * threads )) "$threads" >> "$dir/ranks"; done
    (cd "$dir" && taskset -c "$(cpus_from 0 $(( p * threads )))" \
       mpirun --bind-to none -np "$p" "$work/bind.sh" "$dir/ranks" "$runner" 2> err.txt)
  fi
  # kovrat-run's line about threads that do not fit their cpus: the row
  # would not measure what it says.
  if grep -q 'take turns' "$dir/err.txt"; then
    echo "mpi_scaling: $name, P = $p: $(grep -m1 'take turns' "$dir/err.txt")" >&2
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
  echo "$mlups $halo $wait $most"
}

# row NAME P N NZ: the split run and its reference, one process with as
# many threads on the same cpus (for P = 1 the run itself); prints
# "P threads cores lattice MLUPS reference-MLUPS halo wait most".
row() {
  local name="$1" p="$2" n="$3" nz="$4"
  local threads=$(( cores / p )); [ "$threads" -lt 1 ] && threads=1
  local used=$(( p * threads ))
  [ "$used" -le "${#cpus[@]}" ] ||
    { echo "mpi_scaling: P = $p needs $used cpus, the list $list holds ${#cpus[@]}" >&2; return 1; }
  local mlups halo wait most one rest
  read -r mlups halo wait most <<< "$(measure "$name" "$p" "$threads" "$n" "$nz")"
  one="$mlups"
  [ "$p" -gt 1 ] && read -r one rest <<< "$(measure "$name" 1 "$used" "$n" "$nz")"
  echo "$p $threads $used ${n}x${n}x${nz} $mlups $one $halo $wait $most"
}

# Reads rows and prints the table (bench/compare_builds.sh reads P, threads,
# lattice and MLUPS from columns 1, 2, 4 and 5 of the strong one).
table() {
  printf '\n%s\n' "$1"
  printf '%3s %8s %6s %16s %9s %9s %10s %10s %10s %15s %9s %9s\n' P threads cores lattice MLUPS \
    "1p MLUPS" efficiency "MLUPS/core" "1p/core" "halo B/step" "wait %" "wait max"
  while read -r p threads used lattice mlups one halo wait most; do
    awk -v p="$p" -v t="$threads" -v c="$used" -v l="$lattice" -v m="$mlups" -v o="$one" \
      -v h="$halo" -v w="$wait" -v x="$most" 'BEGIN {
        printf "%3d %8d %6d %16s %9.1f %9.1f %10.3f %10.2f %10.2f %15s %9s %9s\n",
          p, t, c, l, m, o, (o > 0 ? m / o : 0), m / c, o / c, h, w, x }'
  done
}

echo "kovrat-run scaling on $(hostname): $cores cores of cpus $list, $steps steps of nt $nt per run;" \
  "each split run against one process on the same cores"
{
  for p in $procs; do row strong "$p" "$strong" "$strong"; done
} | table strong
[ "$weak" -eq 0 ] && exit 0
{
  for p in $procs; do
    if [ "$p" -gt 1 ]; then row weak "$p" "$weak" $(( weak * p )); fi
  done
} | table weak
