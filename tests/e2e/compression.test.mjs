// End-to-end: compressed glTF in and out. Models stored with meshopt, Draco
// or quantized accessors bake as their plain form does; --compress writes
// files the validator passes and our own reader reads back.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';

import { validator } from './deps.mjs';
import { glbFrom } from './fixtures.mjs';

const cli = process.env.QUELT_CLI;
if (!cli) throw new Error('QUELT_CLI must name the quelt-ao-baker-cli binary (ctest sets it)');

const dir = mkdtempSync(join(tmpdir(), 'quelt-compression-'));
after(() => rmSync(dir, { recursive: true, force: true }));
const path = (name) => join(dir, name);
const run = (args) => spawnSync(cli, args, { encoding: 'utf8' });
function ok(args) {
  const r = run(args);
  assert.equal(r.status, 0, `${args.join(' ')}: ${r.stderr}`);
  return r;
}

function parseGlb(bytes) {
  const jsonLength = bytes.readUInt32LE(12);
  const json = JSON.parse(bytes.subarray(20, 20 + jsonLength).toString('utf8'));
  const bin = bytes.length > 20 + jsonLength ? bytes.subarray(28 + jsonLength) : Buffer.alloc(0);
  return { json, bin };
}

// A 16 x 16 terrain with a raised block in its middle: the block's foot is
// occluded, the open ground is not. Positions as floats, or as 16-bit
// normalized integers whose node carries the scale back (quantization as
// the common packers write it).
function terrain({ quantized = false } = {}) {
  const n = 16;
  const positions = [];
  for (let z = 0; z < n; z++) {
    for (let x = 0; x < n; x++) positions.push(x, x >= 6 && x <= 9 && z >= 6 && z <= 9 ? 3 : 0, z);
  }
  const indices = [];
  for (let z = 0; z + 1 < n; z++) {
    for (let x = 0; x + 1 < n; x++) {
      const a = z * n + x;
      indices.push(a, a + n, a + 1, a + 1, a + n, a + n + 1);
    }
  }
  const min = [0, 0, 0];
  const extent = n - 1;
  const positionBytes = quantized
    ? Buffer.from(new Uint16Array(positions.map((p, i) => Math.round(((p - min[i % 3]) / extent) * 65535))).buffer)
    : Buffer.from(new Float32Array(positions).buffer);
  const indexBytes = Buffer.from(new Uint16Array(indices).buffer);
  const count = positions.length / 3;
  const position = quantized
    ? { componentType: 5123, normalized: true, min: [0, 0, 0], max: [65535, Math.round((3 / extent) * 65535), 65535] }
    : { componentType: 5126, min: [0, 0, 0], max: [extent, 3, extent] };
  const json = {
    asset: { version: '2.0' },
    buffers: [{ byteLength: positionBytes.length + indexBytes.length }],
    bufferViews: [
      { buffer: 0, byteOffset: 0, byteLength: positionBytes.length, byteStride: quantized ? 8 : 12 },
      { buffer: 0, byteOffset: positionBytes.length, byteLength: indexBytes.length },
    ],
    accessors: [
      { bufferView: 0, count, type: 'VEC3', ...position },
      { bufferView: 1, componentType: 5123, count: indices.length, type: 'SCALAR' },
    ],
    meshes: [{ primitives: [{ attributes: { POSITION: 0 }, indices: 1 }] }],
    nodes: [quantized ? { mesh: 0, translation: min, scale: [extent, extent, extent] } : { mesh: 0 }],
    scenes: [{ nodes: [0] }],
    scene: 0,
  };
  if (quantized) {
    // Three shorts padded to eight bytes, as vertex strides must be.
    const padded = Buffer.alloc(count * 8);
    for (let v = 0; v < count; v++) positionBytes.copy(padded, v * 8, v * 6, v * 6 + 6);
    json.buffers[0].byteLength = padded.length + indexBytes.length;
    json.bufferViews[0].byteLength = padded.length;
    json.bufferViews[1].byteOffset = padded.length;
    json.extensionsUsed = ['KHR_mesh_quantization'];
    json.extensionsRequired = ['KHR_mesh_quantization'];
    return glbFrom(json, Buffer.concat([padded, indexBytes]));
  }
  return glbFrom(json, Buffer.concat([positionBytes, indexBytes]));
}

// The baked brightness of a model as our reader sees it: decoded to plain
// data first, then COLOR_0's red channel of every vertex.
function bakedLevels(file) {
  const plain = `${file}.plain.glb`;
  ok(['convert', file, plain]);
  const { json, bin } = parseGlb(readFileSync(plain));
  const named = (json.extensionsUsed ?? []).filter((e) => e !== 'KHR_mesh_quantization');
  assert.deepEqual(named, [], 'the decoded file names no compression');
  const levels = [];
  for (const mesh of json.meshes) {
    for (const primitive of mesh.primitives) {
      const accessor = json.accessors[primitive.attributes.COLOR_0];
      const view = json.bufferViews[accessor.bufferView];
      const stride = view.byteStride ?? 4;
      for (let v = 0; v < accessor.count; v++) levels.push(bin[(view.byteOffset ?? 0) + (accessor.byteOffset ?? 0) + v * stride]);
    }
  }
  return levels;
}
const mean = (values) => values.reduce((a, b) => a + b, 0) / values.length;

async function validationErrors(file) {
  const report = await validator.validateBytes(new Uint8Array(readFileSync(file)), { maxIssues: 0, writeTimestamp: false });
  return report.issues.messages.filter((m) => m.severity === 0).map((m) => `${m.code} at ${m.pointer}`);
}

writeFileSync(path('terrain.glb'), terrain());
writeFileSync(path('terrain-quantized.glb'), terrain({ quantized: true }));
const bakeArgs = ['--rays', '64', '--radius', '0.2'];

test('a quantized, a meshopt and a Draco model bake as the plain model does', () => {
  ok(['bake', ...bakeArgs, path('terrain.glb'), path('plain-baked.glb')]);
  const plain = bakedLevels(path('plain-baked.glb'));
  assert.ok(Math.min(...plain) < 240, 'the fixture has occlusion to find');
  ok(['convert', '--compress', 'meshopt', path('terrain.glb'), path('terrain-meshopt.glb')]);
  ok(['convert', '--compress', 'draco', path('terrain.glb'), path('terrain-draco.glb')]);
  for (const input of ['terrain-quantized.glb', 'terrain-meshopt.glb', 'terrain-draco.glb']) {
    const output = path(`${input}.baked.glb`);
    ok(['bake', ...bakeArgs, path(input), output]);
    const levels = bakedLevels(output);
    assert.equal(levels.length, plain.length, input);
    assert.ok(Math.abs(mean(levels) - mean(plain)) < 1, `${input}: mean ${mean(levels)} against ${mean(plain)}`);
    assert.ok(Math.abs(Math.min(...levels) - Math.min(...plain)) <= 5, `${input} is occluded where the plain model is`);
  }
});

test('every compressed output passes the validator and reads back', async () => {
  for (const codec of ['meshopt', 'draco']) {
    for (const [command, extra] of [['convert', []], ['bake', bakeArgs], ['simplify', ['--ratio', '0.5']], ['strip', []]]) {
      const output = path(`${command}-${codec}.glb`);
      ok([command, '--compress', codec, ...extra, path('terrain.glb'), output]);
      assert.deepEqual(await validationErrors(output), [], `${command} --compress ${codec}`);
      const { json } = parseGlb(readFileSync(output));
      assert.ok(json.extensionsRequired.includes(codec === 'meshopt' ? 'EXT_meshopt_compression' : 'KHR_draco_mesh_compression'));
      const plainOutput = path(`${command}-${codec}-plain.glb`);
      ok([command, ...extra, path('terrain.glb'), plainOutput]);
      assert.ok(statSync(output).size < statSync(plainOutput).size, `${command} --compress ${codec} is smaller`);
      ok(['convert', output, `${output}.plain.glb`]);
    }
  }
});

test('a batch with --compress writes the single-file bytes and reports each size', () => {
  ok(['bake', ...bakeArgs, '--compress', 'meshopt', path('terrain.glb'), path('single.glb')]);
  const report = path('report.json');
  ok(['bake', ...bakeArgs, '--compress', 'meshopt', '--out-dir', path('batch'), '--report', report, path('terrain.glb')]);
  const written = path('batch/terrain.glb');
  assert.deepEqual(readFileSync(written), readFileSync(path('single.glb')));
  const { files, totals } = JSON.parse(readFileSync(report, 'utf8'));
  assert.equal(files[0].bytes, statSync(written).size);
  assert.equal(totals.bytes, statSync(written).size);
});

test('what cannot be read or written safely is refused with its reason', () => {
  const { json, bin } = parseGlb(terrain());
  writeFileSync(path('instanced.glb'), glbFrom({ ...json, extensionsUsed: ['EXT_mesh_gpu_instancing'],
    extensionsRequired: ['EXT_mesh_gpu_instancing'] }, bin));
  const cases = [
    { args: ['bake', path('instanced.glb'), path('refused.glb')], status: 1, says: 'EXT_mesh_gpu_instancing' },
    { args: ['convert', '--compress', 'zstd', path('terrain.glb'), path('refused.glb')], status: 2, says: 'zstd' },
    { args: ['convert', '--compress', 'meshopt', '--compress-bits', '7', path('terrain.glb'), path('refused.glb')], status: 2, says: '7' },
    { args: ['convert', '--compress-bits', '12', path('terrain.glb'), path('refused.glb')], status: 2, says: '--compress' },
  ];
  for (const c of cases) {
    const r = run(c.args);
    assert.equal(r.status, c.status, `${c.args.join(' ')}: ${r.stderr}`);
    assert.ok(r.stderr.includes(c.says), `${c.args.join(' ')}: ${r.stderr}`);
    assert.equal(existsSync(path('refused.glb')), false);
  }
});
