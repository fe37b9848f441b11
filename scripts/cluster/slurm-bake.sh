#!/usr/bin/env bash
# One share of a batch run per Slurm array task.
#
#   sbatch --array=0-3 scripts/cluster/slurm-bake.sh OUT_DIR INPUT... [-- OPTIONS]
#
# Every task runs
#   quelt-ao-baker-cli bake INPUT... --out-dir OUT_DIR --shard I/N --skip-existing \
#       --report OUT_DIR/reports/report-I.json OPTIONS
# where I is the task's place in the array and N the array's size, so the
# tasks split the inputs between them and a resubmitted array only makes what
# is missing. INPUT and OUT_DIR must be on a folder every node sees.
#
# QUELT_CLI names the program (default: quelt-ao-baker-cli on the PATH);
# QUELT_COMMAND the command (bake, simplify or convert; default bake).
# The array must be contiguous (0-3 or 5-8, not 0-9:2).
#SBATCH --job-name=quelt-bake
set -euo pipefail

: "${SLURM_ARRAY_TASK_ID:?submit this script as an array job, e.g. sbatch --array=0-3 $0 OUT_DIR INPUT...}"
: "${SLURM_ARRAY_TASK_COUNT:?}"
if (($# < 2)); then
  echo "usage: sbatch --array=0-N $0 OUT_DIR INPUT... [-- OPTIONS]" >&2
  exit 2
fi
cli=${QUELT_CLI:-quelt-ao-baker-cli}
command=${QUELT_COMMAND:-bake}
index=$((SLURM_ARRAY_TASK_ID - ${SLURM_ARRAY_TASK_MIN:-0}))
count=$SLURM_ARRAY_TASK_COUNT

out=$1
shift
inputs=()
options=()
while (($#)); do
  if [[ $1 == -- ]]; then
    shift
    options=("$@")
    break
  fi
  inputs+=("$1")
  shift
done

mkdir -p "$out/reports"
exec "$cli" "$command" "${inputs[@]}" --out-dir "$out" --shard "$index/$count" --skip-existing \
  --report "$out/reports/report-$index.json" "${options[@]}"
