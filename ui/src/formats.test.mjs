import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
    extensionOf, routeFor, glbCompressed, keepZipEntry, chooseModelEntry, chooseMtl, viewerFileName, windowTitle, modelNameOf,
    glbLacksNormals, arrivesWithFacetNormals, skippedFilesNote, glbLacksScene, gltfUsesDraco
} from './formats.mjs';

/** A GLB header and JSON chunk around `json` (no binary chunk). */
function glbWith(json, { lengthOverride } = {}) {
    const text = new TextEncoder().encode(JSON.stringify(json));
    const padded = (text.length + 3) & ~3;
    const bytes = new Uint8Array(20 + padded).fill(0x20, 20);
    bytes.set(text, 20);
    const view = new DataView(bytes.buffer);
    view.setUint32(0, 0x46546c67, true);
    view.setUint32(4, 2, true);
    view.setUint32(8, bytes.length, true);
    view.setUint32(12, lengthOverride ?? padded, true);
    view.setUint32(16, 0x4e4f534a, true);
    return bytes;
}

describe('routing by extension', () => {
    const cases = [
        ['/x/Model.STL', {}, 'backend'],
        ['/x/a.obj', {}, 'backend'],
        ['/x/a.3mf', {}, 'backend'],
        ['a.stl', { fromZip: true }, 'page'],
        ['a.obj', { fromZip: true }, 'page'],
        ['/x/a.glb', {}, 'direct'],
        ['/x/a.GLB', { fromZip: true }, 'direct'],
        ['/x/a.glb', { lacksScene: true }, 'page'],
        ['/x/a.glb', { compressed: true, lacksScene: true }, 'page'],
        ['/x/a.fbx', {}, 'page'],
        ['/x/a.gltf', {}, 'page'],
        ['/x/README', {}, 'page']
    ];
    for (const [path, how, route] of cases) {
        it(`${path} ${JSON.stringify(how)} → ${route}`, () => assert.equal(routeFor(extensionOf(path), how), route));
    }

    // The back end decodes a compressed GLB dropped on the window; an archive's is decoded in the page.
    const compressed = [
        ['Draco', 'KHR_draco_mesh_compression', false, 'direct'],
        ['meshopt', 'EXT_meshopt_compression', false, 'direct'],
        ['quantized', 'KHR_mesh_quantization', false, 'direct'],
        ['Draco', 'KHR_draco_mesh_compression', true, 'page'],
        ['meshopt', 'EXT_meshopt_compression', true, 'page'],
        ['quantized', 'KHR_mesh_quantization', true, 'page']
    ];
    for (const [kind, extension, fromZip, route] of compressed) {
        it(`a ${kind} GLB ${fromZip ? 'from an archive' : 'dropped'} → ${route}`, () => {
            const header = glbWith({ extensionsUsed: [extension], extensionsRequired: [extension] });
            assert.equal(routeFor('glb', { fromZip, compressed: glbCompressed(header) }), route);
        });
    }

    it('takes the text after the last dot, in lower case, or the whole name', () => {
        assert.equal(extensionOf('/a.b/chair.Tar.GZ'), 'gz');
        assert.equal(extensionOf('/a.b/Makefile'), 'makefile');
        assert.equal(extensionOf('dir\\x.OBJ'), 'obj');
    });
});

describe('the compression test on a GLB header', () => {
    const cases = [
        ['Draco required', { extensionsRequired: ['KHR_draco_mesh_compression'] }, true],
        ['meshopt required', { extensionsRequired: ['EXT_meshopt_compression'] }, true],
        ['quantization required', { extensionsRequired: ['KHR_mesh_quantization'] }, true],
        ['one of several required', { extensionsRequired: ['KHR_texture_transform', 'EXT_meshopt_compression'] }, true],
        ['only used lists it', { extensionsUsed: ['KHR_draco_mesh_compression'] }, true],
        ['required wins over used (meshopt with its fallback)', {
            extensionsRequired: ['KHR_texture_transform'], extensionsUsed: ['EXT_meshopt_compression']
        }, false],
        ['an empty required list', { extensionsRequired: [], extensionsUsed: ['KHR_mesh_quantization'] }, false],
        ['neither list', { asset: { version: '2.0' } }, false],
        ['used is not a list', { extensionsUsed: 'KHR_draco_mesh_compression' }, false]
    ];
    for (const [name, json, expected] of cases) {
        it(name, () => assert.equal(glbCompressed(glbWith(json)), expected));
    }

    it('counts any unreadable header as not compressed', () => {
        assert.equal(glbCompressed(new Uint8Array(8)), false);
        assert.equal(glbCompressed(glbWith({ extensionsUsed: ['KHR_draco_mesh_compression'] }, { lengthOverride: 1 << 30 })), false);
        const broken = glbWith({ extensionsUsed: ['KHR_draco_mesh_compression'] });
        broken[20] = 0x7b; broken[21] = 0x7b;
        assert.equal(glbCompressed(broken), false);
    });

    it('reads a header that sits inside a larger buffer', () => {
        const inner = glbWith({ extensionsRequired: ['EXT_meshopt_compression'] });
        const outer = new Uint8Array(inner.length + 7);
        outer.set(inner, 7);
        assert.equal(glbCompressed(outer.subarray(7)), true);
    });
});

describe('a GLB without a scene to show', () => {
    const cases = [
        ['no scenes list', { asset: { version: '2.0' }, meshes: [{}] }, true],
        ['an empty scenes list', { scenes: [] }, true],
        ['a scene index past the list', { scene: 2, scenes: [{ nodes: [0] }] }, true],
        ['one scene, no index', { scenes: [{ nodes: [0] }] }, false],
        ['the second scene chosen', { scene: 1, scenes: [{}, { nodes: [0] }] }, false]
    ];
    for (const [name, json, expected] of cases) {
        it(name, () => assert.equal(glbLacksScene(glbWith(json)), expected));
    }

    it('leaves an unreadable header to the viewer', () => assert.equal(glbLacksScene(new Uint8Array(8)), false));
});

describe('Draco named anywhere in a glTF', () => {
    const cases = [
        ['used only', { extensionsUsed: ['KHR_draco_mesh_compression'] }, true],
        ['required, used not given', { extensionsRequired: ['KHR_draco_mesh_compression'] }, true],
        ['other extensions', { extensionsUsed: ['KHR_texture_transform'] }, false],
        ['lists that are not lists', { extensionsUsed: 'KHR_draco_mesh_compression' }, false],
        ['no JSON', null, false]
    ];
    for (const [name, json, expected] of cases) {
        it(name, () => assert.equal(gltfUsesDraco(json), expected));
    }
});

describe('archive entries', () => {
    const cases = [
        ['model/chair.obj', true],
        ['chair.MTL', true],
        ['voxels/castle.vox', true],
        ['tex/wood.tga', true],
        ['notes.txt', false],
        ['__MACOSX/model/._chair.obj', false],
        ['model/.hidden/wood.png', false],
        ['.wood.png', false],
        ['model/x.sog', true],
        ['model/x.hdr', true]
    ];
    for (const [name, kept] of cases) {
        it(`${name} ${kept ? 'kept' : 'dropped'}`, () => assert.equal(keepZipEntry(name), kept));
    }

    it('chooses the first model entry, else the first file', () => {
        const f = (...names) => names.map((name) => ({ name }));
        assert.equal(chooseModelEntry(f('a/wood.png', 'a/b.fbx', 'a/c.obj')).name, 'a/b.fbx');
        assert.equal(chooseModelEntry(f('wood.png', 'a.mtl')).name, 'wood.png');
        assert.equal(chooseModelEntry([]), undefined);
    });
});

describe('MTL choice', () => {
    const f = (...names) => names.map((name) => ({ name }));
    const cases = [
        ['the twin in the same folder', 'm/chair.obj', f('other/chair.mtl', 'm/table.mtl', 'm/chair.mtl'), 'm/chair.mtl'],
        ['a twin in another folder is not a twin', 'm/chair.obj', f('other/chair.mtl', 'm/table.mtl'), null],
        ['the only MTL', 'm/chair.obj', f('x/any.mtl', 'm/wood.png'), 'x/any.mtl'],
        ['none', 'chair.obj', f('wood.png'), null],
        ['top-level twin', 'chair.obj', f('chair.mtl', 'b.mtl'), 'chair.mtl']
    ];
    for (const [name, obj, companions, expected] of cases) {
        it(name, () => assert.equal(chooseMtl(obj, companions)?.name ?? null, expected));
    }
});

describe('names', () => {
    it('replaces the last extension with .glb for the viewer', () => {
        assert.equal(viewerFileName('chair.fbx'), 'chair.glb');
        assert.equal(viewerFileName('a.b.obj'), 'a.b.glb');
        assert.equal(viewerFileName('chair'), 'chair');
    });

    it('titles the window with an em dash', () => {
        assert.equal(windowTitle(modelNameOf('/x/y/chair.fbx')), 'Quelt AO Baker \u2014 chair.fbx');
        assert.equal(modelNameOf('/x/y/'), 'model.glb');
    });

    it('names the files it skipped when several arrive at once', () => {
        const cases = [
            [['/m/a.glb'], null],
            [['/m/a.glb', '/n/b.obj'], 'One model at a time: opened a.glb, skipped b.obj'],
            [['/m/a.glb', 'b', 'c', 'd'], 'One model at a time: opened a.glb, skipped b, c, d'],
            [['/m/a.glb', 'b', 'c', 'd', 'e', 'f'], 'One model at a time: opened a.glb, skipped b, c, d and 2 more']
        ];
        for (const [paths, note] of cases) assert.equal(skippedFilesNote(paths), note, paths.join());
    });
});

describe('models that arrive without normals of their own', () => {
    it('knows which importers give only facet normals', () => {
        const cases = [
            ['stl', '', true],
            ['3mf', '', true],
            ['obj', 'v 0 0 0\nf 1 1 1\n', true],
            ['obj', '# vn in a comment\nv 0 0 0\n', true],
            ['obj', 'v 0 0 0\n  vn 0 0 1\nf 1//1 1//1 1//1\n', false],
            ['obj', 'v 0 0 0\r\nvn\t0 0 1\r\n', false],
            ['fbx', '', false],
            ['glb', '', false]
        ];
        for (const [ext, text, expected] of cases) assert.equal(arrivesWithFacetNormals(ext, text), expected, `${ext} ${text}`);
    });

    it('finds triangle primitives of a GLB without NORMAL', () => {
        const prim = (attributes, mode) => ({ attributes, ...(mode === undefined ? {} : { mode }) });
        const cases = [
            [[prim({ POSITION: 0, NORMAL: 1 })], false],
            [[prim({ POSITION: 0 })], true],
            [[prim({ POSITION: 0, NORMAL: 1 }), prim({ POSITION: 2 }, 4)], true],
            [[prim({ POSITION: 0 }, 0)], false],
            [[prim({ POSITION: 0 }, 1)], false]
        ];
        for (const [primitives, expected] of cases) {
            assert.equal(glbLacksNormals(glbWith({ meshes: [{ primitives }] })), expected, JSON.stringify(primitives));
        }
        assert.equal(glbLacksNormals(glbWith({ asset: {} })), false);
        assert.equal(glbLacksNormals(glbWith({ meshes: [] }, { lengthOverride: 9999 })), false);
        assert.equal(glbLacksNormals(new Uint8Array(8)), false);
    });
});
