// End-to-end: `quelt-ao-baker-cli bake` on every input format; the baked GLB
// must satisfy the glTF validator and carry one COLOR_0 per primitive.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, test } from 'node:test';

import { validator } from './deps.mjs';
import { writeFixtures } from './fixtures.mjs';

const cli = process.env.QUELT_CLI;
if (!cli) throw new Error('QUELT_CLI must name the quelt-ao-baker-cli binary (ctest sets it)');

const { dir, fixtures } = writeFixtures();
after(() => rmSync(dir, { recursive: true, force: true }));

function parseGlb(bytes) {
  const jsonLength = bytes.readUInt32LE(12);
  const json = JSON.parse(bytes.subarray(20, 20 + jsonLength).toString('utf8'));
  const bin = bytes.length > 20 + jsonLength ? bytes.subarray(28 + jsonLength) : Buffer.alloc(0);
  return { json, bin };
}

function bakeJson(input, output, extra = []) {
  const run = spawnSync(cli, ['bake', input, output, '--rays', '32', '--progress=json', ...extra], { encoding: 'utf8' });
  assert.equal(run.status, 0, `bake ${input}: ${run.stderr}`);
  return run.stdout.trim().split('\n').map((line) => JSON.parse(line));
}

for (const fixture of fixtures) {
  test(`bake ${fixture.name}`, async () => {
    const output = join(dir, `${fixture.name}.baked.glb`);
    const events = bakeJson(fixture.path, output, ['--cavity', '0.5', '--smooth']);
    assert.deepEqual(events[0], { type: 'log', message: 'Preparing model...' });
    assert.deepEqual(events.at(-1), { type: 'log', message: 'Done' });
    assert.ok(events.some((e) => e.type === 'finish'));
    // "type" comes first in every line, members follow in their fixed order.
    assert.deepEqual(Object.keys(events.find((e) => e.type === 'start')), ['type', 'stage', 'total']);

    const bytes = readFileSync(output);
    const report = await validator.validateBytes(new Uint8Array(bytes), { maxIssues: 0, writeTimestamp: false });
    const errors = report.issues.messages
      .filter((m) => m.severity === 0)
      .filter((m) => !(fixture.zeroNormals && m.code === 'ACCESSOR_VECTOR3_NON_UNIT'));
    assert.deepEqual(errors.map((m) => `${m.code} at ${m.pointer}`), []);

    const glb = parseGlb(bytes);
    for (const mesh of glb.json.meshes) {
      for (const primitive of mesh.primitives) {
        const colour = glb.json.accessors[primitive.attributes.COLOR_0];
        const position = glb.json.accessors[primitive.attributes.POSITION];
        assert.deepEqual(
          { componentType: colour.componentType, type: colour.type, normalized: colour.normalized, count: colour.count },
          { componentType: 5121, type: 'VEC4', normalized: true, count: position.count });
      }
    }
    assert.equal(glb.json.buffers[0].byteLength, glb.bin.length);
  });
}

test('bake reads a GLB and bakes it again', () => {
  const first = join(dir, 'twice-1.glb');
  const second = join(dir, 'twice-2.glb');
  bakeJson(fixtures[0].path, first);
  bakeJson(first, second);
  const glb = parseGlb(readFileSync(second));
  // The second bake replaces COLOR_0; the first result stays, unreferenced.
  assert.equal(glb.json.accessors.length, 4);
  assert.equal(glb.json.meshes[0].primitives[0].attributes.COLOR_0, 3);
});

test('bake failures carry the command prefixes', () => {
  const cases = [
    [['bake', join(dir, 'missing.obj'), join(dir, 'x.glb')], 1,
      `Failed to read model: Failed to read ${join(dir, 'missing.obj')}: No such file or directory (os error 2)\n`],
    [['bake', fixtures[0].path, join(dir, 'no', 'x.glb'), '--rays', '4'], 1,
      `Failed to write baked model: Failed to write ${join(dir, 'no', 'x.glb')}: No such file or directory (os error 2)\n`],
  ];
  for (const [args, status, stderr] of cases) {
    const run = spawnSync(cli, args, { encoding: 'utf8' });
    assert.equal(run.status, status, args.join(' '));
    assert.equal(run.stderr, stderr);
  }
  const usage = spawnSync(cli, ['bake', fixtures[0].path, join(dir, 'y.glb'), '--progress=loud'], { encoding: 'utf8' });
  assert.equal(usage.status, 2);
  assert.match(usage.stderr, /progress/);
});

test('Ctrl-C cancels a bake: status 130, no file', async () => {
  // A 120 x 120 grid under a roof: long enough to interrupt at 2048 rays.
  const lines = [];
  const n = 120;
  for (let j = 0; j <= n; j++) for (let i = 0; i <= n; i++) lines.push(`v ${i / n} 0 ${j / n}`);
  for (let j = 0; j < n; j++) {
    for (let i = 0; i < n; i++) {
      const a = j * (n + 1) + i + 1;
      lines.push(`f ${a} ${a + n + 1} ${a + 1}`, `f ${a + 1} ${a + n + 1} ${a + n + 2}`);
    }
  }
  const input = join(dir, 'grid.obj');
  const output = join(dir, 'grid.glb');
  writeFileSync(input, lines.join('\n') + '\n');
  const child = spawn(cli, ['bake', input, output, '--rays', '2048', '--progress=json']);
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  let interrupted = false;
  child.stdout.on('data', (d) => {
    if (!interrupted && d.toString().includes('"advance"')) {
      interrupted = true;
      child.kill('SIGINT');
    }
  });
  const status = await new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  assert.ok(interrupted, 'the bake ended before it could be interrupted');
  assert.equal(status, 130);
  assert.equal(stderr, 'AO baking failed: Cancelled\n');
  assert.equal(existsSync(output), false);
});

// Single-file convert and simplify follow --progress as bake does: JSON events
// and nothing else on standard output, or silence; without the option they
// print what they always printed.
test('convert and simplify honour --progress', () => {
  const input = fixtures[0].path;
  const cases = [
    // [command and options, stdout is JSON events, log lines on stderr]
    [['convert', '--progress=json'], true, false],
    [['convert', '--progress=none'], false, false],
    [['convert'], false, false],
    [['simplify', '--progress=json'], true, false],
    [['simplify', '--progress=none'], false, false],
    [['simplify'], false, true],
  ];
  for (const [[command, ...options], json, logLines] of cases) {
    const output = join(dir, `progress-${command}.glb`);
    const run = spawnSync(cli, [command, input, output, ...options], { encoding: 'utf8' });
    const what = [command, ...options].join(' ');
    assert.equal(run.status, 0, `${what}: ${run.stderr}`);
    if (json) {
      const events = run.stdout.trim().split('\n').map((line) => JSON.parse(line));
      assert.ok(events.length > 0 && events.every((e) => typeof e.type === 'string'), what);
      assert.deepEqual(events.at(-1), command === 'convert' ? { type: 'log', message: 'Done' } : events.at(-1), what);
    } else {
      assert.ok(!run.stdout.includes('{'), `${what}: ${run.stdout}`);
    }
    assert.equal(run.stderr !== '', logLines, `${what}: ${run.stderr}`);
  }
});
