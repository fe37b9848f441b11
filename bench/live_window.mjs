// Live AO in the window: with Live on, how long from a move of the Radius
// slider to the first drawn frame with new colours, and to the last pass
// (the full bake, written as the result), for a model of about 35,000 and
// one of about 200,000 vertices. Runs the window under the window tests'
// harness (a build with test hooks, under Xvfb):
//
//   xvfb-run -a -s "-screen 0 1280x800x24" node bench/live_window.mjs build/app/shell/quelt-ao-baker [moves=5] [side...=187 448]
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { ShellApp, eventually, sleep } from '../app/shell/tests/harness.mjs';
import { glb } from '../ui/tests/glb.mjs';

const [executable, movesArg = '5', ...sideArgs] = process.argv.slice(2);
if (!executable) {
    console.error('usage: node bench/live_window.mjs QUELT_AO_BAKER [moves=5]');
    process.exit(2);
}

// A wavy height field of side x side vertices as an indexed GLB (an OBJ
// would arrive with a vertex per face corner, six times as many).
function writeGridGlb(path, side) {
    const h = (x, z) => 0.08 * Math.sin(9 * x) * Math.cos(7 * z) + 0.03 * Math.sin(31 * x + 17 * z);
    const part = { positions: [], normals: [], colors: null, indices: [] };
    for (let j = 0; j < side; j++) {
        for (let i = 0; i < side; i++) {
            const x = i / (side - 1), z = j / (side - 1), e = 1e-3;
            const dx = (h(x + e, z) - h(x - e, z)) / (2 * e), dz = (h(x, z + e) - h(x, z - e)) / (2 * e);
            const len = Math.hypot(dx, 1, dz);
            part.positions.push(x, h(x, z), z);
            part.normals.push(-dx / len, 1 / len, -dz / len);
        }
    }
    for (let j = 0; j + 1 < side; j++) {
        for (let i = 0; i + 1 < side; i++) {
            const a = j * side + i, b = a + side;
            part.indices.push(a, b, a + 1, a + 1, b, b + 1);
        }
    }
    writeFileSync(path, glb(part, { name: 'grid' }));
}

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
const work = mkdtempSync(join(tmpdir(), 'quelt-live-window-'));
try {
    for (const side of sideArgs.length ? sideArgs.map(Number) : [187, 448]) {
        const model = join(work, `grid_${side}.glb`);
        writeGridGlb(model, side);
        const tmp = join(work, `tmp-${side}`);
        mkdirSync(tmp);
        const app = await ShellApp.launch({ executable: resolve(executable), cwd: work, tmpdir: tmp, args: [model] });
        try {
            await eventually(() => app.evaluate(() => performance.getEntriesByName('quelt:load:drawn').length > 0
                && !window.aoBaker.pageState.loadBusy), 'the model', 120000);
            const vertices = await app.evaluate(() => window.aoBaker.viewports.mainViewer._renders
                .flatMap((r) => r.meshInstances).reduce((n, mi) => n + mi.mesh.vertexBuffer.numVertices, 0));
            // On (it may be remembered from an earlier run), then a first series.
            await app.evaluate(() => {
                const box = document.getElementById('ao-live');
                if (!box.checked) box.click();
                document.getElementById('ao-radius').dispatchEvent(new Event('input', { bubbles: true }));
            });
            // Live ends itself for a model whose coarse pass is too slow here.
            await eventually(() => app.evaluate(() => performance.getEntriesByName('quelt:live:final').length > 0
                || !document.getElementById('ao-live').checked), 'the first series', 300000);
            if (!(await app.evaluate(() => document.getElementById('ao-live').checked))) {
                const passes = await app.evaluate(() => performance.getEntriesByName('quelt:live:pass').map((m) => m.detail));
                console.log(`${vertices} vertices: Live switched itself off; coarse passes ${passes
                    .map((p) => `${p.rays} rays ${(p.seconds * 1000).toFixed(0)} ms`).join(', ')}`);
                continue;
            }
            const first = [], coarse = [], last = [];
            for (let move = 0; move < Number(movesArg); move++) {
                // Each move starts from a window at rest: the last result refined
                // and drawn, no frame pending.
                await eventually(() => app.evaluate(() => [window.aoBaker.viewports.mainViewer, window.aoBaker.viewports.resultViewer]
                    .every((v) => !v || (v.accumulator.done && !v.app.renderNextFrame))), 'a window at rest', 60000);
                await sleep(300);
                await app.evaluate(() => performance.clearMarks());
                // One step of the slider, as the keyboard or a drag makes it.
                await app.evaluate((m) => {
                    const slider = document.getElementById('ao-radius');
                    slider.value = String(6 + (m % 10));
                    slider.dispatchEvent(new Event('input', { bubbles: true }));
                }, move);
                await eventually(() => app.evaluate(() => performance.getEntriesByName('quelt:live:final').length > 0
                    || !document.getElementById('ao-live').checked), 'the last pass', 300000);
                if (!(await app.evaluate(() => document.getElementById('ao-live').checked))) {
                    console.log(`${vertices} vertices: Live switched itself off after ${move} moves`);
                    break;
                }
                const at = await app.evaluate(() => Object.fromEntries(['change', 'pass', 'final']
                    .map((n) => [n, performance.getEntriesByName(`quelt:live:${n}`)[0]])
                    .map(([n, m]) => [n, m && { time: m.startTime, seconds: m.detail?.seconds }])));
                first.push((at.pass ?? at.final).time - at.change.time);
                coarse.push((at.pass ?? at.final).seconds * 1000);
                last.push(at.final.time - at.change.time);
            }
            if (!first.length) continue;
            console.log(`${vertices} vertices (High quality), median of ${first.length} slider moves:`);
            console.log(`  slider change to the first drawn frame with new colours  ${median(first).toFixed(0)} ms`
                + ` (of which the back end's coarse pass ${median(coarse).toFixed(0)} ms; all: ${first.map((t) => t.toFixed(0)).join(', ')})`);
            console.log(`  slider change to the last pass (result written, drawn)   ${median(last).toFixed(0)} ms`);
        } finally {
            await app.close();
        }
    }
} finally {
    rmSync(work, { recursive: true, force: true });
}
