// The user's flows in the real application window, through the page's own
// controls: models dragged onto the window from another application (a
// second instance of the application, whose native drag is a real X drag and
// drop), the Bake, Simplify, Cancel and Export buttons, and the native save
// dialog and message boxes answered with xdotool. Run by run_e2e.sh; with
// QUELT_KEEP_WORK set, the work folder (models, exports) is kept.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import { spawnSync } from 'node:child_process';

import { asciiFbx } from '../../../ui/tests/fbx.mjs';
import { png } from '../../../ui/tests/glb.mjs';
import { ShellApp, eventually, findWindow, pressIn, repoRoot, sleep, startUpdateHost, windowGone, xdo } from './harness.mjs';

assert.ok(process.env.QUELT_SHELL, 'QUELT_SHELL names the application to test');
// Each instance runs in a folder of its own.
const executable = resolve(process.env.QUELT_SHELL);
// The compressed models are written by the command-line tool of the same build.
const cli = process.env.QUELT_CLI;
assert.ok(cli && existsSync(cli), `QUELT_CLI names the built quelt-ao-baker-cli (ctest sets it): ${cli}`);

const { zipSync, strToU8 } = await import('fflate');
const validatorModule = await import('gltf-validator');
const validator = validatorModule.default ?? validatorModule;

const SCREENSHOTS = join(repoRoot, 'docs', 'screenshots');

// ------------------------------------------------------------ fixtures

/** Pale floor boards, light enough for the AO to show on them: the still life's and the crate's texture. */
const boards = (size) => png(size, size, (x, y) => {
    const plank = Math.floor(y / (size / 8));
    const seam = y % (size / 8) === 0 || (x + plank * 13) % size === 0;
    const grain = 4 * Math.sin((x + plank * 7) * 0.4);
    const base = plank % 2 ? [226, 214, 194] : [236, 226, 208];
    return seam ? [190, 176, 154, 255] : [...base.map((v) => Math.round(v + grain)), 255];
});

/** Parts: { positions, normals, indices } in one list each. */
function mergeParts(parts) {
    const out = { positions: [], normals: [], indices: [] };
    for (const p of parts) {
        const base = out.positions.length / 3;
        for (const v of p.positions) out.positions.push(v);
        for (const v of p.normals) out.normals.push(v);
        for (const i of p.indices) out.indices.push(i + base);
    }
    return out;
}

function plate(size, n, y = 0) {
    const part = { positions: [], normals: [], indices: [] };
    for (let j = 0; j <= n; j++) {
        for (let i = 0; i <= n; i++) {
            part.positions.push(-size / 2 + (size * i) / n, y, -size / 2 + (size * j) / n);
            part.normals.push(0, 1, 0);
        }
    }
    for (let j = 0; j < n; j++) {
        for (let i = 0; i < n; i++) {
            const a = j * (n + 1) + i;
            part.indices.push(a, a + n + 1, a + n + 2, a, a + n + 2, a + 1);
        }
    }
    return part;
}

function sphere(centre, radius, rings) {
    const part = { positions: [], normals: [], indices: [] };
    for (let r = 0; r <= rings; r++) {
        const theta = (Math.PI * r) / rings;
        for (let s = 0; s < rings; s++) {
            const phi = (2 * Math.PI * s) / rings;
            const n = [Math.sin(theta) * Math.cos(phi), Math.cos(theta), Math.sin(theta) * Math.sin(phi)];
            part.positions.push(...n.map((v, k) => centre[k] + radius * v));
            part.normals.push(...n);
        }
    }
    const at = (r, s) => r * rings + (s % rings);
    for (let r = 0; r < rings; r++) {
        for (let s = 0; s < rings; s++) {
            part.indices.push(at(r, s), at(r, s + 1), at(r + 1, s + 1), at(r, s), at(r + 1, s + 1), at(r + 1, s));
        }
    }
    return part;
}

function box(min, max) {
    const [x0, y0, z0] = min;
    const [x1, y1, z1] = max;
    const faces = [
        [[0, 0, 1], [[x0, y0, z1], [x1, y0, z1], [x1, y1, z1], [x0, y1, z1]]],
        [[0, 0, -1], [[x1, y0, z0], [x0, y0, z0], [x0, y1, z0], [x1, y1, z0]]],
        [[1, 0, 0], [[x1, y0, z1], [x1, y0, z0], [x1, y1, z0], [x1, y1, z1]]],
        [[-1, 0, 0], [[x0, y0, z0], [x0, y0, z1], [x0, y1, z1], [x0, y1, z0]]],
        [[0, 1, 0], [[x0, y1, z1], [x1, y1, z1], [x1, y1, z0], [x0, y1, z0]]],
        [[0, -1, 0], [[x0, y0, z0], [x1, y0, z0], [x1, y0, z1], [x0, y0, z1]]]
    ];
    const part = { positions: [], normals: [], indices: [] };
    for (const [normal, corners] of faces) {
        const base = part.positions.length / 3;
        for (const c of corners) {
            part.positions.push(...c);
            part.normals.push(...normal);
        }
        part.indices.push(base, base + 1, base + 2, base, base + 2, base + 3);
    }
    return part;
}

const pad4 = (n) => (n + 3) & ~3;

/** A GLB of one primitive; with `image`, planar X/Z texture coordinates and a base colour map. */
function glb(part, { image = null, color = [0.8, 0.8, 0.8, 1] } = {}) {
    const count = part.positions.length / 3;
    const blocks = [];
    const views = [];
    const accessors = [];
    let offset = 0;
    const add = (bytes, target) => {
        views.push({ buffer: 0, byteOffset: offset, byteLength: bytes.byteLength, ...(target ? { target } : {}) });
        blocks.push(Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength), Buffer.alloc(pad4(bytes.byteLength) - bytes.byteLength));
        offset += pad4(bytes.byteLength);
        return views.length - 1;
    };
    const min = [Infinity, Infinity, Infinity];
    const max = [-Infinity, -Infinity, -Infinity];
    part.positions.forEach((v, i) => {
        min[i % 3] = Math.min(min[i % 3], v);
        max[i % 3] = Math.max(max[i % 3], v);
    });
    accessors.push({ bufferView: add(new Float32Array(part.positions), 34962), componentType: 5126, count, type: 'VEC3', min, max });
    accessors.push({ bufferView: add(new Float32Array(part.normals), 34962), componentType: 5126, count, type: 'VEC3' });
    const attributes = { POSITION: 0, NORMAL: 1 };
    const material = { name: 'surface', pbrMetallicRoughness: { baseColorFactor: color, metallicFactor: 0, roughnessFactor: 0.8 } };
    if (image) {
        const uv = [];
        for (let i = 0; i < count; i++) {
            uv.push((part.positions[i * 3] - min[0]) / (max[0] - min[0]), (part.positions[i * 3 + 2] - min[2]) / (max[2] - min[2]));
        }
        accessors.push({ bufferView: add(new Float32Array(uv), 34962), componentType: 5126, count, type: 'VEC2' });
        attributes.TEXCOORD_0 = 2;
        material.pbrMetallicRoughness.baseColorTexture = { index: 0 };
    }
    accessors.push({ bufferView: add(new Uint32Array(part.indices), 34963), componentType: 5125, count: part.indices.length, type: 'SCALAR' });
    const json = {
        asset: { version: '2.0', generator: 'page flows test' },
        scene: 0,
        scenes: [{ nodes: [0] }],
        nodes: [{ mesh: 0, name: 'model' }],
        meshes: [{ primitives: [{ attributes, indices: accessors.length - 1, material: 0 }] }],
        materials: [material],
        accessors,
        bufferViews: views,
        buffers: [{ byteLength: 0 }]
    };
    if (image) {
        json.images = [{ bufferView: add(new Uint8Array(image)), mimeType: 'image/png' }];
        json.samplers = [{ magFilter: 9729, minFilter: 9987 }];
        json.textures = [{ source: 0, sampler: 0 }];
    }
    const bin = Buffer.concat(blocks);
    json.buffers[0].byteLength = bin.length;
    return glbOf(json, bin);
}

/** The bytes of a GLB of a JSON object and its binary chunk. */
function glbOf(json, bin) {
    let text = Buffer.from(JSON.stringify(json));
    text = Buffer.concat([text, Buffer.alloc(pad4(text.length) - text.length, 0x20)]);
    const header = Buffer.alloc(12);
    header.write('glTF', 0);
    header.writeUInt32LE(2, 4);
    header.writeUInt32LE(12 + 8 + text.length + 8 + bin.length, 8);
    const chunkHeader = (length, type) => {
        const h = Buffer.alloc(8);
        h.writeUInt32LE(length, 0);
        h.write(type, 4, 'latin1');
        return h;
    };
    return Buffer.concat([header, chunkHeader(text.length, 'JSON'), text, chunkHeader(bin.length, 'BIN\0'), bin]);
}

// A board with a ball and a block on it, textured: the ground under the ball
// and beside the block is occluded, so the bake has something to show.
const STILL_LIFE = mergeParts([plate(4, 48), sphere([-0.5, 0.7, 0.2], 0.7, 32), box([0.5, 0, -1.1], [1.3, 0.9, -0.3])]);
const STILL_LIFE_TRIANGLES = STILL_LIFE.indices.length / 3;
// Dense enough that a bake of the highest quality takes seconds (about six
// on two cores), long enough to drop another model and cancel.
const DENSE = mergeParts([plate(4, 160), sphere([0, 1, 0], 1, 160)]);

/** OBJ text of boxes (quads, 1-based indices). */
function boxesObj(boxes) {
    const lines = ['# a table'];
    let base = 0;
    for (const [min, max] of boxes) {
        for (let k = 0; k < 8; k++) lines.push(`v ${k & 1 ? max[0] : min[0]} ${k & 2 ? max[1] : min[1]} ${k & 4 ? max[2] : min[2]}`);
        for (const q of [[0, 2, 3, 1], [4, 5, 7, 6], [0, 1, 5, 4], [2, 6, 7, 3], [0, 4, 6, 2], [1, 3, 7, 5]]) {
            lines.push(`f ${q.map((i) => base + i + 1).join(' ')}`);
        }
        base += 8;
    }
    return lines.join('\n') + '\n';
}
const TABLE_OBJ = boxesObj([
    [[-1, 0.9, -0.6], [1, 1, 0.6]],
    ...[[-0.9, -0.5], [0.8, -0.5], [-0.9, 0.4], [0.8, 0.4]].map(([x, z]) => [[x, 0, z], [x + 0.1, 0.9, z + 0.1]])
]);

// A crate: an OBJ with texture coordinates whose MTL names its PNG.
const CRATE_OBJ = [
    'mtllib crate.mtl',
    ...[0, 1, 2, 3, 4, 5, 6, 7].map((k) => `v ${k & 1 ? 1 : -1} ${k & 2 ? 2 : 0} ${k & 4 ? 1 : -1}`),
    'vt 0 0', 'vt 1 0', 'vt 1 1', 'vt 0 1',
    'usemtl planks',
    ...[[0, 2, 3, 1], [4, 5, 7, 6], [0, 1, 5, 4], [2, 6, 7, 3], [0, 4, 6, 2], [1, 3, 7, 5]]
        .map((q) => `f ${q.map((i, j) => `${i + 1}/${j + 1}`).join(' ')}`),
    ''
].join('\n');
const CRATE_MTL = 'newmtl planks\nKd 1 1 1\nNs 20\nmap_Kd crate.png\n';

/** An FBX box (six quads over eight corners) with a material. */
function boxFbx() {
    const corners = [0, 1, 2, 3, 4, 5, 6, 7].map((k) => [k & 1 ? 1 : -1, k & 2 ? 1.5 : 0, k & 4 ? 1 : -1]);
    const quads = [[0, 2, 3, 1], [4, 5, 7, 6], [0, 1, 5, 4], [2, 6, 7, 3], [0, 4, 6, 2], [1, 3, 7, 5]];
    return asciiFbx({ name: 'Box', corners, quads, material: 'clay', colour: [0.8, 0.5, 0.3] });
}

// A block on a board: small, with occlusion where they meet.
const BLOCKS = mergeParts([plate(4, 8), box([-0.6, 0, -0.6], [0.6, 1, 0.6])]);
const BLOCKS_TRIANGLES = BLOCKS.indices.length / 3;

/**
 * A GLB of `part` whose positions are 16-bit normalized integers over its
 * box, the node scaling them back: KHR_mesh_quantization alone, as packers
 * write it without meshopt. The integers take the float positions' place.
 */
function quantizedGlb(part) {
    const { json, bin } = parseGlb(glb(part));
    const position = json.accessors[0];
    const view = json.bufferViews[position.bufferView];
    const { min, max, count } = position;
    const extent = Math.max(...max.map((v, k) => v - min[k]));
    // Three shorts padded to eight bytes, as vertex strides must be.
    const q = new Uint16Array(count * 4);
    for (let v = 0; v < count; v++) {
        for (let k = 0; k < 3; k++) q[v * 4 + k] = Math.round(((part.positions[v * 3 + k] - min[k]) / extent) * 65535);
    }
    bin.set(new Uint8Array(q.buffer), view.byteOffset);
    Object.assign(view, { byteLength: q.byteLength, byteStride: 8 });
    const grid = (v, k) => Math.round(((v - min[k]) / extent) * 65535);
    json.accessors[0] = { ...position, componentType: 5123, normalized: true, min: min.map(grid), max: max.map(grid) };
    Object.assign(json.nodes[0], { translation: min, scale: [extent, extent, extent] });
    json.extensionsUsed = ['KHR_mesh_quantization'];
    json.extensionsRequired = ['KHR_mesh_quantization'];
    return glbOf(json, bin);
}

// ------------------------------------------------------------ GLB checks

/** The JSON and binary chunks of a GLB, with its framing checked. */
function parseGlb(bytes) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    assert.equal(bytes.subarray(0, 4).toString('latin1'), 'glTF', 'magic');
    assert.equal(view.getUint32(4, true), 2, 'version');
    assert.equal(view.getUint32(8, true), bytes.length, 'declared length');
    const jsonLength = view.getUint32(12, true);
    assert.equal(bytes.subarray(16, 20).toString('latin1'), 'JSON');
    const json = JSON.parse(bytes.subarray(20, 20 + jsonLength).toString('utf8'));
    const at = 20 + jsonLength;
    const bin = at < bytes.length ? bytes.subarray(at + 8, at + 8 + view.getUint32(at, true)) : null;
    if (bin) assert.equal(bytes.subarray(at + 4, at + 8).toString('latin1'), 'BIN\0');
    return { json, bin };
}

function triangleCount(json) {
    let n = 0;
    for (const mesh of json.meshes ?? []) {
        for (const p of mesh.primitives) {
            n += (p.indices !== undefined ? json.accessors[p.indices].count : json.accessors[p.attributes.POSITION].count) / 3;
        }
    }
    return n;
}

/** The values of an accessor (float or normalised integer components), flat. */
function accessorValues({ json, bin }, index) {
    const a = json.accessors[index];
    const view = json.bufferViews[a.bufferView];
    const width = { SCALAR: 1, VEC2: 2, VEC3: 3, VEC4: 4 }[a.type];
    const [size, read, scale] = {
        5126: [4, (d, o) => d.getFloat32(o, true), 1],
        5121: [1, (d, o) => d.getUint8(o), 255],
        5123: [2, (d, o) => d.getUint16(o, true), 65535],
        5125: [4, (d, o) => d.getUint32(o, true), 1]
    }[a.componentType];
    const stride = view.byteStride ?? size * width;
    const data = new DataView(bin.buffer, bin.byteOffset + (view.byteOffset ?? 0) + (a.byteOffset ?? 0));
    const out = [];
    for (let i = 0; i < a.count; i++) {
        for (let k = 0; k < width; k++) out.push(read(data, i * stride + k * size) / (a.normalized || scale === 1 ? scale : 1));
    }
    return { values: out, width };
}

/** Lowest and highest brightness (mean of RGB) of the vertex colours. */
function colourRange(glbParts) {
    let lo = Infinity;
    let hi = -Infinity;
    for (const mesh of glbParts.json.meshes) {
        for (const p of mesh.primitives) {
            const { values, width } = accessorValues(glbParts, p.attributes.COLOR_0);
            for (let i = 0; i < values.length; i += width) {
                const v = (values[i] + values[i + 1] + values[i + 2]) / 3;
                lo = Math.min(lo, v);
                hi = Math.max(hi, v);
            }
        }
    }
    return [lo, hi];
}

const hasVertexColours = (json) => json.meshes.every((m) => m.primitives.every((p) => p.attributes.COLOR_0 !== undefined));

async function validationErrors(bytes) {
    const report = await validator.validateBytes(new Uint8Array(bytes), { maxIssues: 0, writeTimestamp: false });
    return report.issues.messages.filter((m) => m.severity === 0).map((m) => `${m.code} at ${m.pointer}`);
}

// ------------------------------------------------------------ set-up

const work = mkdtempSync(join(tmpdir(), 'quelt-page-flows-'));
const out = join(work, 'out');
const dirs = { target: join(work, 'target'), source: join(work, 'source') };
for (const d of [out, ...Object.values(dirs).flatMap((d) => [join(d, 'cwd'), join(d, 'tmp')])]) mkdirSync(d, { recursive: true });
// The window under test works in a folder of its own inside this user's
// temporary folder; it is found once the window runs.
let targetTemp;
const windowFolderIn = (tmp) => {
    const root = join(tmp, `quelt-ao-baker-${process.getuid()}`);
    const folders = readdirSync(root).filter((n) => n.startsWith('window-'));
    assert.equal(folders.length, 1, `one window folder in ${root}: ${folders}`);
    return join(root, folders[0]);
};

after(() => { if (!process.env.QUELT_KEEP_WORK) rmSync(work, { recursive: true, force: true }); });

describe('the user\'s flows in the application window', () => {
    // `app` is the window under test; `source` is a second instance standing
    // in for a file manager: models are dragged out of it onto `app`.
    let app;
    let source;
    let updateHost;
    let models;
    const pageErrors = [];

    before(async () => {
        // No update is on offer: the page's silent check at start answers nothing.
        updateHost = await startUpdateHost();
        const launch = (d) => ShellApp.launch({
            executable, cwd: join(d, 'cwd'), tmpdir: join(d, 'tmp'), updateEndpoint: updateHost.url('/latest.json')
        });
        app = await launch(dirs.target);
        targetTemp = windowFolderIn(join(dirs.target, 'tmp'));
        app.page.on('pageerror', (e) => pageErrors.push(String(e)));
        app.page.on('console', (m) => {
            if (m.type() === 'error') pageErrors.push(m.text());
        });
        source = await launch(dirs.source);
        // Side by side: the window under test at the top left as it opens,
        // the source in the free strip to its right.
        xdo('windowsize', source.window, '260', '200');
        xdo('windowmove', source.window, '1010', '10');
        assert.equal(xdo('getwindowgeometry', app.window).split('\n')[1].trim(), 'Position: 0,0 (screen: 0)');
        await app.evaluate(async () => {
            await window.aoBaker.ready;
            // The drops as the page receives them, beside the page's own listener.
            window.__drops = [];
            await window.__bridge.onDragDropEvent((e) => {
                if (e.payload.type === 'drop') window.__drops.push(e.payload.paths);
            });
        });

        // The source may drag what lies in its temporary folder, which it
        // claims as it starts, so the models are written only now.
        models = join(windowFolderIn(join(dirs.source, 'tmp')), 'models');
        mkdirSync(models, { recursive: true });
        const files = {
            'still-life.glb': glb(STILL_LIFE, { image: boards(64) }),
            'dense.glb': glb(DENSE, { color: [0.75, 0.78, 0.82, 1] }),
            'table.obj': TABLE_OBJ,
            'crate.zip': zipSync({
                'crate/crate.obj': strToU8(CRATE_OBJ),
                'crate/crate.mtl': strToU8(CRATE_MTL),
                'crate/crate.png': boards(32),
                '__MACOSX/crate/._crate.obj': strToU8('resource fork')
            }),
            'box.fbx': boxFbx()
        };
        for (const [name, bytes] of Object.entries(files)) writeFileSync(join(models, name), bytes);
    });

    after(async () => {
        await source?.close();
        await app?.close();
        await updateHost?.close();
    });

    // ---------------------------------------------------------- helpers

    const $text = (id) => app.evaluate((i) => document.getElementById(i).textContent, id);
    const shown = (id) => app.evaluate((i) => {
        const el = document.getElementById(i);
        return !el.classList.contains('hidden') && getComputedStyle(el).display !== 'none';
    }, id);
    const pageState = () => app.evaluate(() => ({ ...window.aoBaker.pageState }));
    const title = () => xdo('getwindowname', app.window);
    const tempFiles = () => (existsSync(targetTemp) ? readdirSync(targetTemp).sort() : []);

    /** What the main (or result) viewport shows: entity names and triangles. */
    const viewport = (which = 'mainViewer') => app.evaluate((w) => {
        const v = window.aoBaker.viewports[w];
        if (!v) return null;
        let triangles = 0;
        for (const e of v.entities) {
            for (const r of e.findComponents('render')) {
                for (const mi of r.meshInstances) triangles += mi.mesh.primitive[0].count / 3;
            }
        }
        return { entities: v.entities.map((e) => e.name), triangles };
    }, which);

    // Playwright's actionability checks do not run in this web engine, so the
    // controls are worked with the pointer and the keyboard directly.

    /** Clicks the middle of an element, which must be the one under the pointer there. */
    async function click(id) {
        const at = await app.evaluate((i) => {
            const el = document.getElementById(i);
            const r = el.getBoundingClientRect();
            const x = r.left + r.width / 2;
            const y = r.top + r.height / 2;
            const top = document.elementFromPoint(x, y);
            return { x, y, ok: r.width > 0 && (top === el || el.contains(top) || top?.control === el) };
        }, id);
        assert.ok(at.ok, `#${id} is not visible and uncovered`);
        await app.page.mouse.click(at.x, at.y);
    }

    /**
     * Picks an option of a closed select with the arrow keys, as a keyboard
     * user does; the keys pass over the options the page does not offer.
     */
    async function choose(id, label) {
        const { from, to } = await app.evaluate(([i, l]) => {
            const el = document.getElementById(i);
            el.focus();
            return { from: el.selectedIndex, to: [...el.options].findIndex((o) => o.textContent === l) };
        }, [id, label]);
        assert.ok(to >= 0, `#${id} has no option ${label}`);
        const picked = () => app.evaluate((i) => {
            const el = document.getElementById(i);
            return el.options[el.selectedIndex].textContent;
        }, id);
        for (let k = 0; k < Math.abs(to - from) && (await picked()) !== label; k++) {
            await app.page.keyboard.press(to > from ? 'ArrowDown' : 'ArrowUp');
        }
        assert.equal(await picked(), label);
    }

    /** Turns the main viewport's camera by dragging across its canvas. */
    async function orbit(dx, dy) {
        const r = await app.evaluate(() => {
            const b = document.getElementById('application-canvas').getBoundingClientRect();
            return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
        });
        await app.page.mouse.move(r.x, r.y);
        await app.page.mouse.down();
        for (let i = 1; i <= 5; i++) await app.page.mouse.move(r.x + (dx * i) / 5, r.y + (dy * i) / 5);
        await app.page.mouse.up();
    }

    /** Types over the text of a field and leaves it with Tab, as a keyboard user does. */
    async function typeInto(id, text) {
        await click(id);
        await app.page.keyboard.press('Control+A');
        await app.page.keyboard.type(text);
        await app.page.keyboard.press('Tab');
    }

    const checked = (id) => app.evaluate((i) => document.getElementById(i).checked, id);

    /** Visible top-level windows of the application under test other than its main window. */
    const otherWindows = () => {
        try {
            return xdo('search', '--all', '--onlyvisible', '--pid', String(app.child.pid), '--name', '.*')
                .split('\n').filter((w) => w && w !== app.window);
        } catch {
            return [];
        }
    };

    let lastDrop = 0;

    /** Drags a model out of the source window and drops it on the window under test with the X pointer. */
    async function dragOnto(name) {
        const path = join(models, name);
        // The page ignores a drop within a second of the one before.
        await sleep(Math.max(0, lastDrop + 1200 - Date.now()));
        xdo('mousemove', '1140', '110');
        xdo('mousedown', '1');
        await source.evaluate((p) => {
            window.__drag = window.__bridge.startDrag([p], '').then(() => 'done', String);
        }, path);
        for (const [x, y] of [[1130, 120], [950, 200], [700, 300], [520, 330], [500, 340]]) {
            await sleep(150);
            xdo('mousemove', String(x), String(y));
        }
        await sleep(150);
        xdo('mouseup', '1');
        assert.equal(await source.evaluate(() => window.__drag), 'done');
        lastDrop = Date.now();
        return path;
    }

    /** Waits until the page has loaded the model at `path`, failing with the page's own message. */
    async function waitLoaded(path) {
        const outcome = await eventually(() => app.evaluate((p) => {
            const failure = document.getElementById('spinner-status').textContent;
            if (failure.startsWith('Import failed')) return failure;
            return window.aoBaker.pageState.sourcePath === p && !window.aoBaker.pageState.loadBusy;
        }, path), `the page to load ${path}`, 120000);
        assert.equal(outcome, true, `${path}: ${outcome}`);
    }

    /** Drops a model on the window and waits for the page to load it. */
    async function dropModel(name) {
        const path = await dragOnto(name);
        await waitLoaded(path);
        return path;
    }

    /** The page's state once a dropped model shows. */
    async function loaded() {
        await eventually(() => app.evaluate(() => !document.getElementById('desktop-spinner').classList.contains('visible')),
            'the spinner to go', 30000);
        return {
            state: await pageState(),
            title: title(),
            main: await viewport(),
            panel: await app.evaluate(() => document.getElementById('controls-panel').classList.contains('visible')),
            empty: await shown('empty-state'),
            result: await app.evaluate(() => getComputedStyle(document.getElementById('baked-wrapper')).display)
        };
    }

    const waitStatus = (text, limitMs = 120000) => eventually(async () => {
        const t = await $text('progress-text');
        if (t.startsWith('Error:')) throw new Error(`the job failed: ${t}`);
        return t === text;
    }, `the status ${text}`, limitMs);

    /** Runs a job with its button and waits for its new result to show. */
    async function runJob(button) {
        const before = (await pageState()).resultPath;
        await click(button);
        await waitStatus('Done!');
        await eventually(async () => (await pageState()).resultPath !== before, 'a new result');
        return pageState();
    }

    /** Waits until a viewer has drawn its last accumulation sample and stopped (or a minute has passed). */
    const settle = (which) => eventually(() => app.evaluate((w) => {
        const v = window.aoBaker.viewports[w];
        return v && v.entities.length > 0 && !v.cameraControls.isFlying() && v.accumulator.done &&
            !v.canvasResize && !v._pendingPlacement.length;
    }, which), `${which} to come to rest`, 60000).catch(() => false);

    async function screenshot(name) {
        await Promise.all([settle('mainViewer'), settle('resultViewer')]);
        mkdirSync(SCREENSHOTS, { recursive: true });
        writeFileSync(join(SCREENSHOTS, name), await app.page.screenshot());
    }

    /**
     * Exports through the button and the native save dialog: accepts the
     * name the page proposes, or types `typed` over it. Returns the bytes
     * written to `expected`.
     */
    async function exportTo(expected, typed = null) {
        assert.deepEqual(otherWindows(), []);
        await click('btn-export');
        const dialog = await findWindow('Save As', app.child.pid);
        xdo('windowfocus', '--sync', dialog);
        if (typed) {
            xdo('key', '--clearmodifiers', 'ctrl+a');
            xdo('type', '--delay', '5', typed);
            await sleep(300);
        }
        xdo('key', '--clearmodifiers', 'Return');
        pressIn(await findWindow('Export Complete', app.child.pid), 'Return');
        await windowGone('Export Complete');
        assert.deepEqual(otherWindows(), []);
        return readFileSync(expected);
    }

    // ---------------------------------------------------------- flows

    test('opens models dropped on the window: a GLB as it is, an OBJ, an OBJ in a ZIP and an FBX', async () => {
        assert.equal(await shown('empty-state'), true);
        assert.equal(title(), 'Quelt AO Baker');

        // The page may read a file only once it has been dropped on the window.
        const status = (p) => app.evaluate((f) => fetch(window.__bridge.convertFileSrc(f)).then((r) => r.status), p);
        assert.equal(await status(join(models, 'still-life.glb')), 403);

        // A GLB is shown and worked on as it is.
        let path = await dropModel('still-life.glb');
        assert.equal(await status(path), 200);
        assert.equal(await status(join(models, 'dense.glb')), 403, 'only the dropped file');
        let view = await loaded();
        assert.equal(view.title, 'Quelt AO Baker \u2014 still-life.glb');
        assert.deepEqual(view.state.workingPath, path);
        assert.deepEqual(view.main, { entities: ['still-life'], triangles: STILL_LIFE_TRIANGLES });
        assert.equal(view.panel, true);
        assert.equal(view.empty, false);
        assert.equal(view.result, 'none');
        assert.deepEqual(tempFiles(), [], 'nothing was converted');

        // An OBJ: the back end converts it; the back end keeps reading the OBJ.
        path = await dropModel('table.obj');
        view = await loaded();
        assert.equal(view.title, 'Quelt AO Baker \u2014 table.obj');
        assert.equal(view.state.workingPath, path);
        assert.deepEqual(view.main, { entities: ['table'], triangles: 5 * 12 });
        assert.deepEqual(tempFiles(), ['native_1.glb']);
        assert.equal(triangleCount(parseGlb(readFileSync(join(targetTemp, 'native_1.glb'))).json), 60);

        // A ZIP: the OBJ inside is converted in the page with its MTL and texture.
        path = await dropModel('crate.zip');
        view = await loaded();
        assert.equal(view.title, 'Quelt AO Baker \u2014 crate.obj');
        assert.equal(view.state.sourcePath, path);
        assert.equal(view.state.workingPath, join(targetTemp, 'converted_2.glb'));
        assert.deepEqual(view.main, { entities: ['crate'], triangles: 12 });
        const crate = parseGlb(readFileSync(view.state.workingPath)).json;
        assert.equal(triangleCount(crate), 12);
        assert.equal(crate.materials.length, 1);
        assert.equal(crate.materials[0].name, 'planks');
        assert.equal(crate.images?.length, 1, 'the PNG named by the MTL is embedded');
        assert.ok(crate.materials[0].pbrMetallicRoughness?.baseColorTexture, JSON.stringify(crate.materials[0]));

        // An FBX: converted in the page with three.js.
        path = await dropModel('box.fbx');
        view = await loaded();
        assert.equal(view.title, 'Quelt AO Baker \u2014 box.fbx');
        assert.equal(view.state.workingPath, join(targetTemp, 'converted_3.glb'));
        assert.deepEqual(view.main, { entities: ['box'], triangles: 12 });
        const fbx = parseGlb(readFileSync(view.state.workingPath)).json;
        assert.equal(triangleCount(fbx), 12);
        assert.equal(fbx.materials[0].name, 'clay');
        assert.deepEqual(await validationErrors(readFileSync(view.state.workingPath)), []);
        assert.deepEqual(otherWindows(), []);
    });

    test('bakes with the Bake button, shows the result beside the model, and exports it with and without Only AO', async () => {
        const path = await dropModel('still-life.glb');
        await loaded();
        assert.equal(await shown('btn-export'), false);
        // A view from above, as a user would turn it.
        const pitch = () => app.evaluate(() => window.aoBaker.viewports.mainViewer.cameraControls._target.pitch);
        const level = await pitch();
        await orbit(60, 75);
        assert.ok(await pitch() < level - 15, `pitch ${level} to ${await pitch()}`);
        await choose('ao-rays', 'Draft');
        // A wider radius than the default, with the keyboard on the slider.
        await app.evaluate(() => document.getElementById('ao-radius').focus());
        for (let i = 0; i < 10; i++) await app.page.keyboard.press('ArrowRight');
        assert.equal(await $text('radius-value'), '15%');
        const state = await runJob('btn-bake');
        assert.equal(await $text('label-original'), 'Original');
        assert.equal(await $text('label-result'), 'Baked AO');
        assert.equal(await app.evaluate(() => getComputedStyle(document.getElementById('baked-wrapper')).display), 'flex');
        assert.equal(await $text('btn-bake'), 'Bake AO');
        assert.equal(await shown('btn-cancel'), false);
        for (const id of ['btn-export', 'export-ao-only-group', 'drag-file']) assert.equal(await shown(id), true, id);
        assert.equal(state.lastJob, 'bake');
        assert.equal(dirname(state.resultPath), targetTemp);
        const bakedGlb = parseGlb(readFileSync(state.resultPath));
        const baked = bakedGlb.json;
        assert.equal(triangleCount(baked), STILL_LIFE_TRIANGLES);
        assert.ok(hasVertexColours(baked), 'the AO is in the vertex colours');
        // Dark where the ball meets the board, open on top.
        const [darkest, brightest] = colourRange(bakedGlb);
        assert.ok(darkest < 0.6 && brightest > 0.95, `AO from ${darkest} to ${brightest}`);
        await eventually(async () => (await viewport('resultViewer'))?.triangles === STILL_LIFE_TRIANGLES, 'the baked model to show');
        assert.deepEqual(otherWindows(), []);
        await screenshot('app-baked.png');

        // Export as it is, under the name proposed beside the dropped file: the texture stays.
        const whole = await exportTo(join(models, 'still-life_ao.glb'));
        const wholeJson = parseGlb(whole).json;
        assert.equal(triangleCount(wholeJson), STILL_LIFE_TRIANGLES);
        assert.ok(hasVertexColours(wholeJson));
        assert.equal(wholeJson.images?.length, 1);
        assert.equal(wholeJson.textures?.length, 1);
        assert.deepEqual(await validationErrors(whole), []);

        // Only AO: the same model without any image, texture or sampler.
        await click('export-ao-only');
        assert.equal(await checked('export-ao-only'), true);
        const typed = join(out, 'still life (AO only).glb');
        const aoOnly = await exportTo(typed, typed);
        const aoJson = parseGlb(aoOnly).json;
        assert.equal(triangleCount(aoJson), STILL_LIFE_TRIANGLES);
        assert.ok(hasVertexColours(aoJson));
        for (const key of ['images', 'textures', 'samplers']) assert.ok(!aoJson[key]?.length, `${key}: ${JSON.stringify(aoJson[key])}`);
        assert.ok(!JSON.stringify(aoJson.materials).includes('Texture'), JSON.stringify(aoJson.materials));
        assert.ok(aoOnly.length < whole.length);
        assert.deepEqual(await validationErrors(aoOnly), []);
        await click('export-ao-only');
        assert.equal(await checked('export-ao-only'), false);
        assert.equal((await pageState()).sourcePath, path);
    });

    test('simplifies with the Simplify button, shows the triangle counts, and bakes the simplified model', async () => {
        // Strength 75%, set with the keyboard as a user would.
        await app.evaluate(() => document.getElementById('simplify-ratio').focus());
        for (let i = 0; i < 25; i++) await app.page.keyboard.press('ArrowRight');
        assert.equal(await $text('simplify-ratio-value'), '75%');
        await choose('simplify-algorithm', 'Algorithm 1');
        const state = await runJob('btn-simplify');
        assert.equal(state.lastJob, 'simplify');
        assert.equal(state.simplifiedPath, state.resultPath);
        const simplified = triangleCount(parseGlb(readFileSync(state.simplifiedPath)).json);
        assert.ok(simplified > 0 && simplified <= STILL_LIFE_TRIANGLES * 0.3, `${simplified} of ${STILL_LIFE_TRIANGLES}`);
        const format = new Intl.NumberFormat('en-US');
        assert.equal(await $text('tri-count'), `${format.format(STILL_LIFE_TRIANGLES)} \u2192 ${format.format(simplified)} triangles`);
        assert.equal(await $text('label-original'), 'Original');
        assert.equal(await $text('label-result'), 'Simplified');
        assert.equal(await shown('export-ao-only-group'), false);
        assert.equal(await shown('geometry-right-group'), true);
        await eventually(async () => (await viewport('resultViewer'))?.triangles === simplified, 'the simplified model to show');
        assert.equal((await viewport()).triangles, STILL_LIFE_TRIANGLES);
        await screenshot('app-simplified.png');

        // Baking now bakes the simplified model and shows it on the left.
        const rebaked = await runJob('btn-bake');
        assert.equal(await $text('label-original'), 'Simplified');
        assert.equal(await $text('label-result'), 'Baked AO');
        assert.equal(rebaked.lastJob, 'bake');
        assert.equal(rebaked.simplifiedPath, state.simplifiedPath);
        const baked = parseGlb(readFileSync(rebaked.resultPath)).json;
        assert.equal(triangleCount(baked), simplified);
        assert.ok(hasVertexColours(baked));
        await eventually(async () => (await viewport('resultViewer'))?.triangles === simplified, 'the baked model to show');
        assert.equal((await viewport()).triangles, simplified);
        assert.deepEqual(otherWindows(), []);
    });

    test('starts no job while a model loads, refuses drops while a bake runs, and cancels a long bake without a dialog', async (t) => {
        // Bake pressed from the keyboard while a dropped model still loads
        // (the spinner covers the panel from the pointer, not from the
        // keyboard): nothing starts, as the job would work on the model
        // being replaced.
        await app.evaluate(() => document.getElementById('btn-bake').focus());
        const path = await dragOnto('dense.glb');
        await eventually(() => app.evaluate((p) => window.aoBaker.pageState.loadBusy || window.aoBaker.pageState.sourcePath === p, path),
            'the drop to arrive');
        await app.page.keyboard.press('Enter');
        const during = await app.evaluate(() => ({ ...window.aoBaker.pageState, bake: document.getElementById('btn-bake').textContent }));
        if (during.loadBusy) {
            assert.equal(during.jobBusy, false);
            assert.equal(during.bake, 'Bake AO');
        } else {
            t.diagnostic('the model had loaded before Enter was pressed: the guard was not exercised');
        }
        await waitLoaded(path);
        const view = await loaded();
        assert.equal(view.main.triangles, DENSE.indices.length / 3);
        assert.equal(await app.evaluate(() => document.getElementById('progress-row').classList.contains('visible')), false);
        const before = tempFiles();

        // The longest bake the panel offers.
        await choose('ao-rays', 'Ultra');
        await click('btn-bake');
        assert.equal(await $text('btn-bake'), 'Baking...');

        // Another model dropped meanwhile is refused: the bake's result
        // belongs to the model it bakes.
        const refused = await dragOnto('still-life.glb');
        await eventually(() => app.evaluate((p) => window.__drops.at(-1)?.[0] === p, refused), 'the drop to reach the page');
        for (const end = Date.now() + 1000; Date.now() < end; await sleep(50)) {
            assert.equal(await app.evaluate(() => window.aoBaker.pageState.loadBusy), false, 'the page loads the dropped model');
        }
        assert.equal((await pageState()).sourcePath, path);
        assert.equal(title(), 'Quelt AO Baker \u2014 dense.glb');
        assert.equal(await $text('btn-bake'), 'Baking...', 'the bake ran to its end before it could be cancelled');

        await click('btn-cancel');
        assert.equal(await $text('btn-cancel'), 'Cancelling...');
        await waitStatus('Cancelled', 60000);
        assert.equal(await $text('progress-percent'), '');
        await eventually(async () => (await $text('btn-bake')) === 'Bake AO', 'the Bake button to come back', 10000);
        assert.equal(await shown('btn-cancel'), false);
        // Nothing to tell the user in a box, and nothing written.
        await sleep(1000);
        assert.deepEqual(otherWindows(), []);
        assert.equal(await $text('progress-text'), 'Cancelled');
        assert.deepEqual(tempFiles(), before);
        assert.equal(await shown('btn-export'), false);
        assert.equal((await pageState()).resultPath, '');
        assert.equal((await viewport()).triangles, DENSE.indices.length / 3);
    });

    test('Smooth normals and the ways of baking start off, are remembered across starts, and smooth and bake as asked', async () => {
        // The remembered boxes of the bake beside Ground, and the values of the other two ways.
        const boxes = ['ao-ground', 'ao-place-nodes', 'ao-seamless', 'ao-area-samples'];
        const values = (page) => page.evaluate(() => ['ao-max-error', 'ao-model'].map((id) => document.getElementById(id).value));
        for (const id of ['smooth-normals', ...boxes]) assert.equal(await checked(id), false, id);
        assert.deepEqual(await values(app), ['0', 'falloff']);
        const path = await dropModel('table.obj');
        assert.equal((await pageState()).workingPath, path, 'without smoothing the back end reads the dropped file');

        // On: the model loads again, smoothed by the back end, and that is what gets baked.
        await click('smooth-normals');
        await eventually(async () => {
            const s = await pageState();
            return s.sourcePath === path && s.workingPath !== path && !s.loadBusy;
        }, 'the smoothed model');
        await loaded();
        const working = (await pageState()).workingPath;
        assert.equal(dirname(working), targetTemp);
        const smoothed = parseGlb(readFileSync(working));
        const prim = smoothed.json.meshes[0].primitives[0];
        // Five boxes: eight corners each, three sharp faces at every corner.
        assert.equal(smoothed.json.accessors[prim.attributes.POSITION].count, 5 * 24);
        assert.equal(triangleCount(smoothed.json), 5 * 12);
        assert.deepEqual(await validationErrors(readFileSync(working)), []);

        await choose('ao-rays', 'Draft');
        const open = parseGlb(readFileSync((await runJob('btn-bake')).resultPath));
        await click('ao-ground');
        const grounded = parseGlb(readFileSync((await runJob('btn-bake')).resultPath));
        // The legs stand on the floor: the undersides of their feet, open
        // without it, turn as dark as the bake goes.
        const soles = (baked) => {
            const p = baked.json.meshes[0].primitives[0];
            const y = accessorValues(baked, p.attributes.POSITION).values.filter((_, i) => i % 3 === 1);
            const ny = accessorValues(baked, p.attributes.NORMAL).values.filter((_, i) => i % 3 === 1);
            const grey = accessorValues(baked, p.attributes.COLOR_0).values.filter((_, i) => i % 4 === 0);
            return grey.filter((_, v) => y[v] === 0 && ny[v] < -0.5);
        };
        assert.equal(soles(open).length, 4 * 4);
        assert.ok(soles(open).every((g) => g > 0.9), `open soles: ${soles(open)}`);
        assert.ok(soles(grounded).every((g) => g < 0.06), `grounded soles: ${soles(grounded)}`);

        // Every way on at once: the back end takes what the panel sends, and
        // the seamless bake gives the corners of the boxes one value each
        // where the bake without it gives each face its own.
        for (const id of boxes.slice(1)) await click(id);
        await typeInto('ao-max-error', '3');
        await choose('ao-model', 'Classic');
        const every = parseGlb(readFileSync((await runJob('btn-bake')).resultPath));
        assert.equal(triangleCount(every.json), 5 * 12);
        const greysAtCorners = (baked) => {
            const p = baked.json.meshes[0].primitives[0];
            const xyz = accessorValues(baked, p.attributes.POSITION).values;
            const grey = accessorValues(baked, p.attributes.COLOR_0).values.filter((_, i) => i % 4 === 0);
            const corners = new Map();
            grey.forEach((g, v) => {
                const at = xyz.slice(3 * v, 3 * v + 3).join();
                corners.set(at, new Set([...(corners.get(at) ?? []), g]));
            });
            return [...corners.values()].map((greys) => greys.size);
        };
        assert.ok(greysAtCorners(grounded).some((n) => n > 1), 'the faces at a corner differ without Seamless');
        assert.ok(greysAtCorners(every).every((n) => n === 1), `greys at a corner: ${greysAtCorners(every)}`);

        // An OBJ in a ZIP is converted in the page, then smoothed the same way.
        const zip = await dropModel('crate.zip');
        await loaded();
        const crate = (await pageState()).workingPath;
        assert.match(basename(crate), /^native_\d+\.glb$/);
        const crateGlb = parseGlb(readFileSync(crate));
        assert.notEqual(crateGlb.json.meshes[0].primitives[0].attributes.NORMAL, undefined);
        assert.deepEqual(await validationErrors(readFileSync(crate)), []);

        // A window started now finds all of them on.
        const second = await ShellApp.launch({
            executable, cwd: join(dirs.target, 'cwd'), tmpdir: join(dirs.target, 'tmp'), updateEndpoint: updateHost.url('/latest.json')
        });
        try {
            await second.evaluate(() => window.aoBaker.ready);
            await eventually(async () => (await second.evaluate((ids) => ids.every((id) => document.getElementById(id).checked),
                ['smooth-normals', ...boxes])) && (await values(second)).join() === '3,classic', 'the remembered choices', 10000);
        } finally {
            await second.close();
        }
        // Off again: the archive's model is the page's conversion once more.
        for (const id of boxes) await click(id);
        await typeInto('ao-max-error', '0');
        await choose('ao-model', 'Falloff');
        await click('smooth-normals');
        await eventually(async () => {
            const s = await pageState();
            return s.sourcePath === zip && /^converted_\d+\.glb$/.test(basename(s.workingPath)) && !s.loadBusy;
        }, 'the model unsmoothed');
        for (const id of boxes) assert.equal(await checked(id), false, id);
        assert.deepEqual(await values(app), ['0', 'falloff']);
    });

    test('Live: the result follows the Radius slider while it moves and ends as the bake would', async () => {
        assert.equal(await checked('ao-live'), false);
        await dropModel('table.obj');
        await loaded();
        await choose('ao-rays', 'Draft');
        assert.equal(await app.evaluate(() => document.getElementById('baked-wrapper').style.display), 'none',
            'with Live off a setting bakes nothing');
        await click('ao-live');

        // The grey of the result viewport's vertices, as the GPU gets them.
        const shownGrey = () => app.evaluate(() => {
            const viewer = window.aoBaker.viewports.resultViewer;
            const mi = viewer?._renders.flatMap((r) => r.meshInstances)[0];
            const buffer = mi?.mesh.vertexBuffer;
            const colour = buffer?.format.elements.find((e) => e.name === 'COLOR');
            if (!colour) return null;
            const bytes = new Uint8Array(buffer.lock());
            const grey = [];
            for (let v = 0; v < buffer.numVertices; v++) grey.push(bytes[colour.offset + v * colour.stride]);
            return grey.join(',');
        });
        const track = await app.evaluate(() => {
            const r = document.getElementById('ao-radius').getBoundingClientRect();
            return { left: r.left, width: r.width, y: r.top + r.height / 2 };
        });
        const at = (fraction) => track.left + track.width * fraction;
        await app.page.mouse.move(at(0.1), track.y);
        await app.page.mouse.down();
        await eventually(async () => (await $text('label-result')) !== '' && (await shownGrey()) !== null,
            'the first live colours', 30000);
        const first = await shownGrey();
        // Still held: the slider moves on and the colours follow before the release.
        for (const fraction of [0.3, 0.5, 0.7, 0.9]) {
            await app.page.mouse.move(at(fraction), track.y, { steps: 4 });
            await sleep(150);
        }
        await eventually(async () => (await shownGrey()) !== first, 'colours of a wider radius while the button is held', 30000);
        await app.page.mouse.up();
        await eventually(async () => (await $text('label-result')) === 'Baked AO', 'the last pass', 60000);
        const live = await pageState();
        assert.equal(live.lastJob, 'bake');
        assert.match(basename(live.resultPath), /^baked_\d+\.glb$/);
        for (const id of ['btn-export', 'drag-file']) assert.equal(await shown(id), true, id);
        const liveBytes = readFileSync(live.resultPath);
        // The passes before it wrote nothing: one file for the whole series.
        assert.equal(readdirSync(targetTemp).filter((f) => /^baked_/.test(f) && f !== basename(live.resultPath))
            .filter((f) => Number(f.match(/\d+/)[0]) > Number(basename(live.resultPath).match(/\d+/)[0])).length, 0);

        // "Bake AO" with the same settings writes the same bytes.
        const baked = await runJob('btn-bake');
        assert.notEqual(baked.resultPath, live.resultPath);
        assert.deepEqual(readFileSync(baked.resultPath), liveBytes);

        // Off again (and remembered so).
        await click('ao-live');
        assert.equal(await checked('ao-live'), false);
    });

    test('Maps: start at their defaults, pack three maps in 16 bits or write AO apart, show each as grey, export it, and are remembered', async () => {
        const MAP_CONTROLS = ['ao-target', 'ao-thickness', 'ao-curvature'];
        const maps = (page) => page.evaluate((ids) => [...ids.map((id) => document.getElementById(id).value),
            document.getElementById('ao-sixteen-bit').checked], MAP_CONTROLS);
        assert.deepEqual(await maps(app), ['color', 'off', 'off', false]);
        const path = await dropModel('table.obj');
        await loaded();
        await choose('ao-rays', 'Draft');

        // The greys the result viewport draws its first primitive with.
        const shownGreys = () => app.evaluate(() => {
            const viewer = window.aoBaker.viewports.resultViewer;
            const buffer = viewer._assets.at(-1).resource.data.renders[0].meshes[0].vertexBuffer;
            const colour = buffer.format.elements.find((e) => e.name === 'COLOR');
            const bytes = new Uint8Array(buffer.lock());
            return Array.from({ length: buffer.numVertices }, (_, v) => bytes[colour.offset + v * colour.stride]);
        });
        /** Shows `label` over the result and checks its greys against `expected` (0 to 1, one per vertex). */
        async function showsAsGrey(label, expected) {
            await eventually(() => app.evaluate(() => !document.getElementById('show-channel').disabled), 'the result to be shown');
            await choose('show-channel', label);
            assert.deepEqual(await shownGreys(), expected.map((v) => Math.round(v * 255)), label);
            assert.equal(await app.evaluate(() => window.aoBaker.viewports.resultViewer.renderMode), 'emission');
        }
        const firstPrimitive = (baked) => baked.json.meshes[0].primitives[0];

        // AO, thickness and curvature packed into the colours' channels, in 16 bits.
        await choose('ao-target', 'Red');
        await choose('ao-thickness', 'Green');
        await choose('ao-curvature', 'Blue');
        await click('ao-sixteen-bit');
        const packState = await runJob('btn-bake');
        const packBytes = readFileSync(packState.resultPath);
        const pack = parseGlb(packBytes);
        assert.deepEqual(await validationErrors(packBytes), []);
        const colour = pack.json.accessors[firstPrimitive(pack).attributes.COLOR_0];
        assert.deepEqual([colour.componentType, colour.normalized, colour.type], [5123, true, 'VEC4']);
        const { values } = accessorValues(pack, firstPrimitive(pack).attributes.COLOR_0);
        const channel = (k) => values.filter((_, i) => i % 4 === k);
        const [ao, thickness, curvature, alpha] = [0, 1, 2, 3].map(channel);
        assert.ok(alpha.every((a) => a === 1), 'a channel no map takes stays white on a model without colours');
        assert.ok(Math.min(...ao) < 0.9 && Math.max(...ao) > 0.99, `AO from ${Math.min(...ao)} to ${Math.max(...ao)}`);
        assert.ok(curvature.some((c) => c > 0.5), 'the boxes\' edges are convex');
        assert.notDeepEqual(thickness, ao);
        assert.notDeepEqual(curvature, ao);
        assert.ok(values.some((v) => Math.round(v * 65535) % 257 !== 0), 'values finer than bytes');
        await showsAsGrey('Green', thickness);
        await showsAsGrey('Blue', curvature);
        await showsAsGrey('Red', ao);
        assert.equal(await shown('show-channel-group'), true);
        await choose('show-channel', 'Colour');
        // The export is the file the bake wrote.
        assert.deepEqual(await exportTo(join(models, 'table_ao.glb')), packBytes);

        // Live passes take the maps too; the file of the last is the bake's, and shows as it was written.
        await click('ao-live');
        await eventually(async () => (await pageState()).resultPath !== packState.resultPath && (await $text('label-result')) === 'Baked AO' &&
            app.evaluate(() => window.aoBaker.viewports.resultViewer.entities[0]?.name === 'baked' &&
                !document.getElementById('show-channel').disabled), 'the last live pass', 60000);
        await click('ao-live');
        assert.deepEqual(readFileSync((await pageState()).resultPath), packBytes);
        await showsAsGrey('Green', thickness);
        await choose('show-channel', 'Colour');

        // AO alone in an attribute of its own: the colours stay as they were (none here).
        await choose('ao-thickness', 'Off');
        await choose('ao-curvature', 'Off');
        await choose('ao-target', 'Separate attribute');
        const apart = parseGlb(readFileSync((await runJob('btn-bake')).resultPath));
        const attributes = firstPrimitive(apart).attributes;
        assert.equal(attributes.COLOR_0, undefined);
        const occlusion = apart.json.accessors[attributes._OCCLUSION];
        assert.deepEqual([occlusion.componentType, occlusion.normalized, occlusion.type, apart.json.bufferViews[occlusion.bufferView].byteStride],
            [5123, true, 'SCALAR', 4]);
        await showsAsGrey('_OCCLUSION', accessorValues(apart, attributes._OCCLUSION).values);
        assert.equal((await pageState()).sourcePath, path);

        // A window started now finds the last choices.
        const second = await ShellApp.launch({
            executable, cwd: join(dirs.target, 'cwd'), tmpdir: join(dirs.target, 'tmp'), updateEndpoint: updateHost.url('/latest.json')
        });
        try {
            await second.evaluate(() => window.aoBaker.ready);
            await eventually(async () => (await maps(second)).join() === 'attribute,off,off,true', 'the remembered maps', 10000);
        } finally {
            await second.close();
        }
        await choose('ao-target', 'Colour');
        await click('ao-sixteen-bit');
        assert.deepEqual(await maps(app), ['color', 'off', 'off', false]);
    });

    test('bakes Draco, meshopt and quantized GLBs as dropped, and exports the result compressed', async () => {
        writeFileSync(join(work, 'blocks.glb'), glb(BLOCKS));
        const compressed = {
            'blocks-draco.glb': ['convert', '--compress', 'draco'],
            'blocks-meshopt.glb': ['convert', '--compress', 'meshopt']
        };
        for (const [name, args] of Object.entries(compressed)) {
            const run = spawnSync(cli, [...args, join(work, 'blocks.glb'), join(models, name)], { encoding: 'utf8' });
            assert.equal(run.status, 0, `${args.join(' ')}: ${run.stderr}`);
        }
        writeFileSync(join(models, 'blocks-quantized.glb'), quantizedGlb(BLOCKS));
        assert.deepEqual(await validationErrors(readFileSync(join(models, 'blocks-quantized.glb'))), []);

        // The commands the page sends, seen on their way to the back end.
        await app.evaluate(() => {
            const bridge = window.__bridge;
            window.__commands = [];
            window.__aoBakerShell = {
                ...bridge,
                invoke: (name, args) => {
                    window.__commands.push({ name, args });
                    return bridge.invoke(name, args);
                }
            };
        });
        const commands = () => app.evaluate(() => window.__commands.splice(0).map(({ name, args }) => ({ name, ...args })));
        const ranges = [];
        try {
            for (const [name, extension] of [
                ['blocks-draco.glb', 'KHR_draco_mesh_compression'],
                ['blocks-meshopt.glb', 'EXT_meshopt_compression'],
                ['blocks-quantized.glb', 'KHR_mesh_quantization']
            ]) {
                assert.ok(parseGlb(readFileSync(join(models, name))).json.extensionsRequired.includes(extension), name);
                const temp = tempFiles();
                const path = await dropModel(name);
                const view = await loaded();
                assert.equal(view.title, `Quelt AO Baker \u2014 ${name}`);
                assert.equal(view.state.workingPath, path);
                assert.equal(view.main.triangles, BLOCKS_TRIANGLES, name);
                // Neither the page nor the back end made a plain copy first.
                assert.deepEqual(tempFiles(), temp, name);
                assert.deepEqual(await commands(), [], name);

                await choose('ao-rays', 'Draft');
                const state = await runJob('btn-bake');
                const bake = (await commands()).filter((c) => c.name === 'bake_ao');
                assert.deepEqual(bake.map((c) => c.inputPath), [path], name);
                const baked = parseGlb(readFileSync(state.resultPath));
                assert.equal(triangleCount(baked.json), BLOCKS_TRIANGLES, name);
                // The same model in three forms: the same shading.
                ranges.push(colourRange(baked));
                const [darkest, brightest] = ranges.at(-1);
                assert.ok(darkest < 0.95 && brightest > 0.99, `${name}: AO from ${darkest} to ${brightest}`);
                assert.ok(ranges[0].every((v, k) => Math.abs(v - ranges.at(-1)[k]) <= 2 / 255), `${name}: ${ranges.at(-1)} against ${ranges[0]}`);
                await eventually(async () => (await viewport('resultViewer'))?.triangles === BLOCKS_TRIANGLES, `${name} baked to show`);
            }

            await choose('export-compress', 'Compressed (meshopt)');
            const typed = join(out, 'blocks (meshopt).glb');
            const exported = await exportTo(typed, typed);
            assert.deepEqual((await commands()).filter((c) => c.name === 'export_glb').map((c) => c.compress), ['meshopt']);
            const { json } = parseGlb(exported);
            assert.ok(json.extensionsRequired.includes('EXT_meshopt_compression'), JSON.stringify(json.extensionsRequired));
            assert.equal(triangleCount(json), BLOCKS_TRIANGLES);
            assert.ok(hasVertexColours(json));
            assert.deepEqual(await validationErrors(exported), []);
        } finally {
            // A plain GLB again (the choice is remembered across starts), set
            // directly: the control may be hidden when the test failed early.
            await app.evaluate(() => {
                delete window.__aoBakerShell;
                const choice = document.getElementById('export-compress');
                choice.value = 'none';
                choice.dispatchEvent(new Event('change'));
            });
        }
    });

    test('keeps running without page errors and quits cleanly', async () => {
        assert.ok(app.running, app.log.slice(-4000));
        // The page's reads of files not yet dropped were refused on purpose.
        const refused = /^Failed to load resource: (the server responded with a status of 403|net::ERR_ACCESS_DENIED)/;
        assert.deepEqual(pageErrors.filter((e) => !/GL Driver Message/.test(e) && !refused.test(e)), []);
        pressIn(app.window, 'ctrl+q');
        assert.equal(await app.exited, 0, app.log.slice(-4000));
    });
});
