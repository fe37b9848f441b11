// End-to-end: `quelt-ao-baker-cli simplify` with both algorithms on every
// input format; the result must satisfy the glTF validator and bake again.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, test } from 'node:test';

import { validator } from './deps.mjs';
import { writeFixtures } from './fixtures.mjs';

const cli = process.env.QUELT_CLI;
if (!cli) throw new Error('QUELT_CLI must name the quelt-ao-baker-cli binary (ctest sets it)');

const { dir, fixtures } = writeFixtures();
after(() => rmSync(dir, { recursive: true, force: true }));

// A wavy 30 x 30 grid: enough triangles for both simplifiers to work on.
const gridPath = join(dir, 'wavy-grid.obj');
{
  const n = 30;
  const lines = [];
  for (let j = 0; j <= n; j++) {
    for (let i = 0; i <= n; i++) lines.push(`v ${i / n} ${0.1 * Math.sin(6 * i / n) * Math.cos(4 * j / n)} ${j / n}`);
  }
  for (let j = 0; j < n; j++) {
    for (let i = 0; i < n; i++) {
      const a = j * (n + 1) + i + 1;
      lines.push(`f ${a} ${a + n + 1} ${a + 1}`, `f ${a + 1} ${a + n + 1} ${a + n + 2}`);
    }
  }
  writeFileSync(gridPath, lines.join('\n') + '\n');
}

async function validationErrors(path, allowZeroNormals) {
  const report = await validator.validateBytes(new Uint8Array(readFileSync(path)), { maxIssues: 0, writeTimestamp: false });
  return report.issues.messages
    .filter((m) => m.severity === 0)
    .filter((m) => !(allowZeroNormals && m.code === 'ACCESSOR_VECTOR3_NON_UNIT'))
    .map((m) => `${m.code} at ${m.pointer}`);
}

const inputs = [...fixtures, { name: 'wavy-grid.obj', path: gridPath }];
for (const algorithm of ['quadric', 'meshopt']) {
  for (const input of inputs) {
    test(`simplify ${input.name} with ${algorithm}, then bake`, async () => {
      const simplified = join(dir, `${input.name}.${algorithm}.glb`);
      const run = spawnSync(cli, ['simplify', input.path, simplified, '--ratio', '0.3', '--algorithm', algorithm],
        { encoding: 'utf8' });
      assert.equal(run.status, 0, run.stderr);
      const [before, afterCount] = run.stdout.trim().split(' -> ').map((s) => parseInt(s, 10));
      assert.ok(afterCount <= before, run.stdout);
      assert.match(run.stderr, /^Simplifying primitive 1\/1 {2}\(\d+ triangles, \d+ vertices\)\.\.\.$/m);
      assert.match(run.stderr, /^Simplification complete: \d+ -> \d+ triangles$/m);
      assert.deepEqual(await validationErrors(simplified, input.zeroNormals), []);

      const baked = join(dir, `${input.name}.${algorithm}.baked.glb`);
      const bake = spawnSync(cli, ['bake', simplified, baked, '--rays', '16', '--progress=none'], { encoding: 'utf8' });
      assert.equal(bake.status, 0, bake.stderr);
      assert.deepEqual(await validationErrors(baked, input.zeroNormals), []);
    });
  }
}

test('the grid really shrinks on both paths', () => {
  for (const algorithm of ['quadric', 'meshopt']) {
    const run = spawnSync(cli, ['simplify', gridPath, join(dir, 'g.glb'), '--ratio', '0.25', '--algorithm', algorithm],
      { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
    const [before, afterCount] = run.stdout.trim().split(' -> ').map((s) => parseInt(s, 10));
    assert.equal(before, 1800);
    assert.ok(afterCount <= 500 && afterCount > 0, `${algorithm}: ${run.stdout}`);
  }
});

test('simplify failures carry the command prefixes', () => {
  const cases = [
    [['simplify', join(dir, 'missing.stl'), join(dir, 'x.glb')], 1,
      `Failed to read model: Failed to read ${join(dir, 'missing.stl')}: No such file or directory (os error 2)\n`],
    [['simplify', gridPath, join(dir, 'no', 'x.glb')], 1, null],
    [['simplify', gridPath, join(dir, 'x.glb'), '--algorithm', 'fast'], 2, null],
  ];
  for (const [args, status, stderr] of cases) {
    const run = spawnSync(cli, args, { encoding: 'utf8' });
    assert.equal(run.status, status, args.join(' '));
    if (stderr !== null) assert.equal(run.stderr, stderr);
  }
  const unwritable = spawnSync(cli, ['simplify', gridPath, join(dir, 'no', 'x.glb')], { encoding: 'utf8' });
  assert.match(unwritable.stderr, /\nFailed to write simplified model: Failed to write .*no\/x\.glb: No such file or directory \(os error 2\)\n$/);
});
