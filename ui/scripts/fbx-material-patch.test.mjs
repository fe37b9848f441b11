// The build's patch of three's FBXLoader, run on the FBXLoader.js that is
// installed: it must find its one expression there, and the loader it yields
// must read a material layer without its list of material numbers.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { fbxMaterialListPatch } from '../vite.config.mjs';
import { asciiFbx } from '../tests/fbx.mjs';

const LOADER_URL = import.meta.resolve('three/examples/jsm/loaders/FBXLoader.js');
const LOADER_PATH = fileURLToPath(LOADER_URL);
const shipped = readFileSync(LOADER_PATH, 'utf8');

/** A fresh plugin, as each build gets. */
const transform = (code, id = LOADER_PATH) => fbxMaterialListPatch().transform(code, id);

/** A one-metre box with one Phong material, and a material layer as given. */
const crate = (materialLayer, materialNumbers) => new TextEncoder().encode(asciiFbx({
    name: 'crate',
    corners: [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [0, 0, 1], [1, 0, 1], [1, 1, 1], [0, 1, 1]],
    quads: [[0, 3, 2, 1], [4, 5, 6, 7], [0, 1, 5, 4], [1, 2, 6, 5], [2, 3, 7, 6], [3, 0, 4, 7]],
    material: 'paint', colour: [0.8, 0.2, 0.1], materialLayer, materialNumbers
})).buffer;

/** The one mesh of a parsed file. */
function onlyMesh(group) {
    const meshes = [];
    group.traverse((o) => o.isMesh && meshes.push(o));
    assert.equal(meshes.length, 1);
    return meshes[0];
}

describe('the FBX material layer patch', () => {
    it('changes one line of the installed FBXLoader.js, and only there', () => {
        const { code } = transform(shipped);
        const before = shipped.split('\n');
        const after = code.split('\n');
        assert.equal(after.length, before.length, 'later lines moved');
        const changed = after.map((line, i) => i).filter((i) => after[i] !== before[i]);
        assert.equal(changed.length, 1);
        assert.match(before[changed[0]], /const materialIndexBuffer = MaterialNode\.Materials\.a;/);
        assert.ok(after[changed[0]].endsWith(before[changed[0]].trim()), 'the read itself was kept');
        assert.match(after[changed[0]], /if \( MaterialNode\.Materials === undefined \) return/);
    });

    it('matches the loader however the build names it, and nothing else', () => {
        assert.notEqual(transform(shipped, `${LOADER_PATH}?commonjs-proxy`), null);
        assert.notEqual(transform(shipped, LOADER_PATH.replaceAll('/', '\\')), null);
        assert.equal(transform(shipped, LOADER_PATH.replace('FBXLoader.js', 'OBJLoader.js')), null);
        assert.equal(transform(shipped, '/work/ui/src/convert.js'), null);
    });

    it('fails the build when the expression is missing or no longer unique', () => {
        const missing = shipped.replace('MaterialNode.Materials.a', 'MaterialNode.Materials?.a');
        assert.throws(() => transform(missing), /found it 0 times/);
        const line = 'const materialIndexBuffer = MaterialNode.Materials.a;';
        assert.throws(() => transform(shipped.replace(line, `${line}\n${line}`)), /found it 2 times/);
    });

    it('fails the build when the loader never came through it', () => {
        const unused = fbxMaterialListPatch();
        assert.throws(() => unused.buildEnd(), /never reached/);
        // A build that failed already says why.
        assert.doesNotThrow(() => unused.buildEnd(new Error('elsewhere')));
        const used = fbxMaterialListPatch();
        used.transform(shipped, LOADER_PATH);
        assert.doesNotThrow(() => used.buildEnd());
    });

    describe('the patched loader', () => {
        let dir, ShippedLoader, PatchedLoader;

        before(async () => {
            // The patched copy lives outside the package, so its imports are made absolute.
            const code = transform(shipped).code
                .replace(/from 'three';/, `from '${import.meta.resolve('three')}';`)
                .replace(/from '(\.\.?\/[^']+)';/g, (_, path) => `from '${new URL(path, LOADER_URL)}';`);
            dir = mkdtempSync(join(tmpdir(), 'fbx-patch-'));
            const file = join(dir, 'FBXLoader.js');
            writeFileSync(file, code);
            ({ FBXLoader: PatchedLoader } = await import(pathToFileURL(file).href));
            ({ FBXLoader: ShippedLoader } = await import(LOADER_URL));
        });
        after(() => rmSync(dir, { recursive: true, force: true }));

        for (const mapping of ['AllSame', 'ByPolygon']) {
            it(`reads a material layer mapped ${mapping} without its list as material 0 everywhere`, () => {
                assert.throws(() => new ShippedLoader().parse(crate(mapping), ''), TypeError, 'the fixture no longer shows the fault');
                const mesh = onlyMesh(new PatchedLoader().parse(crate(mapping), ''));
                assert.equal(mesh.geometry.getAttribute('position').count, 36);
                assert.deepEqual(mesh.geometry.groups, []);
                assert.equal(mesh.material.name, 'paint');
            });
        }

        it('still reads the list when the layer has one', () => {
            const mesh = onlyMesh(new PatchedLoader().parse(crate('ByPolygon', [0, 0, 0, 0, 0, 0]), ''));
            assert.deepEqual(mesh.geometry.groups, [{ start: 0, count: 36, materialIndex: 0 }]);
            assert.equal(mesh.material.name, 'paint');
        });
    });
});
