// Files per second of one batch run over a folder of small models, against
// one process per file in a loop, and the batch's scaling from one core to
// two (the batch pinned to one core with taskset).
//
//   node bench/batch_bench.mjs CLI [files=200] [rays=256]
//
// The models are wavy grids of about 3,000 triangles in OBJ, generated in a
// temporary folder. Every run writes to a fresh folder; the outputs of all
// runs are compared byte for byte.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [cli, filesArg = '200', raysArg = '256'] = process.argv.slice(2);
if (!cli) {
    console.error('usage: node bench/batch_bench.mjs CLI [files=200] [rays=256]');
    process.exit(2);
}
const count = Number(filesArg);
const rays = raysArg;

const work = mkdtempSync(join(tmpdir(), 'quelt-batch-bench-'));
const models = join(work, 'models');
mkdirSync(models);
for (let k = 0; k < count; k++) {
    const n = 38 + (k % 5);  // 2,900 to 3,400 triangles
    const lines = [];
    for (let j = 0; j <= n; j++) {
        for (let i = 0; i <= n; i++) lines.push(`v ${i / n} ${0.1 * Math.sin(9 * i / n + k) * Math.cos(7 * j / n)} ${j / n}`);
    }
    for (let j = 0; j < n; j++) {
        for (let i = 0; i < n; i++) {
            const a = j * (n + 1) + i + 1;
            lines.push(`f ${a} ${a + n + 1} ${a + 1}`, `f ${a + 1} ${a + n + 1} ${a + n + 2}`);
        }
    }
    writeFileSync(join(models, `model-${String(k).padStart(4, '0')}.obj`), lines.join('\n') + '\n');
}
const names = readdirSync(models).sort();

function timed(fn) {
    const t0 = process.hrtime.bigint();
    fn();
    return Number(process.hrtime.bigint() - t0) / 1e9;
}

function batch(out, prefix = []) {
    const [command, ...args] = [...prefix, cli, 'bake', models, '--out-dir', out, '--rays', rays, '--progress=none'];
    const run = spawnSync(command, args, { encoding: 'utf8' });
    if (run.status !== 0) throw new Error(`batch failed: ${run.stderr}`);
}

function loop(out) {
    mkdirSync(out);
    for (const name of names) {
        execFileSync(cli, ['bake', join(models, name), join(out, name.replace(/\.obj$/, '.glb')), '--rays', rays, '--progress=none']);
    }
}

const runs = [
    ['one process per file, in a loop', (out) => loop(out)],
    ['one batch run, two cores', (out) => batch(out)],
    ['one batch run, one core', (out) => batch(out, ['taskset', '-c', '0'])]
];
const seconds = {};
for (const [what, fn] of runs) {
    const out = join(work, what.replace(/\W+/g, '-'));
    seconds[what] = timed(() => fn(out));
    console.log(`${what.padEnd(36)} ${seconds[what].toFixed(2).padStart(8)} s  ${(count / seconds[what]).toFixed(1).padStart(7)} files/s`);
}
const outputs = runs.map(([what]) => join(work, what.replace(/\W+/g, '-')));
for (const name of names) {
    const glb = name.replace(/\.obj$/, '.glb');
    const first = readFileSync(join(outputs[0], glb));
    for (const other of outputs.slice(1)) {
        if (!first.equals(readFileSync(join(other, glb)))) throw new Error(`${glb} differs between runs`);
    }
}
console.log(`batch over the loop: ${(seconds[runs[0][0]] / seconds[runs[1][0]]).toFixed(2)}x; `
    + `batch on two cores over one: ${(seconds[runs[2][0]] / seconds[runs[1][0]]).toFixed(2)}x; outputs identical`);
rmSync(work, { recursive: true, force: true });
