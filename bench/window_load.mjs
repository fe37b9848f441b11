// Time from opening a 2,000,000-triangle OBJ (positions and faces, no
// normals; 75 MB) in the window to its first drawn frame, and where the time
// goes, read from the page's performance marks. Runs the window under the
// window tests' harness (a build with test hooks, under Xvfb):
//
//   xvfb-run -a -s "-screen 0 1280x800x24" node bench/window_load.mjs build/app/shell/quelt-ao-baker [runs=3]
//
// "Responsive": the longest task that held the page's main thread during the
// load (the page cannot react to input for that long).
import { closeSync, mkdirSync, mkdtempSync, openSync, rmSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { ShellApp, eventually, xdo } from '../app/shell/tests/harness.mjs';

const [executable, runsArg = '3'] = process.argv.slice(2);
if (!executable) {
    console.error('usage: node bench/window_load.mjs QUELT_AO_BAKER [runs=3]');
    process.exit(2);
}

const QUADS = 1000;  // 2 x 1000^2 triangles, the grid of bench/import_bench.cpp
function writeGridObj(path) {
    const fd = openSync(path, 'w');
    const side = QUADS + 1;
    let lines = [];
    const flush = () => {
        writeSync(fd, lines.join('\n') + '\n');
        lines = [];
    };
    // Seven significant digits, about what exporters write for 32-bit floats.
    const f = (v) => String(Number(Math.fround(v).toPrecision(7)));
    for (let j = 0; j < side; j++) {
        for (let i = 0; i < side; i++) {
            const x = i * 0.0137, y = j * 0.0137;
            lines.push(`v ${f(x)} ${f(y)} ${f(0.25 * Math.sin(x * 1.7) * Math.cos(y * 2.3))}`);
        }
        flush();
    }
    for (let j = 0; j < QUADS; j++) {
        for (let i = 0; i < QUADS; i++) {
            const a = j * side + i + 1;
            lines.push(`f ${a} ${a + 1} ${a + side + 1}`, `f ${a} ${a + side + 1} ${a + side}`);
        }
        flush();
    }
    closeSync(fd);
}

const work = mkdtempSync(join(tmpdir(), 'quelt-window-load-'));
const model = join(work, 'grid.obj');
writeGridObj(model);
const STAGES = [
    ['read', 'page reads (or checks) the dropped file'],
    ['imported', 'back end imports and writes the GLB'],
    ['converted', 'GLB to the page'],
    ['parsed', 'engine parses it, builds the scene'],
    ['drawn', 'first frame (with the upload)']
];

const results = [];
try {
    for (let run = 0; run < Number(runsArg); run++) {
        const tmp = join(work, `tmp-${run}`);
        mkdirSync(tmp);
        const app = await ShellApp.launch({ executable: resolve(executable), cwd: work, tmpdir: tmp, args: [model] });
        try {
            await app.evaluate(() => {
                window.__longest = 0;
                new PerformanceObserver((list) => {
                    for (const e of list.getEntries()) window.__longest = Math.max(window.__longest, e.duration);
                }).observe({ type: 'longtask', buffered: true });
            });
            await eventually(() => app.evaluate(() => performance.getEntriesByName('quelt:load:drawn').length > 0),
                'the first frame with the model', 300000);
            await eventually(() => xdo('getwindowname', app.window) === 'Quelt AO Baker \u2014 grid.obj', 'the title');
            results.push(await app.evaluate(() => ({
                marks: Object.fromEntries(performance.getEntriesByType('mark')
                    .filter((m) => m.name.startsWith('quelt:load:')).map((m) => [m.name.slice(11), m.startTime])),
                longest: window.__longest
            })));
        } finally {
            await app.close();
        }
    }
} finally {
    rmSync(work, { recursive: true, force: true });
}

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
console.log(`2,000,000-triangle OBJ opened in the window, median of ${results.length} runs:`);
let previous = 'start';
for (const [stage, what] of STAGES) {
    const durations = results.filter((r) => r.marks[stage] !== undefined && r.marks[previous] !== undefined)
        .map((r) => r.marks[stage] - r.marks[previous]);
    if (durations.length === 0) continue;
    console.log(`  ${what.padEnd(40)} ${(median(durations) / 1000).toFixed(2)} s`);
    previous = stage;
}
console.log(`  ${'from opening to the first drawn frame'.padEnd(40)} ${(median(results.map((r) => r.marks.drawn - r.marks.start)) / 1000).toFixed(2)} s`);
console.log(`  ${'longest main-thread task'.padEnd(40)} ${(median(results.map((r) => r.longest)) / 1000).toFixed(2)} s`);
