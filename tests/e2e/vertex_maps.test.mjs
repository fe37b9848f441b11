// End-to-end: `bake --target`, `--map` and `--pack`. Every layout passes the
// glTF validator, the channels it does not name keep the input's bytes, and
// `--target color --map ao` is the plain bake.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';

import { repoRoot, validator } from './deps.mjs';
import { glbDocument } from './fixtures.mjs';

const cli = process.env.QUELT_CLI;
if (!cli) throw new Error('QUELT_CLI must name the quelt-ao-baker-cli binary (ctest sets it)');

const dir = mkdtempSync(join(tmpdir(), 'quelt-maps-'));
after(() => rmSync(dir, { recursive: true, force: true }));

// A plate with byte colours of its own under a bent roof without colours.
const plate = [];
const plateIndices = [];
for (let z = 0; z < 5; z++) for (let x = 0; x < 5; x++) plate.push(x / 2 - 1, 0, z / 2 - 1);
for (let z = 0; z < 4; z++) {
  for (let x = 0; x < 4; x++) {
    const a = z * 5 + x;
    plateIndices.push(a, a + 5, a + 1, a + 1, a + 5, a + 6);
  }
}
const plateColours = Array.from({ length: 25 * 4 }, (_, i) => (i * 53) % 256);
const model = join(dir, 'coloured.glb');
writeFileSync(model, glbDocument({
  primitives: [
    {
      attributes: {
        POSITION: { type: 'VEC3', componentType: 5126, values: plate },
        COLOR_0: { type: 'VEC4', componentType: 5121, normalized: true, values: plateColours },
      },
      indices: { componentType: 5121, values: plateIndices },
    },
    {
      attributes: { POSITION: { type: 'VEC3', componentType: 5126, values: [-0.5, 0.3, -0.5, 0.5, 0.3, -0.5, 0, 0.6, 0.5, 0, 0.2, 0.8] } },
      indices: { componentType: 5121, values: [0, 2, 1, 0, 3, 2] },
    },
  ],
}));

let serial = 0;
function bake(input, options, expectedStatus = 0) {
  const out = join(dir, `out-${serial++}.glb`);
  const run = spawnSync(cli, ['bake', input, out, '--rays', '32', '--progress=none', ...options], { encoding: 'utf8' });
  assert.equal(run.status, expectedStatus, `${options.join(' ')}: ${run.stderr}`);
  return expectedStatus === 0 ? readFileSync(out) : run.stderr;
}

function parseGlb(bytes) {
  const jsonLength = bytes.readUInt32LE(12);
  const json = JSON.parse(bytes.subarray(20, 20 + jsonLength).toString('utf8'));
  const binAt = 20 + jsonLength;
  return { json, bin: bytes.subarray(binAt + 8, binAt + 8 + bytes.readUInt32LE(binAt)) };
}

// Every primitive's bytes of one attribute (null where it has none).
function attributeBytes(bytes, name) {
  const { json, bin } = parseGlb(bytes);
  return json.meshes.flatMap((m) => m.primitives).map((p) => {
    if (!(name in p.attributes)) return null;
    const accessor = json.accessors[p.attributes[name]];
    const view = json.bufferViews[accessor.bufferView];
    const width = { SCALAR: 1, VEC4: 4 }[accessor.type];
    const stride = view.byteStride ?? width;
    const start = (view.byteOffset ?? 0) + (accessor.byteOffset ?? 0);
    return Array.from({ length: accessor.count * width },
      (_, i) => bin[start + Math.floor(i / width) * stride + (i % width)]);
  });
}

async function validatorErrors(bytes) {
  const report = await validator.validateBytes(new Uint8Array(bytes), { maxIssues: 0, writeTimestamp: false });
  return report.issues.messages.filter((m) => m.severity === 0).map((m) => `${m.code} at ${m.pointer}: ${m.message}`);
}

test('every target and a packed bake pass the validator and keep the channels they do not name', async () => {
  const plain = bake(model, []);
  assert.ok(bake(model, ['--target', 'color', '--map', 'ao']).equals(plain));
  const input = [plateColours, null];

  const layouts = [
    { options: ['--target', 'red'], channels: { 0: 'ao' } },
    { options: ['--target', 'alpha', '--map', 'thickness'], channels: { 3: 'thickness' } },
    { options: ['--pack', 'r=curvature,b=thickness,a=ao'], channels: { 0: 'curvature', 2: 'thickness', 3: 'ao' } },
  ];
  const single = {
    ao: attributeBytes(bake(model, ['--target', 'attribute']), '_OCCLUSION'),
    thickness: attributeBytes(bake(model, ['--target', 'attribute', '--map', 'thickness']), '_THICKNESS'),
    curvature: attributeBytes(bake(model, ['--target', 'attribute', '--map', 'curvature']), '_CURVATURE'),
  };
  for (const { options, channels } of layouts) {
    const bytes = bake(model, options);
    assert.deepEqual(await validatorErrors(bytes), [], options.join(' '));
    attributeBytes(bytes, 'COLOR_0').forEach((colours, prim) => {
      for (let i = 0; i < colours.length; i++) {
        const map = channels[i % 4];
        const expected = map ? single[map][prim][i >> 2] : (input[prim]?.[i] ?? 255);
        assert.equal(colours[i], expected, `${options.join(' ')}: primitive ${prim}, byte ${i}`);
      }
    });
  }

  const attribute = bake(model, ['--target', 'attribute', '--map', 'curvature']);
  assert.deepEqual(await validatorErrors(attribute), []);
  assert.deepEqual(attributeBytes(attribute, 'COLOR_0'), [plateColours, null]);
});

test('curvature of a real model: every corner of the steps is convex', () => {
  const steps = join(repoRoot, 'samples', 'steps.obj');
  const bytes = attributeBytes(bake(steps, ['--pack', 'g=curvature']), 'COLOR_0').flat();
  const green = bytes.filter((_, i) => i % 4 === 1);
  // Each block is a closed box of its own: no vertex of it lies in a cavity.
  assert.ok(Math.min(...green) > 128, `curvature from ${Math.min(...green)}`);
});

test('16-bit bakes pass the validator, and a bake reads their colours back', async () => {
  for (const options of [
    ['--precision', '16'],
    ['--precision', '16', '--pack', 'r=ao,g=curvature'],
    ['--precision', '16', '--target', 'attribute', '--map', 'thickness'],
  ]) {
    const bytes = bake(model, options);
    assert.deepEqual(await validatorErrors(bytes), [], options.join(' '));
    const { json } = parseGlb(bytes);
    const name = options.includes('attribute') ? '_THICKNESS' : 'COLOR_0';
    assert.equal(json.accessors[json.meshes[0].primitives[0].attributes[name]].componentType, 5123);
  }
  // The plate's own blue and alpha, widened to 16 bits, come back as the bytes they were.
  const sixteen = join(dir, 'sixteen.glb');
  writeFileSync(sixteen, bake(model, ['--precision', '16', '--pack', 'g=curvature']));
  const colours = attributeBytes(bake(sixteen, ['--target', 'red']), 'COLOR_0')[0];
  colours.forEach((value, i) => {
    if (i % 4 >= 2) assert.equal(value, plateColours[i], `byte ${i}`);
  });
});

test('layouts that cannot be taken are usage errors that write nothing', () => {
  const out = join(dir, 'refused');
  mkdirSync(out);
  for (const options of [
    ['--pack', 'r=ao', '--map', 'ao'],
    ['--pack', 'r=ao', '--target', 'red'],
    ['--pack', 'r=ao,r=thickness'],
    ['--pack', 'x=ao'],
    ['--pack', ''],
    ['--target', 'rgb'],
    ['--map', 'cavity'],
    ['--curvature-radius', '0'],
    ['--precision', '12'],
  ]) {
    const run = spawnSync(cli, ['bake', model, join(out, 'a.glb'), ...options], { encoding: 'utf8' });
    assert.equal(run.status, 2, `${options.join(' ')}: ${run.stderr}`);
  }
  assert.deepEqual(readdirSync(out), []);
});
