// End-to-end: the bytes of every route's output, held against digests taken
// before the code that writes them was restructured. A changed digest means a
// changed file for every user who bakes the same model again: change one only
// for a change of behaviour that is meant, and say so in its commit.
//
// QUELT_RECORD_DIGESTS=1 writes the digests of this build into the table
// instead of checking them.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, test } from 'node:test';

import { repoRoot } from './deps.mjs';
import { binaryStl, fixtureTable, glbDocument } from './fixtures.mjs';

const cli = process.env.QUELT_CLI;
if (!cli) throw new Error('QUELT_CLI must name the quelt-ao-baker-cli binary (ctest sets it)');
const tablePath = join(dirname(fileURLToPath(import.meta.url)), 'output_digests.json');
const recording = process.env.QUELT_RECORD_DIGESTS === '1';

const dir = mkdtempSync(join(tmpdir(), 'quelt-digests-'));
after(() => rmSync(dir, { recursive: true, force: true }));
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// ---------------------------------------------------------------- models

// A 9 x 9 rolling terrain, indexed, so that welding, simplifying and the
// extra passes find shared corners and the detail pass finds hollows.
const FLOOR_POSITIONS = [];
for (let z = 0; z < 9; z++) {
  for (let x = 0; x < 9; x++) {
    const px = x / 4 - 1;
    const pz = z / 4 - 1;
    FLOOR_POSITIONS.push(px, Math.fround(0.12 * Math.sin(4 * px) * Math.cos(3 * pz)), pz);
  }
}
const FLOOR_VERTICES = FLOOR_POSITIONS.length / 3;
const FLOOR_INDICES = [];
for (let z = 0; z < 8; z++) {
  for (let x = 0; x < 8; x++) {
    const a = z * 9 + x;
    FLOOR_INDICES.push(a, a + 9, a + 1, a + 1, a + 9, a + 10);
  }
}
// A roof over part of the floor, its two triangles written with split
// corners as unwelded exports are.
const ROOF_POSITIONS = [-0.5, 0.4, -0.5, -0.5, 0.4, 0.5, 0.5, 0.4, -0.5, 0.5, 0.4, -0.5, -0.5, 0.4, 0.5, 0.5, 0.4, 0.5];
const ROOF_INDICES = [0, 1, 2, 3, 4, 5];
// A tetrahedron standing beside the roof.
const TETRA_POSITIONS = [0.6, 0.2, 0.6, 0.9, 0.2, 0.6, 0.6, 0.2, 0.9, 0.7, 0.5, 0.7];
const TETRA_INDICES = [0, 1, 2, 0, 3, 1, 0, 2, 3, 1, 3, 2];

const up = (count) => Array.from({ length: count }, () => [0, 1, 0]).flat();
const down = (count) => Array.from({ length: count }, () => [0, -1, 0]).flat();
const vec3 = (values) => ({ type: 'VEC3', componentType: 5126, values });
const floor = (attributes = {}, componentType = 5123) => ({
  attributes: { POSITION: vec3(FLOOR_POSITIONS), ...attributes }, indices: { componentType, values: FLOOR_INDICES },
});
const roof = (attributes = {}) => ({
  attributes: { POSITION: vec3(ROOF_POSITIONS), ...attributes }, indices: { componentType: 5121, values: ROOF_INDICES },
});
const byteColours = (count) => ({
  type: 'VEC4', componentType: 5121, normalized: true,
  values: Array.from({ length: count * 4 }, (_, i) => (i % 4 === 3 ? 255 : 40 + ((i * 37) % 200))),
});
const floatColours = (count) => ({
  type: 'VEC3', componentType: 5126, values: Array.from({ length: count * 3 }, (_, i) => ((i * 7) % 10) / 10),
});
// Any bytes will do: nothing decodes the picture, stripping removes it.
const PICTURE = Buffer.from('\x89PNG\r\n\x1a\nnot really a picture');

const models = {
  'no-normals.glb': glbDocument({ primitives: [{ ...floor(), mesh: 0 }, { ...roof(), mesh: 0 }] }),
  'colours.glb': glbDocument({
    primitives: [
      floor({ NORMAL: vec3(up(FLOOR_VERTICES)), COLOR_0: byteColours(FLOOR_VERTICES) }),
      roof({ NORMAL: vec3(down(6)), COLOR_0: floatColours(6) }),
    ],
  }),
  'several.glb': glbDocument({
    primitives: [
      { ...floor({ NORMAL: vec3(up(FLOOR_VERTICES)), TEXCOORD_0: { type: 'VEC2', componentType: 5126, values: Array(2 * FLOOR_VERTICES).fill(0.5) } }, 5125), mesh: 0 },
      { ...roof(), mesh: 0 },
      {
        attributes: { POSITION: vec3(TETRA_POSITIONS) },
        indices: { componentType: 5125, values: TETRA_INDICES },
        mesh: 1,
      },
    ],
    image: PICTURE,
  }),
  'steps.obj': readFileSync(join(repoRoot, 'samples', 'steps.obj')),
  'facets.stl': binaryStl([
    { normal: [0, 0, 1], vertices: [[0, 0, 0], [1, 0, 0], [0, 1, 0]] },
    { normal: [0, 0, 1], vertices: [[1, 0, 0], [1, 1, 0], [0, 1, 0]] },
    { normal: [0, -1, 0], vertices: [[0, 0, 0], [0, 0, 1], [1, 0, 0]] },
  ]),
  'components.3mf': fixtureTable().find((f) => f.name === '3mf-component-transform.3mf').bytes,
};
const modelDir = join(dir, 'models');
mkdirSync(modelDir);
for (const [name, bytes] of Object.entries(models)) writeFileSync(join(modelDir, name), bytes);
const model = (name) => join(modelDir, name);

// ---------------------------------------------------------------- routes

const ALL = Object.keys(models);
const BAKE = ['--rays', '64', '--radius', '0.2'];
// [command, options, models]: every model named is run through the route.
const ROUTES = [
  ['convert', [], ALL],
  ['convert', ['--weld'], ['no-normals.glb', 'several.glb', 'steps.obj', 'facets.stl']],
  ['convert', ['--smooth-normals'], ['no-normals.glb', 'several.glb', 'steps.obj', 'facets.stl']],
  ['convert', ['--smooth-normals=0'], ['several.glb', 'steps.obj']],
  ['convert', ['--weld', '--smooth-normals=60'], ['colours.glb', 'steps.obj']],
  ['bake', BAKE, ALL],
  ['bake', [...BAKE, '--ground'], ['no-normals.glb', 'several.glb', 'steps.obj']],
  ['bake', [...BAKE, '--smooth'], ['colours.glb', 'several.glb', 'steps.obj']],
  ['bake', [...BAKE, '--cavity', '0.5'], ['no-normals.glb', 'several.glb', 'steps.obj']],
  ['bake', ['--rays', '64', '--radius', '0.4', '--intensity', '0.6', '--min', '0.2'], ['colours.glb', 'steps.obj']],
  ['bake', [...BAKE, '--ground', '--smooth', '--cavity', '0.5', '--weld', '--smooth-normals'], ['several.glb', 'steps.obj']],
  ['simplify', ['--ratio', '0.5'], ['no-normals.glb', 'colours.glb', 'several.glb', 'steps.obj']],
  ['simplify', ['--ratio', '0.3', '--algorithm', 'meshopt'], ['no-normals.glb', 'colours.glb', 'several.glb', 'steps.obj']],
  ['simplify', ['--ratio', '0.5', '--weld'], ['several.glb', 'steps.obj']],
  ['strip', [], ['several.glb', 'colours.glb']],
];

const stored = recording ? {} : JSON.parse(readFileSync(tablePath, 'utf8'));
const found = {};
after(() => {
  if (recording) writeFileSync(tablePath, `${JSON.stringify(found, null, 2)}\n`);
});

function check(key, bytes) {
  found[key] = sha256(bytes);
  if (recording) return;
  assert.ok(key in stored, `no stored digest for "${key}": record them with QUELT_RECORD_DIGESTS=1`);
  assert.equal(found[key], stored[key], `the output of "${key}" changed`);
}

let serial = 0;
const cliRun = (args) => {
  const run = spawnSync(cli, args, { encoding: 'utf8' });
  assert.equal(run.status, 0, `${args.join(' ')}: ${run.signal ?? ''} ${run.stderr}`);
};

test('every single-file route writes the stored bytes', () => {
  for (const [command, options, names] of ROUTES) {
    for (const name of names) {
      const out = join(dir, `out-${serial++}.glb`);
      cliRun([command, model(name), out, ...options]);
      check([command, name, ...options].join(' '), readFileSync(out));
    }
  }
});

test('a batch run writes the stored bytes for every model', () => {
  const out = join(dir, 'batch');
  cliRun(['bake', modelDir, '--out-dir', out, '--jobs', '2', '--progress=none', ...BAKE, '--cavity', '0.5']);
  const written = readdirSync(out).sort();
  assert.equal(written.length, ALL.length);
  for (const name of written) check(`batch bake ${name} ${[...BAKE, '--cavity', '0.5'].join(' ')}`, readFileSync(join(out, name)));
});

test('the table holds no digest of a route that no longer runs', () => {
  if (recording) return;
  // Runs last: the tests above filled `found`.
  assert.deepEqual(Object.keys(stored).filter((key) => !(key in found)), []);
});
