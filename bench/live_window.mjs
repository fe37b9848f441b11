// Live AO in the window: with Live on, how long from a move of the Radius
// slider to the first drawn frame with new colours, and to the last pass
// (the full bake, written as the result), for a model of about 35,000 and
// one of about 200,000 vertices. Runs the window under the window tests'
// harness (a build with test hooks, under Xvfb):
//
//   xvfb-run -a -s "-screen 0 1280x800x24" node bench/live_window.mjs build/app/shell/quelt-ao-baker [moves=5]
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { ShellApp, eventually, sleep } from '../app/shell/tests/harness.mjs';

const [executable, movesArg = '5'] = process.argv.slice(2);
if (!executable) {
    console.error('usage: node bench/live_window.mjs QUELT_AO_BAKER [moves=5]');
    process.exit(2);
}

// A wavy height field of side x side vertices as an indexed GLB (an OBJ
// would arrive with a vertex per face corner, six times as many).
function writeGridGlb(path, side) {
    const h = (x, z) => 0.08 * Math.sin(9 * x) * Math.cos(7 * z) + 0.03 * Math.sin(31 * x + 17 * z);
    const count = side * side;
    const positions = new Float32Array(count * 3), normals = new Float32Array(count * 3);
    const lo = [Infinity, Infinity, Infinity], hi = [-Infinity, -Infinity, -Infinity];
    for (let j = 0, v = 0; j < side; j++) {
        for (let i = 0; i < side; i++, v++) {
            const x = i / (side - 1), z = j / (side - 1), e = 1e-3;
            const dx = (h(x + e, z) - h(x - e, z)) / (2 * e), dz = (h(x, z + e) - h(x, z - e)) / (2 * e);
            const len = Math.hypot(dx, 1, dz);
            positions.set([x, h(x, z), z], v * 3);
            normals.set([-dx / len, 1 / len, -dz / len], v * 3);
            for (let k = 0; k < 3; k++) {
                lo[k] = Math.min(lo[k], positions[v * 3 + k]);
                hi[k] = Math.max(hi[k], positions[v * 3 + k]);
            }
        }
    }
    const indices = new Uint32Array((side - 1) * (side - 1) * 6);
    for (let j = 0, t = 0; j + 1 < side; j++) {
        for (let i = 0; i + 1 < side; i++, t += 6) {
            const a = j * side + i, b = a + side;
            indices.set([a, b, a + 1, a + 1, b, b + 1], t);
        }
    }
    const bin = Buffer.concat([Buffer.from(positions.buffer), Buffer.from(normals.buffer), Buffer.from(indices.buffer)]);
    const json = Buffer.from(JSON.stringify({
        asset: { version: '2.0' },
        scene: 0, scenes: [{ nodes: [0] }], nodes: [{ mesh: 0 }],
        meshes: [{ primitives: [{ attributes: { POSITION: 0, NORMAL: 1 }, indices: 2 }] }],
        accessors: [
            { bufferView: 0, componentType: 5126, count, type: 'VEC3', min: lo, max: hi },
            { bufferView: 1, componentType: 5126, count, type: 'VEC3' },
            { bufferView: 2, componentType: 5125, count: indices.length, type: 'SCALAR' }
        ],
        bufferViews: [
            { buffer: 0, byteOffset: 0, byteLength: count * 12 },
            { buffer: 0, byteOffset: count * 12, byteLength: count * 12 },
            { buffer: 0, byteOffset: count * 24, byteLength: indices.length * 4 }
        ],
        buffers: [{ byteLength: bin.length }]
    }));
    const jsonChunk = Buffer.concat([json, Buffer.alloc((4 - (json.length % 4)) % 4, 0x20)]);
    const header = Buffer.alloc(12);
    header.writeUInt32LE(0x46546c67, 0);
    header.writeUInt32LE(2, 4);
    header.writeUInt32LE(12 + 8 + jsonChunk.length + 8 + bin.length, 8);
    const chunk = (type, data) => {
        const head = Buffer.alloc(8);
        head.writeUInt32LE(data.length, 0);
        head.writeUInt32LE(type, 4);
        return Buffer.concat([head, data]);
    };
    writeFileSync(path, Buffer.concat([header, chunk(0x4e4f534a, jsonChunk), chunk(0x004e4942, bin)]));
}

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
const work = mkdtempSync(join(tmpdir(), 'quelt-live-window-'));
try {
    for (const side of [187, 448]) {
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
