#!/usr/bin/env bash
# Writes the compressed seeds of read_glb_fuzz: the plain GLB seeds and the
# sample model, stored with meshopt and with Draco by our own writer. The
# streams take an encoder to make, so these seeds come from the built
# command-line tool rather than from make_seed_corpus.py.
#
#   fuzz/make_compressed_seeds.sh build/cli/quelt-ao-baker-cli
set -euo pipefail
cli=${1:?give the quelt-ao-baker-cli binary}
here=$(cd "$(dirname "$0")" && pwd)
corpus="$here/corpus/read_glb_fuzz"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The seeds carry the target's format byte (0: GLB) in front of the file.
for seed in glb_triangle; do
  tail -c +2 "$corpus/$seed" > "$work/$seed.glb"
done
"$cli" bake --rays 8 "$here/../samples/steps.obj" "$work/steps.glb" >/dev/null
for model in glb_triangle steps; do
  for codec in meshopt draco; do
    if "$cli" convert --compress "$codec" "$work/$model.glb" "$work/$model.$codec.glb" >/dev/null 2>&1; then
      { printf '\0'; cat "$work/$model.$codec.glb"; } > "$corpus/glb_${codec}_${model#glb_}"
    fi
  done
done
