// End-to-end: files and arguments a user can receive, on the command line
// and in batch runs. Nothing crashes, nothing is overwritten that was not
// asked for, every refusal says why and leaves nothing behind.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import {
  chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, symlinkSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, test } from 'node:test';

import { binaryStl } from './fixtures.mjs';

const cli = process.env.QUELT_CLI;
if (!cli) throw new Error('QUELT_CLI must name the quelt-ao-baker-cli binary (ctest sets it)');
const sanitized = process.env.QUELT_CLI_SANITIZED === '1';
const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

// World-readable, so that the run as another user below can reach it.
const dir = mkdtempSync(join(tmpdir(), 'quelt-hostile-'));
chmodSync(dir, 0o755);
after(() => rmSync(dir, { recursive: true, force: true }));

const cliRun = (args, options = {}) => spawnSync(cli, args, { encoding: 'utf8', ...options });
const stl = () => binaryStl([{ normal: [0, 0, 1], vertices: [[0, 0, 0], [1, 0, 0], [0, 1, 0]] }]);
const filesUnder = (root) => (existsSync(root) ? readdirSync(root, { recursive: true }).sort() : []);
let folders = 0;
// A fresh folder with the given files (name -> bytes or text).
function folder(files) {
  const root = join(dir, `case-${folders++}`);
  mkdirSync(root, { recursive: true });
  for (const [name, bytes] of Object.entries(files)) {
    mkdirSync(dirname(join(root, name)), { recursive: true });
    writeFileSync(join(root, name), bytes);
  }
  return root;
}

// A triangle whose index accessor is real but holds no index.
function glbWithEmptyIndexList() {
  const positions = new Float32Array([0, 0, 0, 1, 0, 0, 0, 1, 0]);
  const json = {
    asset: { version: '2.0' },
    buffers: [{ byteLength: 36 }],
    bufferViews: [{ buffer: 0, byteOffset: 0, byteLength: 36 }, { buffer: 0, byteOffset: 36, byteLength: 0 }],
    accessors: [
      { bufferView: 0, componentType: 5126, count: 3, type: 'VEC3', min: [0, 0, 0], max: [1, 1, 0] },
      { bufferView: 1, componentType: 5125, count: 0, type: 'SCALAR' },
    ],
    meshes: [{ primitives: [{ attributes: { POSITION: 0 }, indices: 1 }] }],
    nodes: [{ mesh: 0 }], scenes: [{ nodes: [0] }], scene: 0,
  };
  let text = Buffer.from(JSON.stringify(json));
  text = Buffer.concat([text, Buffer.alloc((4 - (text.length % 4)) % 4, 0x20)]);
  const bin = Buffer.from(positions.buffer);
  const header = Buffer.alloc(12);
  header.writeUInt32LE(0x46546c67, 0); header.writeUInt32LE(2, 4);
  header.writeUInt32LE(12 + 8 + text.length + 8 + bin.length, 8);
  const chunk = (type, body) => {
    const h = Buffer.alloc(8);
    h.writeUInt32LE(body.length, 0); h.writeUInt32LE(type, 4);
    return Buffer.concat([h, body]);
  };
  return Buffer.concat([header, chunk(0x4e4f534a, text), chunk(0x004e4942, bin)]);
}

test('a primitive without triangles passes every model option untouched', () => {
  const input = join(folder({ 'empty-indices.glb': glbWithEmptyIndexList() }), 'empty-indices.glb');
  for (const options of [['--weld'], ['--smooth-normals'], ['--smooth-normals=0']]) {
    for (const command of ['convert', 'bake']) {
      const output = join(dir, `empty-indices-${command}.glb`);
      const run = cliRun([command, input, output, ...options]);
      assert.equal(run.status, 0, `${command} ${options}: ${run.signal ?? ''} ${run.stderr}`);
      assert.ok(statSync(output).size > 0);
    }
  }
});

test('a report path is refused before anything runs when it would replace a model', () => {
  const cases = [
    { what: 'an input file', files: { 'a.stl': stl(), 'b.stl': stl() }, args: (r) => [join(r, 'a.stl'), join(r, 'b.stl'), '--report', join(r, 'b.stl')],
      message: (r) => `the report ${join(r, 'b.stl')} would overwrite the input ${join(r, 'b.stl')}` },
    { what: 'a model in the input folder', files: { 'in/b.stl': stl() }, args: (r) => [join(r, 'in'), '--report', join(r, 'in/b.stl')],
      message: (r) => `the report ${join(r, 'in/b.stl')} would overwrite the input ${join(r, 'in/b.stl')}` },
    // What a shell makes of `convert *.stl` in a folder holding a file of this name.
    { what: 'a file named like the option', files: { '--report=victim.stl': stl(), 'a.stl': stl(), 'victim.stl': stl() },
      args: (r) => ['--report=victim.stl', 'a.stl', 'victim.stl'], message: () => 'the report victim.stl would overwrite the input victim.stl' },
    { what: 'a planned output', files: { 'in/a.stl': stl() }, args: (r) => [join(r, 'in'), '--report', join(r, 'out/a.glb')],
      message: (r) => `the report ${join(r, 'out/a.glb')} would overwrite the output of ${join(r, 'in/a.stl')}` },
  ];
  for (const c of cases) {
    const root = folder(c.files);
    const before = Object.fromEntries(filesUnder(root).filter((f) => statSync(join(root, f)).isFile())
      .map((f) => [f, readFileSync(join(root, f))]));
    const run = cliRun(['convert', ...c.args(root), '--out-dir', join(root, 'out'), '--progress=none'], { cwd: root });
    assert.equal(run.status, 2, `${c.what}: ${run.stderr}`);
    assert.ok(run.stderr.includes(c.message(root)), `${c.what}: ${run.stderr}`);
    assert.deepEqual(filesUnder(root).filter((f) => statSync(join(root, f)).isFile()), Object.keys(before), c.what);
    assert.equal(existsSync(join(root, 'out')), false, c.what);
    for (const [f, bytes] of Object.entries(before)) assert.ok(readFileSync(join(root, f)).equals(bytes), `${c.what}: ${f}`);
  }
  // With "--" before them, files named like options are inputs like any other.
  const root = folder({ '--report=victim.stl': stl(), 'victim.stl': stl() });
  const run = cliRun(['convert', '--out-dir', 'out', '--progress=none', '--', '--report=victim.stl', 'victim.stl'], { cwd: root });
  assert.equal(run.status, 0, run.stderr);
  assert.deepEqual(filesUnder(join(root, 'out')), ['--report=victim.glb', 'victim.glb']);
});

test('an output folder inside the walked input is left out: shards started apart make every file once', () => {
  const root = folder({ 'in/a.stl': stl(), 'in/b.stl': stl(), 'in/sub/c.stl': stl(), 'in/sub/d.stl': stl() });
  const out = join(root, 'in/out');
  const shard = (i) => cliRun(['convert', join(root, 'in'), '--recursive', '--out-dir', out, '--shard', `${i}/2`,
    '--skip-existing', '--progress=none', '--report', join(out, `report-${i}.json`)]);
  for (const i of [0, 1, 0, 1]) assert.equal(shard(i).status, 0);
  assert.deepEqual(filesUnder(out).filter((f) => f.endsWith('.glb')), ['a.glb', 'b.glb', 'sub/c.glb', 'sub/d.glb']);
  const files = [0, 1].flatMap((i) => JSON.parse(readFileSync(join(out, `report-${i}.json`), 'utf8')).files);
  assert.equal(files.length, 4);
});

test('a link inside the output folder does not lead outputs out of it', () => {
  const root = folder({ 'in/sub/a.stl': stl(), 'in/b.stl': stl(), 'elsewhere/keep.txt': 'x' });
  mkdirSync(join(root, 'out'));
  symlinkSync('../elsewhere', join(root, 'out/sub'));
  const run = cliRun(['convert', join(root, 'in'), '--recursive', '--out-dir', join(root, 'out'), '--progress=none']);
  assert.equal(run.status, 1, run.stderr);
  assert.ok(run.stderr.includes(`${join(root, 'out/sub')} is a link or not a folder; outputs are never written through links`), run.stderr);
  assert.deepEqual(filesUnder(join(root, 'elsewhere')), ['keep.txt']);
  assert.ok(existsSync(join(root, 'out/b.glb')));
});

test('two outputs one letter case apart are refused like one output', () => {
  const root = folder({ 'in/Part.stl': stl(), 'in/part.STL': stl() });
  const run = cliRun(['convert', join(root, 'in'), '--out-dir', join(root, 'out')]);
  assert.equal(run.status, 2, run.stderr);
  assert.ok(run.stderr.includes('one file where letter case is not told apart'), run.stderr);
  assert.equal(existsSync(join(root, 'out')), false);
});

test('long lines and long faces are refused in bounded memory', () => {
  // 80 MB on the first facet line of a text STL; 40 MB of one OBJ face.
  const root = folder({});
  const line = Buffer.alloc(80 << 20, '0 ');
  writeFileSync(join(root, 'line.stl'), Buffer.concat([Buffer.from('solid s\nfacet normal '), line, Buffer.from('\n')]));
  const corners = 20 << 20;
  writeFileSync(join(root, 'face.obj'), Buffer.concat([Buffer.from('v 0 0 0\nv 1 0 0\nv 0 1 0\nf '), Buffer.alloc(2 * corners, '1 '), Buffer.from('\n')]));
  const cases = [
    { input: 'line.stl', args: [], message: 'STL text line 2: too many words for an STL keyword line' },
    { input: 'face.obj', args: ['--max-vertices', '1000000'],
      message: `OBJ file too large: it expands to ${3 * (corners - 2)} vertices and ${corners - 2} triangles, beyond the budget of 1000000 vertices` },
  ];
  // 600 MB of address space: the file, and far less than what the old reads took.
  const limit = sanitized ? '' : 'ulimit -v 600000; ';
  for (const c of cases) {
    const output = join(root, `${c.input}.glb`);
    const run = spawnSync('bash', ['-c', `${limit}exec "$@"`, 'limited', cli, 'convert', join(root, c.input), output, ...c.args],
      { encoding: 'utf8', timeout: 120000 });
    assert.equal(run.status, 1, `${c.input}: ${run.signal ?? ''} ${run.stderr}`);
    assert.equal(run.stderr, `Failed to read: ${c.message}\n`);
    assert.equal(existsSync(output), false);
  }
});

test('positions that are not numbers are refused where they stand, in single runs and batches', () => {
  const root = folder({
    'nan.obj': 'v 0 0 0\nv nan 0 0\nv 0 1 0\nf 1 2 3\n',
    'huge.stl': 'solid s\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1e400 0 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid s\n',
  });
  const cases = [['nan.obj', 'OBJ line 2'], ['huge.stl', 'STL text line 5']];
  for (const [name, where] of cases) {
    const run = cliRun(['convert', join(root, name), join(root, `${name}.glb`)]);
    assert.equal(run.status, 1, run.stderr);
    assert.equal(run.stderr, `Failed to read: ${where}: a vertex coordinate is not a finite number\n`);
  }
  const batch = cliRun(['convert', root, '--out-dir', join(root, 'out'), '--progress=none', '--report', join(root, 'r.json')]);
  assert.equal(batch.status, 1);
  assert.deepEqual(JSON.parse(readFileSync(join(root, 'r.json'), 'utf8')).files.map((f) => f.status), ['failed', 'failed']);
  assert.deepEqual(filesUnder(join(root, 'out')), []);
});

test('an unreadable subfolder fails on its own and the rest goes on', () => {
  const root = folder({ 'in/a.stl': stl(), 'in/locked/b.stl': stl(), 'in/open/c.stl': stl() });
  chmodSync(join(root, 'in/locked'), 0o000);
  const out = join(root, 'out');
  mkdirSync(out);
  chmodSync(out, 0o777);
  // Root reads every folder: run as a user who cannot.
  const asUser = process.getuid() === 0 ? ['setpriv', ['--reuid=nobody', '--regid=nogroup', '--clear-groups', cli]] : [cli, []];
  const run = spawnSync(asUser[0], [...asUser[1], 'convert', join(root, 'in'), '--recursive', '--out-dir', out,
    '--progress=none', '--report', join(out, 'report.json')], { encoding: 'utf8' });
  chmodSync(join(root, 'in/locked'), 0o755);
  assert.equal(run.status, 1, run.stderr);
  assert.ok(run.stderr.includes(`${join(root, 'in/locked')}: Failed to list ${join(root, 'in/locked')}: Permission denied`), run.stderr);
  assert.deepEqual(filesUnder(out).filter((f) => f.endsWith('.glb')), ['a.glb', 'open/c.glb']);
  const report = JSON.parse(readFileSync(join(out, 'report.json'), 'utf8'));
  assert.deepEqual(report.files.map((f) => [f.input, f.status]),
    [[join(root, 'in/a.stl'), 'ok'], [join(root, 'in/locked'), 'failed'], [join(root, 'in/open/c.stl'), 'ok']]);
  assert.equal(report.totals.failed, 1);
});

test('an output folder or report that cannot be written is found before the first file', () => {
  const root = folder({ 'in/a.obj': 'v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n', 'file.txt': 'x' });
  const cases = [
    { args: ['--out-dir', join(root, 'file.txt/out')], message: `error: cannot create the output folder ${join(root, 'file.txt/out')}: Not a directory\n` },
    { args: ['--out-dir', join(root, 'out'), '--report', join(root, 'missing/report.json')],
      message: `error: cannot write the report ${join(root, 'missing/report.json')}: No such file or directory\n` },
  ];
  for (const c of cases) {
    const run = cliRun(['bake', join(root, 'in'), '--progress=json', ...c.args]);
    assert.equal(run.status, 2, run.stderr);
    assert.equal(run.stderr, c.message);
    assert.equal(run.stdout, '', 'no file was started');
  }
  assert.equal(existsSync(join(root, 'out/a.glb')), false);

  // A model read and converted but never written counts for nothing.
  mkdirSync(join(root, 'blocked/a.glb'), { recursive: true });
  const run = cliRun(['convert', join(root, 'in'), '--out-dir', join(root, 'blocked'), '--progress=none', '--report', join(root, 'blocked.json')]);
  assert.equal(run.status, 1, run.stderr);
  const report = JSON.parse(readFileSync(join(root, 'blocked.json'), 'utf8'));
  assert.deepEqual([report.files[0].status, report.files[0].triangles, report.totals.triangles, report.totals.vertices], ['failed', 0, 0, 0]);
});

test('names reach the terminal with their control characters escaped and the report keeps odd bytes apart', () => {
  const root = folder({ 'in/ok.stl': stl() });
  writeFileSync(join(root, 'in', 'evil\x1b]0;owned\x07.obj'), '# no geometry\n');
  writeFileSync(Buffer.from(`${join(root, 'in')}/lat\xe9.stl`, 'latin1'), stl());
  writeFileSync(Buffer.from(`${join(root, 'in')}/lat\xe8.stl`, 'latin1'), stl());
  for (const mode of ['bar', 'none']) {
    const out = join(root, `out-${mode}`);
    const run = cliRun(['convert', join(root, 'in'), '--out-dir', out, `--progress=${mode}`, '--report', `${out}.json`]);
    assert.equal(run.status, 1, run.stderr);
    assert.ok(!run.stderr.includes('\x1b]0;owned') && !run.stderr.includes('\x07'), `${mode}: ${JSON.stringify(run.stderr)}`);
    assert.ok(run.stderr.includes('evil\\x1b]0;owned\\x07.obj: '), `${mode}: ${JSON.stringify(run.stderr)}`);
    const report = JSON.parse(readFileSync(`${out}.json`, 'utf8'));
    const odd = report.files.filter((f) => f.input_bytes !== undefined);
    assert.equal(odd.length, 2);
    assert.notEqual(odd[0].input_bytes, odd[1].input_bytes);
    assert.deepEqual(odd.map((f) => Buffer.from(f.input_bytes, 'hex').toString('latin1').slice(-8)).sort(), ['lat\xe8.stl', 'lat\xe9.stl']);
    assert.ok(odd.every((f) => f.output_bytes !== undefined && f.status === 'ok'));
  }
});

test('the Slurm script takes only numbers for the task variables and never reads a path as an option', () => {
  const script = join(repoRoot, 'scripts/cluster/slurm-bake.sh');
  const root = folder({ 'in/a.stl': stl() });
  const marker = join(root, 'ran');
  const env = (vars) => ({ ...process.env, QUELT_CLI: cli, QUELT_COMMAND: 'convert', ...vars });
  for (const [name, value] of [['SLURM_ARRAY_TASK_ID', `a[$(touch ${marker})]`], ['SLURM_ARRAY_TASK_COUNT', '1+1'],
    ['SLURM_ARRAY_TASK_MIN', `x[$(touch ${marker})]`]]) {
    const run = spawnSync('bash', [script, 'out', 'in'], { cwd: root, encoding: 'utf8',
      env: env({ SLURM_ARRAY_TASK_ID: '0', SLURM_ARRAY_TASK_COUNT: '1', [name]: value }) });
    assert.equal(run.status, 2, `${name}: ${run.stderr}`);
    assert.match(run.stderr, new RegExp(`${name} must be a whole number`));
    assert.equal(existsSync(marker), false, `${name} ran a command`);
  }
  const run = spawnSync('bash', [script, '-out', '-in-link'], { cwd: root, encoding: 'utf8',
    env: env({ SLURM_ARRAY_TASK_ID: '0', SLURM_ARRAY_TASK_COUNT: '1' }) });
  assert.notEqual(run.status, 0, 'an input that does not exist');
  symlinkSync('in', join(root, '-in-link'));
  const again = spawnSync('bash', [script, '-out', '-in-link'], { cwd: root, encoding: 'utf8',
    env: env({ SLURM_ARRAY_TASK_ID: '0', SLURM_ARRAY_TASK_COUNT: '1' }) });
  assert.equal(again.status, 0, again.stderr);
  assert.deepEqual(filesUnder(join(root, '-out')), ['a.glb', 'reports', 'reports/report-0.json']);
});
