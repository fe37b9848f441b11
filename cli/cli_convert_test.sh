#!/usr/bin/env bash
# End-to-end checks of `quelt-ao-baker-cli convert`: the exact line on standard
# error and the exit status for every way a conversion can fail, plus the
# usage errors. Fixtures are written with printf into a temporary folder.
#
# Usage: cli_convert_test.sh CLI_BINARY [SOURCE_DIR]
set -uo pipefail
# Lengths below are byte counts, whatever the caller's locale.
export LC_ALL=C

if (($# < 1)) || [[ ! -x $1 ]]; then
  echo "usage: $0 CLI_BINARY [SOURCE_DIR]" >&2
  exit 2
fi
cli=$1

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quelt-cli-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() {
  failed=$((failed + 1))
  printf 'FAIL: %s\n' "$1"
  shift
  printf '      %s\n' "$@"
}

# ------------------------------------------------------------ byte writers

# The formats below are built from byte escapes on purpose.
# shellcheck disable=SC2059
# Repeats the printf format $1 $2 times.
repeat() { local i; for ((i = 0; i < $2; i++)); do printf "$1"; done; }
# shellcheck disable=SC2059
u16() { printf "$(printf '\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)))"; }
# shellcheck disable=SC2059
u32() { printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)))"; }

# json_chunk TEXT [PAD] [EXTRA]: a JSON chunk holding TEXT padded to four
# bytes with the printf format PAD (a space by default); EXTRA is added to the
# length field.
json_chunk() {
  local text=$1 pad=${2:-' '} extra=${3:-0}
  local k=$(((4 - ${#text} % 4) % 4))
  u32 $((${#text} + k + extra))
  printf 'JSON%s' "$text"
  repeat "$pad" "$k"
}

# bin_chunk N [EXTRA]: a BIN chunk of N zero bytes; EXTRA is added to the
# length field.
bin_chunk() {
  u32 $(($1 + ${2:-0}))
  printf 'BIN\0'
  head -c "$1" /dev/zero
}

# glb OUT [MAGIC] [VERSION] [LENGTH_DELTA] < CHUNKS: a GLB file whose header
# declares the real file size plus LENGTH_DELTA.
glb() {
  local out=$1 magic=${2:-glTF} version=${3:-2} delta=${4:-0}
  cat >"$tmp/chunks"
  local size=$((12 + $(stat -c %s "$tmp/chunks")))
  { printf '%s' "$magic"; u32 "$version"; u32 $((size + delta)); cat "$tmp/chunks"; } >"$out"
}

# zip_stored OUT NAME CONTENT_FILE: a ZIP archive with one stored entry. The
# CRC-32 is taken from the gzip trailer, which holds it in ZIP's byte order.
zip_stored() {
  local out=$1 name=$2 content=$3
  local size
  size=$(stat -c %s "$content")
  gzip -c <"$content" | tail -c 8 | head -c 4 >"$tmp/crc"
  {
    # Local file header, version 2.0, no flags, stored, 1980-01-01.
    u32 0x04034b50; u16 20; u16 0; u16 0; u16 0; u16 0x21
    cat "$tmp/crc"; u32 "$size"; u32 "$size"; u16 ${#name}; u16 0
    printf '%s' "$name"; cat "$content"
    # Central directory.
    u32 0x02014b50; u16 20; u16 20; u16 0; u16 0; u16 0; u16 0x21
    cat "$tmp/crc"; u32 "$size"; u32 "$size"; u16 ${#name}; u16 0; u16 0
    u16 0; u16 0; u32 0; u32 0
    printf '%s' "$name"
    # End of central directory.
    u32 0x06054b50; u16 0; u16 0; u16 1; u16 1
    u32 $((46 + ${#name})); u32 $((30 + ${#name} + size)); u16 0
  } >"$out"
}

# ------------------------------------------------------------ checks

# expect_failure CASE EXPECTED_STDERR_LINE INPUT OUTPUT
# Standard error is one line: the expected message, followed by the causes
# beneath it (": ...") where the expected text stops before them.
expect_failure() {
  local case=$1 expected=$2 input=$3 output=$4
  [[ -d $output ]] || rm -f "$output"
  local status=0
  "$cli" convert "$input" "$output" >"$tmp/stdout" 2>"$tmp/stderr" || status=$?
  local problems=()
  ((status == 1)) || problems+=("exit status $status, expected 1")
  local line
  line=$(cat "$tmp/stderr")
  if [[ $(wc -l <"$tmp/stderr") != 1 || ($line != "$expected" && $line != "$expected: "*) ]]; then
    problems+=("stderr: $(cat -A "$tmp/stderr" | head -c 400)" "expected: $expected$")
  fi
  [[ -s $tmp/stdout ]] && problems+=("stdout not empty: $(head -c 200 "$tmp/stdout")")
  [[ -e $output && ! -d $output ]] && problems+=("output file was created")
  if ((${#problems[@]} == 0)); then pass; else fail "$case" "${problems[@]}"; fi
}

# expect_success CASE INPUT OUTPUT [EXPECTED_OUTPUT_FILE]
expect_success() {
  local case=$1 input=$2 output=$3 expected=${4:-}
  rm -f "$output"
  local status=0
  "$cli" convert "$input" "$output" >"$tmp/stdout" 2>"$tmp/stderr" || status=$?
  local problems=()
  ((status == 0)) || problems+=("exit status $status, expected 0")
  [[ -s $tmp/stderr ]] && problems+=("stderr: $(head -c 400 "$tmp/stderr")")
  printf '%s\n' "$output" | cmp -s - "$tmp/stdout" || problems+=("stdout: $(head -c 200 "$tmp/stdout")")
  if [[ -n $expected ]] && ! cmp -s "$expected" "$output"; then
    problems+=("written GLB differs from $(basename "$expected")")
  fi
  if ((${#problems[@]} == 0)); then pass; else fail "$case" "${problems[@]}"; fi
}

# expect_usage CASE ARGS...
expect_usage() {
  local case=$1
  shift
  local status=0
  "$cli" "$@" >"$tmp/stdout" 2>"$tmp/stderr" || status=$?
  local problems=()
  ((status == 2)) || problems+=("exit status $status, expected 2")
  grep -q '^Usage: ' "$tmp/stderr" || problems+=("no usage text on stderr: $(head -c 400 "$tmp/stderr")")
  if ((${#problems[@]} == 0)); then pass; else fail "$case" "${problems[@]}"; fi
}

out=$tmp/out.glb
read_failed='Failed to read:'
glb_refused="$read_failed Failed to parse GLB"
json_refused="$read_failed Failed to parse GLB JSON chunk"

# ------------------------------------------------------------ formats

unsupported=' (supported: .glb, .stl, .obj, .3mf)'
for name in model.gltf model.bin model .glb; do
  printf 'x' >"$tmp/$name"
done
expect_failure "extension .gltf" "$read_failed Unsupported format: .gltf$unsupported" "$tmp/model.gltf" "$out"
expect_failure "extension .bin" "$read_failed Unsupported format: .bin$unsupported" "$tmp/model.bin" "$out"
expect_failure "no extension" "$read_failed Unsupported format: .$unsupported" "$tmp/model" "$out"
expect_failure "only a leading dot" "$read_failed Unsupported format: .$unsupported" "$tmp/.glb" "$out"

# The smallest GLB the writer produces unchanged: compact JSON, space padding.
minimal='{"asset":{"version":"2.0"}}'
with_buffer='{"asset":{"version":"2.0"},"buffers":[{"byteLength":4}]}'
json_chunk "$minimal" | glb "$tmp/minimal.glb"
{ json_chunk "$with_buffer"; bin_chunk 4; } | glb "$tmp/with-bin.glb"

cp "$tmp/minimal.glb" "$tmp/model.GLB"
expect_success "upper-case .GLB is read as GLB" "$tmp/model.GLB" "$out" "$tmp/minimal.glb"
expect_success "GLB with a BIN chunk round-trips" "$tmp/with-bin.glb" "$out" "$tmp/with-bin.glb"

# ------------------------------------------------------------ missing files

mkdir "$tmp/folder.glb"
# The message carries the whole chain, down to the system's reason.
no_such_file='No such file or directory (os error 2)'
for ext in glb obj stl; do
  expect_failure "missing .$ext file" "$read_failed Failed to read $tmp/missing.$ext: $no_such_file" \
    "$tmp/missing.$ext" "$out"
done
expect_failure "missing .3mf file" "$read_failed Failed to open $tmp/missing.3mf: $no_such_file" "$tmp/missing.3mf" "$out"
expect_failure "GLB path is a folder" "$read_failed Failed to read $tmp/folder.glb: Is a directory (os error 21)" \
  "$tmp/folder.glb" "$out"

# ------------------------------------------------------------ GLB framing

printf 'glTF\x02\x00\x00\x00\x0b\x00\x00' >"$tmp/short.glb"
json_chunk "$minimal" | glb "$tmp/bad-magic.glb" glTX
json_chunk "$minimal" | glb "$tmp/length-beyond-file.glb" glTF 2 4
json_chunk "$minimal" | glb "$tmp/version-1.glb" glTF 1
{ bin_chunk 4; json_chunk "$minimal"; } | glb "$tmp/bin-first.glb"
json_chunk "$minimal" ' ' 4 | glb "$tmp/json-beyond-file.glb"
{ json_chunk "$with_buffer"; bin_chunk 4 4; } | glb "$tmp/bin-beyond-file.glb"
{ json_chunk "$minimal"; json_chunk "$minimal"; } | glb "$tmp/two-json.glb"
{ json_chunk "$minimal"; u32 4; printf 'XTRA'; u32 0; } | glb "$tmp/unknown-chunk.glb"
{ json_chunk "$minimal"; u32 4; } | glb "$tmp/cut-chunk-header.glb"
json_chunk "$minimal" '\0' | glb "$tmp/zero-padded.glb"
json_chunk '{"asset":' | glb "$tmp/invalid-json.glb"
json_chunk $'\xef\xbb\xbf'"$minimal" | glb "$tmp/bom.glb"

expect_failure "GLB shorter than its header" "$glb_refused" "$tmp/short.glb" "$out"
expect_failure "GLB with bad magic" "$glb_refused" "$tmp/bad-magic.glb" "$out"
expect_failure "GLB declaring a length beyond the file" "$glb_refused" "$tmp/length-beyond-file.glb" "$out"
expect_failure "GLB version 1" "$glb_refused" "$tmp/version-1.glb" "$out"
expect_failure "GLB whose first chunk is not JSON" "$glb_refused" "$tmp/bin-first.glb" "$out"
expect_failure "GLB JSON chunk longer than the file" "$glb_refused" "$tmp/json-beyond-file.glb" "$out"
expect_failure "GLB BIN chunk longer than the file" "$glb_refused" "$tmp/bin-beyond-file.glb" "$out"
expect_failure "GLB with a second JSON chunk" "$glb_refused" "$tmp/two-json.glb" "$out"
expect_failure "GLB with an unknown chunk type" "$glb_refused" "$tmp/unknown-chunk.glb" "$out"
expect_failure "GLB with a cut chunk header" "$glb_refused" "$tmp/cut-chunk-header.glb" "$out"
expect_failure "GLB JSON padded with zero bytes" "$json_refused" "$tmp/zero-padded.glb" "$out"
expect_failure "GLB with invalid JSON" "$json_refused" "$tmp/invalid-json.glb" "$out"
expect_failure "GLB JSON starting with a byte-order mark" "$json_refused" "$tmp/bom.glb" "$out"

{ json_chunk "$with_buffer"; bin_chunk 4; printf '\x01\x02\x03\x04'; } | glb "$tmp/trailing-bytes.glb"
expect_success "GLB with bytes after the BIN chunk" "$tmp/trailing-bytes.glb" "$out" "$tmp/with-bin.glb"

# ------------------------------------------------------------ OBJ

printf 'v 0 0 0\nv 1 0 0\nv 0 1 0\n' >"$tmp/no-faces.obj"
printf 'f 1 2 3\n' >"$tmp/no-vertices.obj"
printf 'v 0 0 0\nv 1 0 0\nf 1 2\n' >"$tmp/two-corner-face.obj"
: >"$tmp/empty.obj"
printf 'v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n# caf\xe9\n' >"$tmp/latin1.obj"
printf 'v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n' >"$tmp/triangle.obj"

for name in no-faces no-vertices two-corner-face empty; do
  expect_failure "OBJ $name" "$read_failed OBJ file has no geometry" "$tmp/$name.obj" "$out"
done
# Only keywords and numbers are read: an old exporter's Latin-1 comment is fine.
"$cli" convert "$tmp/triangle.obj" "$tmp/triangle.glb" >/dev/null
expect_success "OBJ with a Latin-1 comment" "$tmp/latin1.obj" "$out" "$tmp/triangle.glb"

# ------------------------------------------------------------ STL

head -c 83 /dev/zero >"$tmp/83-bytes.stl"
{ head -c 80 /dev/zero; u32 2; head -c 99 /dev/zero; } >"$tmp/truncated.stl"
# The largest count: the expected size must not wrap in 32 bits.
{ head -c 80 /dev/zero; u32 0xffffffff; } >"$tmp/huge-count.stl"

expect_failure "STL of 83 bytes" "$read_failed STL file too small" "$tmp/83-bytes.stl" "$out"
expect_failure "STL one byte short of 2 facets" \
  "$read_failed STL truncated: expected 184 bytes, got 183" "$tmp/truncated.stl" "$out"
expect_failure "STL declaring 2^32-1 facets" \
  "$read_failed STL truncated: expected 214748364834 bytes, got 84" "$tmp/huge-count.stl" "$out"

# ------------------------------------------------------------ 3MF

printf 'PK but not a zip archive' >"$tmp/not-zip.3mf"
printf 'hello\n' >"$tmp/readme.txt"
zip_stored "$tmp/no-model.3mf" readme.txt "$tmp/readme.txt"
cat >"$tmp/no-triangles.model" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<model unit="millimeter" xmlns="http://schemas.microsoft.com/3dmanufacturing/core/2015/02">
<resources>
 <object id="1" type="model"><mesh><vertices>
  <vertex x="0" y="0" z="0"/><vertex x="1" y="0" z="0"/><vertex x="0" y="1" z="0"/>
 </vertices><triangles></triangles></mesh></object>
</resources>
<build><item objectid="1"/></build>
</model>
EOF
zip_stored "$tmp/no-triangles.3mf" 3D/3dmodel.model "$tmp/no-triangles.model"

expect_failure "3MF that is not a ZIP" "$read_failed Failed to open 3MF as ZIP" "$tmp/not-zip.3mf" "$out"
expect_failure "3MF without a .model entry" "$read_failed 3MF has no .model files" "$tmp/no-model.3mf" "$out"
expect_failure "3MF objects without triangles" "$read_failed 3MF file has no geometry" "$tmp/no-triangles.3mf" "$out"

# ------------------------------------------------------------ writing

expect_failure "output in a missing folder" "Failed to write GLB: Failed to write $tmp/missing/out.glb: $no_such_file" \
  "$tmp/triangle.obj" "$tmp/missing/out.glb"
mkdir "$tmp/out-folder.glb"
expect_failure "output path is a folder" \
  "Failed to write GLB: Failed to write $tmp/out-folder.glb: Is a directory (os error 21)" \
  "$tmp/triangle.obj" "$tmp/out-folder.glb"

# ------------------------------------------------------------ usage

expect_usage "no arguments"
expect_usage "convert without files" convert
expect_usage "convert with one file" convert "$tmp/triangle.obj"
expect_usage "unknown subcommand" frobnicate "$tmp/triangle.obj" "$out"

echo "cli_convert: $passed passed, $failed failed"
((failed == 0))
