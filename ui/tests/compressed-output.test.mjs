// The back end's compressed GLBs in the decoders that will meet them: the
// page's viewer (PlayCanvas, with the page's Draco and meshopt decoders) and
// three.js's GLTFLoader. The glTF validator reads no meshopt stream, so only
// a decoder can tell whether the data in one is right.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { openPage, CHROMIUM, ORIGIN } from './page.mjs';
import { glb, box, merge, png, readGlb } from './glb.mjs';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const CLI = process.env.QUELT_CLI || join(ROOT, 'build', 'cli', 'quelt-ao-baker-cli');
const CODECS = ['none', 'meshopt', 'draco'];
// The positions' grid: 14 bits over the model's largest extent (4 here).
const STEP = 4 / (2 ** 14 - 1);
// Draco's texture coordinates have 12 bits.
const UV_STEP = 1 / (2 ** 12 - 1);

// Three's loaders and the libraries they import, served beside the page so
// that they run as any site would load them. The Draco decoder is the page's
// own copy (in ui/dist), the one its converters use.
const THREE_FILES = [
    'build/three.module.js', 'build/three.core.js', 'examples/jsm/loaders/GLTFLoader.js',
    'examples/jsm/loaders/DRACOLoader.js', 'examples/jsm/utils/BufferGeometryUtils.js',
    'examples/jsm/libs/meshopt_decoder.module.js'
];
const THREE_PAGE = `<!doctype html><script type="importmap">{"imports": {"three": "/fixtures/three/build/three.module.js"}}</script>
<script type="module">
import { GLTFLoader } from '/fixtures/three/examples/jsm/loaders/GLTFLoader.js';
import { DRACOLoader } from '/fixtures/three/examples/jsm/loaders/DRACOLoader.js';
import { MeshoptDecoder } from '/fixtures/three/examples/jsm/libs/meshopt_decoder.module.js';
import { Vector3 } from 'three';
window.decode = async (url) => {
    const draco = new DRACOLoader().setDecoderPath('/lib/three-draco/');
    const loader = new GLTFLoader().setDRACOLoader(draco).setMeshoptDecoder(MeshoptDecoder);
    try {
        const { scene } = await loader.loadAsync(url);
        scene.updateMatrixWorld(true);
        const out = { positions: [], normals: [], colours: [], uvs: [], triangles: [] };
        scene.traverse((mesh) => {
            if (!mesh.isMesh) return;
            const g = mesh.geometry;
            const base = out.positions.length;
            const [position, normal, colour, uv] = ['position', 'normal', 'color', 'uv'].map((n) => g.getAttribute(n));
            for (let i = 0; i < position.count; i++) {
                out.positions.push(new Vector3().fromBufferAttribute(position, i).applyMatrix4(mesh.matrixWorld).toArray());
                out.normals.push(new Vector3().fromBufferAttribute(normal, i).transformDirection(mesh.matrixWorld).toArray());
                out.colours.push(colour ? [colour.getX(i), colour.getY(i), colour.getZ(i), colour.getW(i)].map((c) => Math.round(c * 255)) : null);
                out.uvs.push(uv ? [uv.getX(i), uv.getY(i)] : null);
            }
            const corners = g.index ? Array.from(g.index.array) : Array.from({ length: position.count }, (_, i) => i);
            for (let t = 0; t + 2 < corners.length; t += 3) out.triangles.push([0, 1, 2].map((k) => base + corners[t + k]));
        });
        return out;
    } finally {
        draco.dispose();
    }
};
window.threeReady = true;
</script>`;

/** What the page's main viewer made of a model, in the model's own space. */
function viewerDecode(url) {
    const NORMALISE = { 0: 127, 1: 255, 2: 32767, 3: 65535 };
    const READ = { 0: 'getInt8', 1: 'getUint8', 2: 'getInt16', 3: 'getUint16', 4: 'getInt32', 5: 'getUint32', 6: 'getFloat32' };
    const SIZE = { 0: 1, 1: 1, 2: 2, 3: 2, 4: 4, 5: 4, 6: 4 };
    return (async () => {
        const viewer = window.aoBaker.viewports.mainViewer;
        const filename = url.split('/').pop();
        const shown = await viewer.loadFiles([{ url, filename }], true);
        if (!shown) throw new Error(`the viewer did not load ${url}: ${document.querySelector('.viewer-toast')?.textContent}`);
        // The viewer scales and grounds what it shows; a copy of the same
        // meshes, outside the scene, stands where the file puts it.
        const root = viewer.app.assets.find(filename, 'container').resource.instantiateRenderEntity();
        const out = { positions: [], normals: [], colours: [], uvs: [], triangles: [] };
        for (const render of root.findComponents('render')) {
            for (const mi of render.meshInstances) {
                const m = mi.node.getWorldTransform();
                const vb = mi.mesh.vertexBuffer;
                const data = new DataView(vb.lock());
                const reader = (name) => {
                    const e = vb.format.elements.find((el) => el.name === name);
                    if (!e) return () => null;
                    if (!(e.dataType in READ)) throw new Error(`${name}: data type ${e.dataType}`);
                    return (v) => Array.from({ length: e.numComponents }, (_, k) => {
                        const x = data[READ[e.dataType]](e.offset + v * e.stride + k * SIZE[e.dataType], true);
                        return e.normalize ? Math.max(x / NORMALISE[e.dataType], -1) : x;
                    });
                };
                const [position, normal, colour, uv] = ['POSITION', 'NORMAL', 'COLOR', 'TEXCOORD0'].map(reader);
                const base = out.positions.length;
                // A vector of the engine's own: the page publishes none of its classes.
                const p = root.getPosition().clone();
                for (let v = 0; v < vb.numVertices; v++) {
                    m.transformPoint(p.set(...position(v)), p);
                    out.positions.push([p.x, p.y, p.z]);
                    const n = m.transformVector(p.set(...normal(v)), p).normalize();
                    out.normals.push([n.x, n.y, n.z]);
                    out.colours.push(colour(v)?.map((c) => Math.round(c * 255)) ?? null);
                    out.uvs.push(uv(v));
                }
                const { base: first, count, indexed } = mi.mesh.primitive[0];
                const ib = indexed ? mi.mesh.indexBuffer[0] : null;
                const indices = ib && new { 1: Uint8Array, 2: Uint16Array, 4: Uint32Array }[ib.bytesPerIndex](ib.lock());
                for (let t = first; t + 2 < first + count; t += 3) {
                    out.triangles.push([0, 1, 2].map((k) => base + (indices ? indices[t + k] : t + k)));
                }
            }
        }
        root.destroy();
        return out;
    })();
}

/** The plain file's vertices and triangles, read here, without a decoder. */
function plainModel(bytes) {
    const { json, accessor } = readGlb(bytes);
    assert.equal(json.nodes.length, 1);
    for (const moved of ['matrix', 'translation', 'rotation', 'scale']) assert.equal(json.nodes[0][moved], undefined, `the plain output's ${moved}`);
    const [primitive] = json.meshes[0].primitives;
    const read = (name) => accessor(primitive.attributes[name]);
    const positions = read('POSITION');
    const corners = primitive.indices === undefined ? positions.map((_, i) => i) : accessor(primitive.indices).flat();
    const triangles = [];
    for (let t = 0; t < corners.length; t += 3) triangles.push(corners.slice(t, t + 3));
    return {
        positions, normals: read('NORMAL'), uvs: read('TEXCOORD_0'), triangles,
        colours: read('COLOR_0').map((c) => c.map((x) => Math.round(x * 255)))
    };
}

/**
 * Compares a decoded model with the plain one: each decoded vertex must lie
 * within the grid's step of a plain vertex with the same normal (Draco merges
 * and reorders vertices, so only positions can pair them), with its colour
 * exactly and its texture coordinates within their step; the triangles, as
 * the plain vertices they pair with and in their winding, must be the same.
 */
function compare(plain, decoded, what) {
    const same = (a, b, tolerance) => a.every((x, k) => Math.abs(x - b[k]) <= tolerance);
    const dot = (a, b) => a.reduce((s, x, k) => s + x * b[k], 0);
    // Plain vertices equal in position and normal count as one.
    const canonical = plain.positions.map((p, i) => plain.positions.findIndex((q, j) => same(p, q, 0) && same(plain.normals[i], plain.normals[j], 0)));
    const pairs = decoded.positions.map((p, v) => {
        const j = plain.positions.findIndex((q, i) => same(p, q, STEP) && dot(decoded.normals[v], plain.normals[i]) > 0.9);
        assert.ok(j >= 0, `${what}: decoded vertex ${v} at ${p} has no plain vertex within ${STEP}`);
        assert.deepEqual(decoded.colours[v], plain.colours[j], `${what}: the colour of vertex ${v} at ${p}`);
        assert.ok(decoded.uvs[v] && same(decoded.uvs[v], plain.uvs[j], UV_STEP), `${what}: texture coordinates ${decoded.uvs[v]} of vertex ${v}, against ${plain.uvs[j]}`);
        return canonical[j];
    });
    // Each triangle starting at its lowest corner keeps its winding and can be sorted.
    const key = (t) => {
        const at = t.indexOf(Math.min(...t));
        return [0, 1, 2].map((k) => t[(at + k) % 3]).join(' ');
    };
    const triangles = (list, map) => list.map((t) => key(t.map(map))).sort();
    assert.equal(decoded.triangles.length, plain.triangles.length, `${what}: triangle count`);
    assert.deepEqual(triangles(decoded.triangles, (v) => pairs[v]), triangles(plain.triangles, (v) => canonical[v]), `${what}: triangles`);
}

// Skipped only outside CI: a CI run without the browser must fail, not pass quietly.
const skip = existsSync(CHROMIUM) || process.env.CI ? false : `${CHROMIUM} is missing (Debian package chromium)`;

describe('compressed output in the page viewer and three.js', { skip, timeout: 300000 }, () => {
    const dir = mkdtempSync(join(tmpdir(), 'ao-baker-compressed-'));
    const files = {};
    let page, close, errors, blocked, three;
    const threeErrors = [];

    before(async () => {
        if (!existsSync(CLI)) {
            throw new Error(`no command-line tool at ${CLI}: build it (cmake --build build --target quelt-ao-baker-cli) or name it in QUELT_CLI`);
        }
        // Stepped blocks, so the bake has occlusion to find, with texture coordinates for a small image.
        const model = merge(box([-2, 0, -2], [2, 0.2, 2]), box([-1.2, 0.2, -1.2], [1.2, 0.8, 1.2]), box([-0.6, 0.8, -0.6], [0.6, 1.6, 0.6]));
        writeFileSync(join(dir, 'steps.glb'), glb(model, { image: png(2, 2, (x, y) => [255 * x, 255 * y, 128, 255]) }));
        for (const codec of CODECS) {
            const args = ['bake', '--rays', '16', ...(codec === 'none' ? [] : ['--compress', codec]), join(dir, 'steps.glb'), join(dir, `${codec}.glb`)];
            const run = spawnSync(CLI, args, { encoding: 'utf8' });
            assert.equal(run.status, 0, `${args.join(' ')}: ${run.stderr}`);
            files[`${codec}.glb`] = readFileSync(join(dir, `${codec}.glb`));
        }
        for (const f of THREE_FILES) files[`three/${f}`] = readFileSync(join(ROOT, 'node_modules', 'three', f));
        files['three.html'] = THREE_PAGE;
        ({ page, close, errors, blocked } = await openPage(files));
        await page.waitForFunction(() => window.__viewerReady === true);
        three = await page.context().newPage();
        three.on('pageerror', (err) => threeErrors.push(String(err)));
        three.on('console', (msg) => { if (msg.type() === 'error') threeErrors.push(msg.text()); });
        await three.goto(`${ORIGIN}/fixtures/three.html`);
        await three.waitForFunction(() => window.threeReady === true);
    });

    after(async () => {
        await close?.();
        rmSync(dir, { recursive: true, force: true });
        assert.deepEqual(blocked ?? [], [], 'a page tried to reach the network');
        assert.deepEqual([...(errors ?? []), ...threeErrors].filter((e) => !/GL Driver Message/.test(e)), []);
    });

    it('decodes the plain, meshopt and Draco outputs to the plain model', async () => {
        const plain = plainModel(files['none.glb']);
        assert.ok(new Set(plain.colours.map((c) => c[0])).size > 1, 'the bake found occlusion to colour');
        for (const codec of CODECS) {
            const { json } = readGlb(files[`${codec}.glb`]);
            const named = { none: undefined, meshopt: 'EXT_meshopt_compression', draco: 'KHR_draco_mesh_compression' }[codec];
            assert.equal(json.extensionsRequired?.find((e) => e !== 'KHR_mesh_quantization'), named, codec);
            compare(plain, await page.evaluate(viewerDecode, `/fixtures/${codec}.glb`), `${codec} in the viewer`);
            compare(plain, await three.evaluate((url) => window.decode(url), `/fixtures/${codec}.glb`), `${codec} in three.js`);
        }
    });
});
