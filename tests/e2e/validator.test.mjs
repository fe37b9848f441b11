// End-to-end: every fixture goes through `quelt-ao-baker-cli convert`, and the
// GLB it writes must satisfy the glTF validator and the container's layout.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, describe, test } from 'node:test';

import { validator } from './deps.mjs';
import { binaryStl, writeFixtures } from './fixtures.mjs';

const cli = process.env.QUELT_CLI;
if (!cli) {
  throw new Error('QUELT_CLI must name the quelt-ao-baker-cli binary (ctest sets it)');
}

// Normals of vertices used by no triangle are zero; the validator reports
// them as non-unit, which is expected for inputs that have such vertices.
const ZERO_NORMAL_CODE = 'ACCESSOR_VECTOR3_NON_UNIT';

const ROOT_MEMBERS = ['accessors', 'asset', 'bufferViews', 'buffers', 'materials', 'meshes', 'nodes', 'scene', 'scenes'];

const { dir, fixtures } = writeFixtures();
after(() => rmSync(dir, { recursive: true, force: true }));

function convert(input, output) {
  const run = spawnSync(cli, ['convert', input, output], { encoding: 'utf8' });
  assert.equal(run.error, undefined, `cannot run ${cli}: ${run.error}`);
  assert.equal(run.status, 0, `convert ${input} exited ${run.status}: ${run.stderr}`);
  return readFileSync(output);
}

// The chunks of a GLB file, checked for the framing every reader relies on.
function parseGlb(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  assert.equal(bytes.subarray(0, 4).toString('latin1'), 'glTF', 'magic');
  assert.equal(view.getUint32(4, true), 2, 'version');
  assert.equal(view.getUint32(8, true), bytes.length, 'declared length');
  const chunks = [];
  for (let at = 12; at < bytes.length;) {
    assert.ok(bytes.length - at >= 8, `chunk header at ${at} is cut off`);
    const length = view.getUint32(at, true);
    const type = bytes.subarray(at + 4, at + 8).toString('latin1');
    assert.equal(length % 4, 0, `${type} chunk length ${length} is not a multiple of 4`);
    assert.ok(at + 8 + length <= bytes.length, `${type} chunk runs past the file`);
    chunks.push({ type, data: bytes.subarray(at + 8, at + 8 + length) });
    at += 8 + length;
  }
  assert.deepEqual(chunks.map((c) => c.type), ['JSON', 'BIN\0'], 'chunk types');
  const [json, bin] = chunks;
  const text = json.data.toString('utf8');
  const content = text.replace(/ {0,3}$/, '');
  assert.ok(!/\0/.test(text), 'JSON chunk must be padded with spaces');
  return { text: content, json: JSON.parse(content), bin: bin.data };
}

// True when no white space occurs outside string literals.
function isCompact(text) {
  let inString = false;
  for (let i = 0; i < text.length; ++i) {
    const c = text[i];
    if (inString) {
      if (c === '\\') ++i;
      else if (c === '"') inString = false;
    } else if (c === '"') {
      inString = true;
    } else if (/\s/.test(c)) {
      return false;
    }
  }
  return true;
}

// Paths of objects whose keys are not in ascending byte order.
function unsortedObjects(value, path = '$') {
  if (Array.isArray(value)) return value.flatMap((v, i) => unsortedObjects(v, `${path}[${i}]`));
  if (value === null || typeof value !== 'object') return [];
  const keys = Object.keys(value);
  const bad = keys.some((k, i) => i > 0 && Buffer.compare(Buffer.from(keys[i - 1]), Buffer.from(k)) >= 0) ? [path] : [];
  return bad.concat(keys.flatMap((k) => unsortedObjects(value[k], `${path}.${k}`)));
}

// The VEC3 float values of an accessor, -0 read as 0.
function vec3s(glb, accessorIndex) {
  const accessor = glb.json.accessors[accessorIndex];
  const view = glb.json.bufferViews[accessor.bufferView];
  const data = new DataView(glb.bin.buffer, glb.bin.byteOffset + (view.byteOffset ?? 0), view.byteLength);
  return Array.from({ length: accessor.count }, (_, i) =>
    [0, 1, 2].map((k) => data.getFloat32(12 * i + 4 * k, true) + 0));
}

// The validator's errors (severity 0) for a GLB file.
async function validationErrors(bytes) {
  const report = await validator.validateBytes(new Uint8Array(bytes), { maxIssues: 0, writeTimestamp: false });
  const errors = report.issues.messages.filter((m) => m.severity === 0);
  assert.equal(report.issues.numErrors, errors.length);
  return errors;
}

const describeIssue = (m) => `${m.code} at ${m.pointer}: ${m.message}`;

const zeroSigned = (points) => points.map((p) => p.map((x) => x + 0));

const converted = new Map();
function glbOf(fixture) {
  if (!converted.has(fixture.name)) {
    const bytes = convert(fixture.path, join(dir, `${fixture.name}.glb`));
    converted.set(fixture.name, { bytes, ...parseGlb(bytes) });
  }
  return converted.get(fixture.name);
}

for (const fixture of fixtures) {
  describe(fixture.name, () => {
    test('passes the glTF validator', async () => {
      const errors = await validationErrors(glbOf(fixture).bytes);
      const allowed = fixture.zeroNormals ? [ZERO_NORMAL_CODE] : [];
      assert.deepEqual(errors.filter((m) => !allowed.includes(m.code)).map(describeIssue), []);
      if (fixture.zeroNormals) {
        assert.ok(errors.some((m) => m.code === ZERO_NORMAL_CODE), `expected ${ZERO_NORMAL_CODE} for the unused vertex`);
      }
    });

    test('writes a compact JSON chunk with sorted keys', () => {
      const glb = glbOf(fixture);
      assert.ok(isCompact(glb.text), `JSON chunk has white space: ${glb.text}`);
      assert.deepEqual(Object.keys(glb.json), ROOT_MEMBERS);
      assert.deepEqual(unsortedObjects(glb.json), []);
      assert.equal(glb.json.buffers[0].byteLength, glb.bin.length);
    });

    test('holds the imported geometry', () => {
      const glb = glbOf(fixture);
      const primitive = glb.json.meshes[0].primitives[0];
      const positions = vec3s(glb, primitive.attributes.POSITION);
      assert.equal(positions.length, fixture.vertexCount);
      if (fixture.triangles !== undefined) {
        assert.equal(glb.bin.length, 72 * fixture.triangles, 'unindexed import: 72 bytes per triangle');
        assert.equal(primitive.indices, undefined);
      }
      if (fixture.positions) assert.deepEqual(positions, zeroSigned(fixture.positions));
      if (fixture.normals) {
        assert.deepEqual(vec3s(glb, primitive.attributes.NORMAL), zeroSigned(fixture.normals));
      }
      if (fixture.indices) {
        const accessor = glb.json.accessors[primitive.indices];
        assert.equal(accessor.componentType, 5125, 'indices are 32-bit');
        const view = glb.json.bufferViews[accessor.bufferView];
        const data = new DataView(glb.bin.buffer, glb.bin.byteOffset + (view.byteOffset ?? 0), view.byteLength);
        const indices = Array.from({ length: accessor.count }, (_, i) => data.getUint32(4 * i, true));
        assert.deepEqual(indices, fixture.indices);
      }
      if (fixture.sameBinAs) {
        const other = fixtures.find((f) => f.name === fixture.sameBinAs);
        assert.ok(glb.bin.equals(glbOf(other).bin), `binary chunk differs from ${fixture.sameBinAs}`);
      }
    });

    test('converts again from GLB unchanged', () => {
      const first = glbOf(fixture);
      const again = convert(join(dir, `${fixture.name}.glb`), join(dir, `${fixture.name}.again.glb`));
      const second = parseGlb(again);
      assert.ok(second.bin.equals(first.bin), 'binary chunk changed');
      assert.equal(second.text, first.text);
    });
  });
}

// A well-formed STL may declare zero facets. Refusing it and writing a valid
// (empty) document are both acceptable; writing an invalid GLB is not.
// An STL that declares no facets is accepted on purpose and gives the empty
// single-mesh document (counts and lengths 0, no BIN chunk). glTF does not
// allow empty accessors, so the validator's only complaints must be exactly
// those range errors.
test('an STL without facets gives the empty document', async () => {
  const input = join(dir, 'stl-no-facets.stl');
  const output = join(dir, 'stl-no-facets.glb');
  writeFileSync(input, binaryStl([]));
  const run = spawnSync(cli, ['convert', input, output], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  const bytes = readFileSync(output);
  assert.equal(bytes.readUInt32LE(8), bytes.length);
  assert.equal(bytes.length, 20 + bytes.readUInt32LE(12), 'no BIN chunk');
  const issues = (await validationErrors(bytes)).map((m) => `${m.code} at ${m.pointer}`).sort();
  assert.deepEqual(issues, [
    'VALUE_NOT_IN_RANGE at /accessors/0/count',
    'VALUE_NOT_IN_RANGE at /accessors/1/count',
    'VALUE_NOT_IN_RANGE at /bufferViews/0/byteLength',
    'VALUE_NOT_IN_RANGE at /bufferViews/1/byteLength',
    'VALUE_NOT_IN_RANGE at /buffers/0/byteLength',
  ]);
});
