// Live AO in the window: with Live on, how long from a move of the Radius
// slider to the first drawn frame with new colours, and to the last pass
// (the full bake, written as the result), for a model of about 35,000 and
// one of about 200,000 vertices. Runs the window under the window tests'
// harness (a build with test hooks, under Xvfb):
//
//   xvfb-run -a -s "-screen 0 1280x800x24" node bench/live_window.mjs build/app/shell/quelt-ao-baker [moves=5]
import { closeSync, mkdirSync, mkdtempSync, openSync, rmSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { ShellApp, eventually, sleep } from '../app/shell/tests/harness.mjs';

const [executable, movesArg = '5'] = process.argv.slice(2);
if (!executable) {
    console.error('usage: node bench/live_window.mjs QUELT_AO_BAKER [moves=5]');
    process.exit(2);
}

// A wavy height field of side x side vertices, indexed, with normals.
function writeGridObj(path, side) {
    const fd = openSync(path, 'w');
    const h = (x, z) => 0.08 * Math.sin(9 * x) * Math.cos(7 * z) + 0.03 * Math.sin(31 * x + 17 * z);
    let lines = [];
    for (let j = 0; j < side; j++) {
        for (let i = 0; i < side; i++) {
            const x = i / (side - 1), z = j / (side - 1);
            lines.push(`v ${x.toFixed(6)} ${h(x, z).toFixed(6)} ${z.toFixed(6)}`);
        }
        writeSync(fd, lines.join('\n') + '\n');
        lines = [];
    }
    for (let j = 0; j + 1 < side; j++) {
        for (let i = 0; i + 1 < side; i++) {
            const a = j * side + i + 1;
            lines.push(`f ${a} ${a + side} ${a + 1}`, `f ${a + 1} ${a + side} ${a + side + 1}`);
        }
        writeSync(fd, lines.join('\n') + '\n');
        lines = [];
    }
    closeSync(fd);
}

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
const work = mkdtempSync(join(tmpdir(), 'quelt-live-window-'));
try {
    for (const side of [187, 448]) {
        const model = join(work, `grid_${side}.obj`);
        writeGridObj(model, side);
        const tmp = join(work, `tmp-${side}`);
        mkdirSync(tmp);
        const app = await ShellApp.launch({ executable: resolve(executable), cwd: work, tmpdir: tmp, args: [model] });
        try {
            await eventually(() => app.evaluate(() => performance.getEntriesByName('quelt:load:drawn').length > 0
                && !window.aoBaker.pageState.loadBusy), 'the model', 120000);
            const vertices = await app.evaluate(() => window.aoBaker.viewports.mainViewer._renders
                .flatMap((r) => r.meshInstances).reduce((n, mi) => n + mi.mesh.vertexBuffer.numVertices, 0));
            await app.evaluate(() => {
                const box = document.getElementById('ao-live');
                if (!box.checked) box.click();
            });
            await eventually(() => app.evaluate(() => performance.getEntriesByName('quelt:live:final').length > 0),
                'the first series', 300000);
            const first = [], last = [];
            for (let move = 0; move < Number(movesArg); move++) {
                await app.evaluate(() => performance.clearMarks());
                // One step of the slider, as the keyboard or a drag makes it.
                await app.evaluate((m) => {
                    const slider = document.getElementById('ao-radius');
                    slider.value = String(6 + (m % 10));
                    slider.dispatchEvent(new Event('input', { bubbles: true }));
                }, move);
                await eventually(() => app.evaluate(() => performance.getEntriesByName('quelt:live:final').length > 0),
                    'the last pass', 300000);
                const at = await app.evaluate(() => Object.fromEntries(['change', 'pass', 'final']
                    .map((n) => [n, performance.getEntriesByName(`quelt:live:${n}`)[0]?.startTime])));
                first.push((at.pass ?? at.final) - at.change);
                last.push(at.final - at.change);
                await sleep(200);
            }
            console.log(`${vertices} vertices (High quality), median of ${first.length} slider moves:`);
            console.log(`  slider change to the first drawn frame with new colours  ${median(first).toFixed(0)} ms`);
            console.log(`  slider change to the last pass (result written, drawn)   ${median(last).toFixed(0)} ms`);
        } finally {
            await app.close();
        }
    }
} finally {
    rmSync(work, { recursive: true, force: true });
}
