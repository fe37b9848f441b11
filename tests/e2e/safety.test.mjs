// End-to-end: the command line never destroys a file it was not asked to
// replace, refuses numbers it cannot honour, and stays bounded on hostile
// input.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, linkSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, test } from 'node:test';
import zlib from 'node:zlib';

import { writeFixtures } from './fixtures.mjs';

const cli = process.env.QUELT_CLI;
if (!cli) throw new Error('QUELT_CLI must name the quelt-ao-baker-cli binary (ctest sets it)');
// A sanitizer's runtime reserves terabytes of address space, so an address
// space limit cannot be used on such a build.
const sanitized = process.env.QUELT_CLI_SANITIZED === '1';

const { dir, fixtures } = writeFixtures();
after(() => rmSync(dir, { recursive: true, force: true }));
const obj = fixtures.find((f) => f.path.endsWith('.obj')).path;

// An n x n grid of triangles as OBJ text.
function gridObj(path, n) {
  const lines = [];
  for (let j = 0; j <= n; j++) {
    for (let i = 0; i <= n; i++) lines.push(`v ${i / n} ${0.05 * Math.sin(9 * i / n) * Math.cos(7 * j / n)} ${j / n}`);
  }
  for (let j = 0; j < n; j++) {
    for (let i = 0; i < n; i++) {
      const a = j * (n + 1) + i + 1;
      lines.push(`f ${a} ${a + n + 1} ${a + 1}`, `f ${a + 1} ${a + n + 1} ${a + n + 2}`);
    }
  }
  writeFileSync(path, lines.join('\n') + '\n');
  return path;
}

test('OUTPUT naming the INPUT is refused and the input stays as it was', () => {
  const input = join(dir, 'same.obj');
  writeFileSync(input, readFileSync(obj));
  const before = readFileSync(input);
  const glb = join(dir, 'same.glb');
  spawnSync(cli, ['convert', input, glb]);
  const glbBefore = readFileSync(glb);
  linkSync(input, join(dir, 'hard-link.obj'));
  const cases = [
    ['convert', input, input],
    ['convert', input, join(dir, '.', 'same.obj')],
    ['convert', input, join(dir, 'hard-link.obj')],
    ['bake', input, input, '--rays', '4'],
    ['simplify', input, input],
    ['strip', glb, glb],
  ];
  for (const args of cases) {
    const run = spawnSync(cli, args, { encoding: 'utf8' });
    assert.equal(run.status, 2, args.join(' '));
    assert.match(run.stderr, /^error: OUTPUT .* is the input file .*; writing it would destroy the input\n$/);
  }
  assert.deepEqual(readFileSync(input), before);
  assert.deepEqual(readFileSync(glb), glbBefore);
});

test('a write that fails half way leaves the old output byte for byte and nothing beside it', () => {
  const folder = join(dir, 'full-disk');
  spawnSync('mkdir', ['-p', folder]);
  const input = gridObj(join(dir, 'big-grid.obj'), 60);  // about 300 KB of GLB
  const output = join(folder, 'out.glb');
  const old = Buffer.from('the previous result, which must survive');
  writeFileSync(output, old);
  // A full disk, as a file-size limit of 64 KiB (the signal it raises is
  // ignored, so the write fails with EFBIG as on a full disk).
  const run = spawnSync('bash', ['-c', 'trap "" XFSZ; ulimit -f 64; exec "$@"', 'limited', cli, 'convert', input, output],
    { encoding: 'utf8' });
  assert.equal(run.status, 1, run.stderr);
  assert.equal(run.stderr, `Failed to write GLB: Failed to write ${output}: File too large (os error 27)\n`);
  assert.deepEqual(readFileSync(output), old);
  assert.deepEqual(readdirSync(folder), ['out.glb']);
});

test('numbers out of range are usage errors, never wrapped or truncated', () => {
  const out = join(dir, 'n.glb');
  const refused = [
    ['--rays', '-1'], ['--rays', '0'], ['--rays', '65537'], ['--rays', '2.5'], ['--rays', '18446744073709551615'],
    ['--radius', 'nan'], ['--radius', 'inf'], ['--radius', '0'], ['--radius', '1e39'], ['--radius', '2'],
    ['--intensity', '-1'], ['--intensity', '11'], ['--min', '1.5'], ['--cavity', '-0.1'], ['--rays', 'many'],
  ];
  for (const option of refused) {
    const run = spawnSync(cli, ['bake', obj, out, ...option], { encoding: 'utf8' });
    assert.equal(run.status, 2, option.join(' '));
    assert.match(run.stderr, new RegExp(`${option[0]}`), option.join(' '));
    assert.equal(existsSync(out), false, option.join(' '));
  }
  for (const option of [['--ratio', '-0.5'], ['--ratio', '1.5'], ['--max-vertices', '-1'], ['--max-vertices', '0']]) {
    const run = spawnSync(cli, ['simplify', obj, out, ...option], { encoding: 'utf8' });
    assert.equal(run.status, 2, option.join(' '));
  }
  for (const option of [['--rays', '1'], ['--radius', '1'], ['--intensity', '0', '--min', '1', '--cavity', '1']]) {
    const run = spawnSync(cli, ['bake', obj, out, '--progress=none', ...option], { encoding: 'utf8' });
    assert.equal(run.status, 0, `${option.join(' ')}: ${run.stderr}`);
  }
});

// A 3MF package whose single model entry inflates to `size` bytes of zeros,
// declared honestly in its headers (the CRC is left 0: it is never reached).
async function zipBomb(path, size) {
  const deflate = zlib.createDeflateRaw({ level: 1 });
  const parts = [];
  deflate.on('data', (c) => parts.push(c));
  const ended = new Promise((r) => deflate.on('end', r));
  const chunk = Buffer.alloc(1 << 20);
  for (let left = size; left > 0; left -= chunk.length) {
    if (!deflate.write(left >= chunk.length ? chunk : chunk.subarray(0, left))) {
      await new Promise((r) => deflate.once('drain', r));
    }
  }
  deflate.end();
  await ended;
  const data = Buffer.concat(parts);
  const name = Buffer.from('3D/3dmodel.model');
  const local = Buffer.alloc(30);
  local.writeUInt32LE(0x04034b50, 0); local.writeUInt16LE(20, 4); local.writeUInt16LE(8, 8);
  local.writeUInt32LE(data.length, 18); local.writeUInt32LE(size, 22); local.writeUInt16LE(name.length, 26);
  const central = Buffer.alloc(46);
  central.writeUInt32LE(0x02014b50, 0); central.writeUInt16LE(20, 4); central.writeUInt16LE(20, 6);
  central.writeUInt16LE(8, 10); central.writeUInt32LE(data.length, 20); central.writeUInt32LE(size, 24);
  central.writeUInt16LE(name.length, 28);
  const end = Buffer.alloc(22);
  const centralAt = local.length + name.length + data.length;
  end.writeUInt32LE(0x06054b50, 0); end.writeUInt16LE(1, 8); end.writeUInt16LE(1, 10);
  end.writeUInt32LE(central.length + name.length, 12); end.writeUInt32LE(centralAt, 16);
  writeFileSync(path, Buffer.concat([local, name, data, central, name, end]));
}

test('a 3MF whose model inflates to 1 GiB fails cleanly in bounded memory', async () => {
  const bomb = join(dir, 'bomb.3mf');
  await zipBomb(bomb, 1 << 30);
  const output = join(dir, 'bomb.glb');
  // 600 MB of address space: far less than the inflated model.
  const limit = sanitized ? '' : 'ulimit -v 600000; ';
  const run = spawnSync('bash', ['-c', `${limit}exec "$@"`, 'limited', cli, 'convert', bomb, output], { encoding: 'utf8' });
  assert.equal(run.status, 1, run.stderr);
  assert.equal(run.stderr, 'Failed to read: 3MF model data too large: 3D/3dmodel.model inflates to 1073741824 bytes, ' +
    'beyond the limit of 536870912 bytes of model data per package\n');
  assert.equal(existsSync(output), false);
});

test('Ctrl-C during a simplification leaves no file and exits 130', async () => {
  const input = gridObj(join(dir, 'simplify-grid.obj'), 400);
  const output = join(dir, 'simplified.glb');
  const child = spawn(cli, ['simplify', input, output]);
  let stderr = '';
  let interrupted = false;
  // The first log line comes once the job runs; the 320,000 triangles keep
  // it busy well past the signal.
  child.stderr.on('data', (d) => {
    stderr += d;
    if (!interrupted && stderr.includes('Simplifying primitive')) {
      interrupted = true;
      child.kill('SIGINT');
    }
  });
  const status = await new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  assert.ok(interrupted, 'the simplification ended before it could be interrupted');
  assert.equal(status, 130, stderr);
  assert.match(stderr, /Simplification failed: Cancelled\n$/);
  assert.equal(existsSync(output), false);
  assert.ok(statSync(input).size > 0);
});
