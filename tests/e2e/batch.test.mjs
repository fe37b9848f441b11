// End-to-end: batch runs of `quelt-ao-baker-cli` over files and folders. The
// outputs must be the single-file command's bytes whatever the number of
// jobs; failures, collisions, reruns and Ctrl-C behave as a pipeline needs.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { after, test } from 'node:test';

import { writeFixtures } from './fixtures.mjs';

const cli = process.env.QUELT_CLI;
if (!cli) throw new Error('QUELT_CLI must name the quelt-ao-baker-cli binary (ctest sets it)');

const { dir, fixtures } = writeFixtures();
after(() => rmSync(dir, { recursive: true, force: true }));

// models/ holds every fixture, some in a subfolder, plus a text file.
const models = join(dir, 'models');
mkdirSync(join(models, 'sub'), { recursive: true });
fixtures.forEach((f, k) => copyFileSync(f.path, join(models, k % 2 ? 'sub' : '', f.name)));
writeFileSync(join(models, 'readme.txt'), 'not a model\n');

const glbsUnder = (root) => readdirSync(root, { recursive: true })
    .filter((f) => f.endsWith('.glb') && statSync(join(root, f)).isFile()).sort();
const cliRun = (args) => spawnSync(cli, args, { encoding: 'utf8' });

const commands = [
    ['convert', []],
    ['bake', ['--rays', '16', '--cavity', '0.5']],
    ['bake', ['--rays', '64', '--place-nodes', '--seamless', '--area-samples', '--max-error', '2', '--ao-model', 'classic']],
    ['bake', ['--rays', '16', '--pack', 'r=ao,g=thickness,b=curvature']],
    ['bake', ['--rays', '16', '--map', 'thickness', '--target', 'attribute']],
    ['simplify', ['--ratio', '0.5']],
];

test('every output equals the single-file command\'s, whatever the number of jobs', () => {
    for (const [n, [command, options]] of commands.entries()) {
        const single = join(dir, `single-${n}-${command}`);
        mkdirSync(single);
        const expected = new Map();
        for (const f of fixtures) {
            const input = readdirSync(models, { recursive: true }).find((p) => p.endsWith(f.name));
            const out = join(single, f.name.replace(/\.[^.]+$/, '.glb'));
            const run = cliRun([command, join(models, input), out, ...options]);
            assert.equal(run.status, 0, run.stderr);
            expected.set(input.replace(/\.[^.]+$/, '.glb'), readFileSync(out));
        }
        for (const jobs of [[], ['--jobs', '1'], ['--jobs', '3']]) {
            const out = join(dir, `batch-${n}-${command}-${jobs.join('') || 'auto'}`);
            const report = `${out}.json`;
            const run = cliRun([command, models, '--recursive', '--out-dir', out, '--progress=none', '--report', report,
                ...jobs, ...options]);
            assert.equal(run.status, 0, `${command} ${jobs}: ${run.stderr}`);
            assert.deepEqual(glbsUnder(out), [...expected.keys()].sort());
            for (const [name, bytes] of expected) assert.ok(readFileSync(join(out, name)).equals(bytes), `${command} ${jobs}: ${name}`);
            const summary = JSON.parse(readFileSync(report, 'utf8'));
            assert.equal(summary.totals.ok, fixtures.length);
            assert.equal(summary.totals.unsupported, 1);
            assert.ok(summary.files.every((f) => f.status === 'ok' && f.error === '' && f.vertices > 0 && f.triangles > 0));
        }
    }
});

test('a failing file is reported and the others go on', () => {
    const mixed = join(dir, 'mixed');
    mkdirSync(mixed);
    copyFileSync(fixtures[0].path, join(mixed, 'good.obj'));
    writeFileSync(join(mixed, 'broken.obj'), '# nothing here\n');
    const out = join(dir, 'mixed-out');
    const run = cliRun(['bake', mixed, '--out-dir', out, '--rays', '8', '--progress=json', '--report', join(dir, 'mixed.json')]);
    assert.equal(run.status, 1);
    assert.deepEqual(glbsUnder(out), ['good.glb']);
    const finished = run.stdout.trim().split('\n').map((l) => JSON.parse(l)).filter((e) => e.type === 'file');
    assert.deepEqual(finished.map((e) => [relative(mixed, e.file), e.status]).sort(), [['broken.obj', 'failed'], ['good.obj', 'ok']]);
    const events = run.stdout.trim().split('\n').map((l) => JSON.parse(l)).filter((e) => e.type !== 'file');
    assert.ok(events.length > 0 && events.every((e) => e.file === join(mixed, 'good.obj') || e.file === join(mixed, 'broken.obj')));
    const report = JSON.parse(readFileSync(join(dir, 'mixed.json'), 'utf8'));
    const broken = report.files.find((f) => f.input.endsWith('broken.obj'));
    assert.equal(broken.status, 'failed');
    assert.equal(broken.error, 'Failed to read model: OBJ file has no geometry');
    assert.deepEqual([report.totals.ok, report.totals.failed], [1, 1]);
});

test('refusals before anything is written: collisions, missing inputs, shards, stray batch options', () => {
    const clash = join(dir, 'clash');
    mkdirSync(clash);
    copyFileSync(fixtures[0].path, join(clash, 'chair.obj'));
    copyFileSync(fixtures.find((f) => f.name.endsWith('.stl')).path, join(clash, 'chair.stl'));
    const out = join(dir, 'clash-out');
    const cases = [
        [['convert', clash, '--out-dir', out], /chair\.obj and .*chair\.stl would both write .*chair\.glb/],
        [['convert', join(dir, 'nothing-here'), '--out-dir', out], /No such file or folder: /],
        [['convert', models, '--out-dir', out, '--shard', '2/2'], /--shard/],
        [['convert', models, '--out-dir', out, '--shard', 'x'], /--shard/],
        [['convert', models, join(dir, 'x.glb'), '--recursive'], /--recursive needs --out-dir/],
        [['convert', models, join(dir, 'x.glb'), fixtures[0].path], /give INPUT OUTPUT\.glb/],
    ];
    for (const [args, pattern] of cases) {
        const run = cliRun(args);
        assert.equal(run.status, 2, args.join(' '));
        assert.match(run.stderr, pattern);
    }
    assert.equal(existsSync(out), false);
});

test('a rerun with --skip-existing writes nothing; a changed input is made again', () => {
    const out = join(dir, 'rerun');
    assert.equal(cliRun(['convert', models, '--recursive', '--out-dir', out]).status, 0);
    const stamps = () => new Map(glbsUnder(out).map((f) => [f, statSync(join(out, f), { bigint: true }).mtimeNs]));
    const first = stamps();
    const touched = join(models, fixtures[0].name);
    writeFileSync(touched, readFileSync(touched));  // newer than its output now
    const again = cliRun(['convert', models, '--recursive', '--out-dir', out, '--skip-existing', '--report', `${out}.json`]);
    assert.equal(again.status, 0, again.stderr);
    const second = stamps();
    const remade = [...first.keys()].filter((f) => first.get(f) !== second.get(f));
    assert.deepEqual(remade, [fixtures[0].name.replace(/\.[^.]+$/, '.glb')]);
    const report = JSON.parse(readFileSync(`${out}.json`, 'utf8'));
    assert.deepEqual([report.totals.ok, report.totals.skipped], [1, fixtures.length - 1]);
});

test('Ctrl-C stops the run: finished files stay whole, the rest leave nothing, status 130', async () => {
    // Six grids that take a second or so each at this ray count.
    const slow = join(dir, 'slow');
    mkdirSync(slow);
    for (let k = 0; k < 6; k++) {
        const n = 40;
        const lines = [];
        for (let j = 0; j <= n; j++) for (let i = 0; i <= n; i++) lines.push(`v ${i / n} ${0.1 * Math.sin(9 * i / n + k)} ${j / n}`);
        for (let j = 0; j < n; j++) {
            for (let i = 0; i < n; i++) {
                const a = j * (n + 1) + i + 1;
                lines.push(`f ${a} ${a + n + 1} ${a + 1}`, `f ${a + 1} ${a + n + 1} ${a + n + 2}`);
            }
        }
        writeFileSync(join(slow, `grid-${k}.obj`), lines.join('\n') + '\n');
    }
    const out = join(dir, 'slow-out');
    const child = spawn(cli, ['bake', slow, '--out-dir', out, '--rays', '2048', '--jobs', '1', '--progress=json',
        '--report', `${out}.json`]);
    let stdout = '';
    let interrupted = false;
    child.stdout.on('data', (d) => {
        stdout += d;
        // Once the first file is done and the second is under way.
        if (!interrupted && /"type":"file"/.test(stdout) && /"advance"[^\n]*grid-1\.obj/.test(stdout)) {
            interrupted = true;
            child.kill('SIGINT');
        }
    });
    const status = await new Promise((resolve) => child.on('exit', (code) => resolve(code)));
    assert.ok(interrupted, 'the run ended before it could be interrupted');
    assert.equal(status, 130);
    assert.deepEqual(glbsUnder(out), ['grid-0.glb']);
    const single = join(dir, 'grid-0-single.glb');
    assert.equal(cliRun(['bake', join(slow, 'grid-0.obj'), single, '--rays', '2048', '--progress=none']).status, 0);
    assert.ok(readFileSync(join(out, 'grid-0.glb')).equals(readFileSync(single)));
    const report = JSON.parse(readFileSync(`${out}.json`, 'utf8'));
    assert.deepEqual(report.files.map((f) => f.status), ['ok', 'cancelled', 'cancelled', 'cancelled', 'cancelled', 'cancelled']);
});
