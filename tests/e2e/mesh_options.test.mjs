// End-to-end: the options for real-world models (--weld, --smooth-normals,
// --ground) and the files real tools write (text STL, Latin-1 OBJ). Without
// an option every output stays byte for byte what it was; with one, the
// document passes the glTF validator and shows what it showed before.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, test } from 'node:test';

import { repoRoot, validator } from './deps.mjs';
import { binaryStl, writeFixtures } from './fixtures.mjs';

const cli = process.env.QUELT_CLI;
if (!cli) throw new Error('QUELT_CLI must name the quelt-ao-baker-cli binary (ctest sets it)');

const { dir, fixtures } = writeFixtures();
after(() => rmSync(dir, { recursive: true, force: true }));

let serial = 0;
function run(args, expectedStatus = 0) {
  const result = spawnSync(cli, args, { encoding: 'utf8' });
  assert.equal(result.status, expectedStatus, `${args.join(' ')}: ${result.stderr}`);
  return result;
}
function output(command, input, options) {
  const out = join(dir, `out-${serial++}.glb`);
  run([command, input, out, ...options]);
  return readFileSync(out);
}

function parseGlb(bytes) {
  const jsonLength = bytes.readUInt32LE(12);
  const json = JSON.parse(bytes.subarray(20, 20 + jsonLength).toString('utf8'));
  const binAt = 20 + jsonLength;
  const bin = binAt < bytes.length ? bytes.subarray(binAt + 8, binAt + 8 + bytes.readUInt32LE(binAt)) : Buffer.alloc(0);
  return { json, bin };
}

// Every corner of the first primitive as the renderer reads it: the bytes of
// each attribute, by name (-0 and 0 are the same number here).
function corners(bytes) {
  const { json, bin } = parseGlb(bytes);
  const prim = json.meshes[0].primitives[0];
  const element = (index, i, size) => {
    const a = json.accessors[index];
    const view = json.bufferViews[a.bufferView];
    const at = (view.byteOffset ?? 0) + (a.byteOffset ?? 0) + i * (view.byteStride ?? size);
    return bin.subarray(at, at + size);
  };
  const count = json.accessors[prim.attributes.POSITION].count;
  const indices = prim.indices === undefined
    ? Array.from({ length: count }, (_, i) => i)
    : Array.from({ length: json.accessors[prim.indices].count }, (_, i) => element(prim.indices, i, 4).readUInt32LE(0));
  return indices.map((v) => Object.fromEntries(Object.keys(prim.attributes).sort().map((name) => {
    const floats = element(prim.attributes[name], v, 12);
    return [name, [0, 4, 8].map((k) => floats.readFloatLE(k) + 0)];
  })));
}

const vertexCount = (bytes) => {
  const { json } = parseGlb(bytes);
  return json.accessors[json.meshes[0].primitives[0].attributes.POSITION].count;
};

async function validatorErrors(bytes) {
  const report = await validator.validateBytes(new Uint8Array(bytes), { maxIssues: 0, writeTimestamp: false });
  return report.issues.messages.filter((m) => m.severity === 0).map((m) => `${m.code} at ${m.pointer}: ${m.message}`);
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// The stored digests are those of the program before these options existed.
test('without an option the outputs are the stored ones', () => {
  const steps = join(repoRoot, 'samples', 'steps.obj');
  assert.equal(sha256(output('convert', steps, [])),
    '1728dfd45435aade5a988d84c8712898c05668e61999d18a7ae29473aba305a1');
  assert.equal(sha256(output('bake', steps, ['--rays', '64', '--cavity', '0.5'])),
    'e53698ae9dfb113add39e285107b64f053f2e8227406e5ba0a1bb25c876484fc');
});

test('welding keeps every corner and passes the validator', async () => {
  for (const fixture of fixtures) {
    const plain = output('convert', fixture.path, []);
    const welded = output('convert', fixture.path, ['--weld']);
    // The 3MF fixture's unused vertex is dropped by welding, not kept.
    assert.deepEqual(await validatorErrors(welded), [], fixture.name);
    assert.deepEqual(corners(welded), corners(plain), fixture.name);
    assert.ok(vertexCount(welded) <= vertexCount(plain), fixture.name);
    assert.notEqual(parseGlb(welded).json.meshes[0].primitives[0].indices, undefined, fixture.name);
  }
});

test('smooth normals at any angle pass the validator; a bake and a batch take them', async () => {
  const quad = fixtures.find((f) => f.name === 'obj-quad.obj');
  for (const fixture of fixtures) {
    for (const angle of ['--smooth-normals', '--smooth-normals=0', '--smooth-normals=100', '--smooth-normals=180']) {
      const bytes = output('convert', fixture.path, [angle]);
      assert.deepEqual(await validatorErrors(bytes), [], `${fixture.name} ${angle}`);
    }
  }
  assert.equal(vertexCount(output('convert', quad.path, ['--smooth-normals'])), 4);

  const baked = output('bake', quad.path, ['--rays', '16', '--smooth-normals', '--ground']);
  assert.deepEqual(await validatorErrors(baked), []);
  const out = join(dir, 'batch-options');
  run(['bake', quad.path, '--out-dir', out, '--progress=none', '--rays', '16', '--smooth-normals', '--ground']);
  assert.ok(readFileSync(join(out, 'obj-quad.glb')).equals(baked), 'the batch run carries the options');
  const simplified = output('simplify', quad.path, ['--weld']);
  assert.deepEqual(await validatorErrors(simplified), []);
});

test('the ground darkens a bake only where the model meets it', () => {
  // A 1 x 1 x 3 column of OBJ quads, standing on its lowest point.
  const lines = [];
  const quad = (a, b, c, d) => {
    const n = lines.filter((l) => l.startsWith('v ')).length;
    lines.push(...[a, b, c, d].map((p) => `v ${p.join(' ')}`), `f ${n + 1} ${n + 2} ${n + 3} ${n + 4}`);
  };
  for (let y = 0; y < 3; ++y) {
    quad([0, y, 0], [1, y, 0], [1, y + 1, 0], [0, y + 1, 0]);
    quad([0, y, 1], [0, y + 1, 1], [1, y + 1, 1], [1, y, 1]);
  }
  quad([0, 3, 0], [0, 3, 1], [1, 3, 1], [1, 3, 0]);
  const column = join(dir, 'column.obj');
  writeFileSync(column, `${lines.join('\n')}\n`);
  const colours = (bytes) => {
    const { json, bin } = parseGlb(bytes);
    const prim = json.meshes[0].primitives[0];
    const a = json.accessors[prim.attributes.COLOR_0];
    const view = json.bufferViews[a.bufferView];
    return Array.from({ length: a.count }, (_, i) => bin[(view.byteOffset ?? 0) + 4 * i]);
  };
  const plain = colours(output('bake', column, ['--rays', '64']));
  const grounded = colours(output('bake', column, ['--rays', '64', '--ground']));
  const positions = corners(output('convert', column, [])).map((c) => c.POSITION);
  assert.ok(positions.some((p, i) => p[1] === 0 && grounded[i] < plain[i]), 'corners on the floor darken');
  assert.ok(grounded.every((g, i) => g <= plain[i]), 'nothing brightens');
  // Smoothing carries the floor's shade along each triangle of the lowest
  // row; above that, nothing changes.
  assert.deepEqual(grounded.filter((_, i) => positions[i][1] >= 2), plain.filter((_, i) => positions[i][1] >= 2));
});

// The written colour and position of every vertex of every primitive.
function colouredVertices(bytes) {
  const { json, bin } = parseGlb(bytes);
  const out = [];
  for (const mesh of json.meshes) {
    for (const prim of mesh.primitives) {
      const at = (name, i, size) => {
        const a = json.accessors[prim.attributes[name]];
        const view = json.bufferViews[a.bufferView];
        return (view.byteOffset ?? 0) + (a.byteOffset ?? 0) + i * (view.byteStride ?? size);
      };
      const count = json.accessors[prim.attributes.POSITION].count;
      for (let v = 0; v < count; v++) {
        const p = at('POSITION', v, 12);
        const key = [0, 4, 8].map((k) => bin.readFloatLE(p + k) + 0).join(',');
        out.push({ key, red: bin[at('COLOR_0', v, 4)] });
      }
    }
  }
  return out;
}

test('--seamless gives all corners at one position one colour, where smooth normals split them', () => {
  const steps = join(repoRoot, 'samples', 'steps.obj');
  const spread = (options) => {
    const range = new Map();
    for (const { key, red } of colouredVertices(output('bake', steps, ['--rays', '64', '--smooth-normals', ...options]))) {
      const [lo, hi] = range.get(key) ?? [red, red];
      range.set(key, [Math.min(lo, red), Math.max(hi, red)]);
    }
    return Math.max(...[...range.values()].map(([lo, hi]) => hi - lo));
  };
  assert.ok(spread([]) > 10, 'the creases split corners that then differ');
  assert.equal(spread(['--seamless']), 0);
  assert.equal(spread(['--seamless', '--area-samples', '--max-error', '1']), 0);
});

test('text STL and Latin-1 OBJ files load', () => {
  const facets = [
    { normal: [0, 0, 1], vertices: [[0, 0, 0], [1, 0, 0], [0, 1, 0]] },
    { normal: [0, 0, 0], vertices: [[0, 0, 0], [0, 1, 0], [0, 0, 1]] },
  ];
  const binary = join(dir, 'two.stl');
  writeFileSync(binary, binaryStl(facets));
  const text = join(dir, 'two-text.stl');
  writeFileSync(text, ['solid two', ...facets.flatMap(({ normal, vertices }) => [
    ` facet normal ${normal.join(' ')}`, '  outer loop', ...vertices.map((v) => `   vertex ${v.join(' ')}`),
    '  endloop', ' endfacet']), 'endsolid two', ''].join('\r\n'));
  assert.ok(output('convert', text, []).equals(output('convert', binary, [])));

  const broken = join(dir, 'broken-text.stl');
  writeFileSync(broken, 'solid b\nfacet normal 0 0 1\nouter loop\nvertex 0 0\n');
  const failed = run(['convert', broken, join(dir, 'never.glb')], 1);
  assert.match(failed.stderr, /STL text line 4: expected "vertex x y z"/);

  const latin1 = join(dir, 'latin1.obj');
  writeFileSync(latin1, Buffer.concat([Buffer.from('# Mod\xe8le export\xe9\nmtllib caf\xe9.mtl\n', 'latin1'),
    Buffer.from('v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl '), Buffer.from([0xe9, 0x0a]), Buffer.from('f 1 2 3\n')]));
  const ascii = join(dir, 'ascii.obj');
  writeFileSync(ascii, 'v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n');
  assert.ok(output('convert', latin1, []).equals(output('convert', ascii, [])));

  const utf16 = join(dir, 'utf16.obj');
  writeFileSync(utf16, Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from('v 0 0 0\n', 'utf16le')]));
  assert.match(run(['convert', utf16, join(dir, 'never.glb')], 1).stderr, /UTF-16/);
});

test('option values out of range are usage errors that write nothing', () => {
  const quad = fixtures.find((f) => f.name === 'obj-quad.obj').path;
  const out = join(dir, 'refused');
  mkdirSync(out);
  for (const args of [
    ['convert', quad, join(out, 'a.glb'), '--smooth-normals=181'],
    ['convert', quad, join(out, 'a.glb'), '--smooth-normals=-1'],
    ['convert', quad, join(out, 'a.glb'), '--ground'],
    ['bake', quad, join(out, 'a.glb'), '--max-error=-1'],
    ['bake', quad, join(out, 'a.glb'), '--max-error=65'],
    ['bake', quad, join(out, 'a.glb'), '--ao-model=soft'],
    ['convert', quad, join(out, 'a.glb'), '--seamless'],
  ]) {
    run(args, 2);
  }
  assert.deepEqual(readdirSync(out), []);
});
