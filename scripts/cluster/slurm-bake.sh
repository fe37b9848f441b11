#!/usr/bin/env bash
# One share of a batch run per Slurm array task.
#
#   sbatch --array=0-3 scripts/cluster/slurm-bake.sh OUT_DIR INPUT... [-- OPTIONS]
#
# Every task runs
#   quelt-ao-baker-cli bake --out-dir=OUT_DIR --shard I/N --skip-existing \
#       --report=OUT_DIR/reports/report-I.json OPTIONS -- INPUT...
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
case $command in
  bake | simplify | convert) ;;
  *) echo "QUELT_COMMAND must be bake, simplify or convert, not \"$command\"" >&2; exit 2 ;;
esac
# Shell arithmetic evaluates the text of a variable as an expression, and an
# expression can run a command: only plain numbers reach it.
for name in SLURM_ARRAY_TASK_ID SLURM_ARRAY_TASK_COUNT SLURM_ARRAY_TASK_MIN; do
  value=${!name-0}
  if [[ ! $value =~ ^[0-9]{1,9}$ ]]; then
    echo "$name must be a whole number, not \"$value\"" >&2
    exit 2
  fi
done
index=$((10#$SLURM_ARRAY_TASK_ID - 10#${SLURM_ARRAY_TASK_MIN:-0}))
count=$((10#$SLURM_ARRAY_TASK_COUNT))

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

# Options first, each with its value in one word, then "--": an OUT_DIR or an
# input that starts with "-" is never read as an option.
mkdir -p -- "$out/reports"
exec "$cli" "$command" --out-dir="$out" --shard "$index/$count" --skip-existing \
  --report="$out/reports/report-$index.json" "${options[@]}" -- "${inputs[@]}"
