import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
    normalizeTextureName, resolverKeys, lookupKeys, makeTextureResolver, namedSlot, materialKey, namedCandidates, fallbackChoice, hasPixels
} from './textures.mjs';

describe('texture resolver', () => {
    it('normalises case, blanks, hyphens and .jpeg', () => {
        assert.equal(normalizeTextureName('Wood  Grain-Dark.JPEG'), 'wood_grain_dark.jpg');
        assert.equal(normalizeTextureName('a.jpeg.png'), 'a.jpeg.png');
    });

    it('keys a companion by path, base name, normalised name and the double extension', () => {
        assert.deepEqual(resolverKeys('tex/Wood Grain.tga.png'),
            ['tex/Wood Grain.tga.png', 'Wood Grain.tga.png', 'wood_grain.tga.png', 'Wood Grain.tga', 'wood_grain.tga']);
    });

    it('looks a URL up in the documented order', () => {
        assert.deepEqual(lookupKeys('C:/art/My%20Wood.TGA'), [
            'C:/art/My%20Wood.TGA', 'My%20Wood.TGA', 'My Wood.TGA', 'my_wood.tga', 'my%20wood.tga',
            'my_wood.png', 'my_wood.jpg', 'my_wood.jpeg', 'my_wood.webp', 'my_wood.bmp', 'my_wood.gif',
            'my_wood.tga.png', 'my_wood.tga.jpg'
        ]);
    });

    const files = [
        { name: 'm/tex/wood.png', url: 'blob:wood' },
        { name: 'm/metal plate.jpeg', url: 'blob:metal' },
        { name: 'm/bark.tga.png', url: 'blob:bark' },
        { name: 'm/model.mtl', url: 'blob:mtl' },
        { name: 'm/data.bin', url: 'blob:bin' },
        { name: 'other/wood.png', url: 'blob:wood2' }
    ];
    const resolve = makeTextureResolver(files);
    const cases = [
        ['full archive path', 'm/tex/wood.png', 'blob:wood'],
        ['later companion replaces an earlier one under the base name', 'textures/wood.png', 'blob:wood2'],
        ['absolute path from the exporter with other spelling', 'D:\\art\\Metal-Plate.jpg', 'blob:metal'],
        ['URL-encoded name', 'Metal%20Plate.jpeg', 'blob:metal'],
        ['the TGA the model names, shipped converted', 'bark.tga', 'blob:bark'],
        ['another extension of the same image', 'wood.tif', 'blob:wood2'],
        ['buffers are companions too', 'data.bin', 'blob:bin'],
        ['a material library is not a texture', 'model.mtl', 'model.mtl'],
        ['unknown URLs pass unchanged', 'missing.png', 'missing.png']
    ];
    for (const [name, url, expected] of cases) {
        it(name, () => assert.equal(resolve(url), expected));
    }
});

describe('auto-assignment by material name', () => {
    const slots = [
        ['wood_n.png', 'normalMap'], ['wood_nrm.png', 'normalMap'], ['Wood_Normal.png', 'normalMap'],
        ['wood_ao.png', 'aoMap'], ['wood occlusion.png', 'aoMap'], ['wood_glow.png', 'emissiveMap'],
        ['wood_rough.png', 'roughnessMap'], ['wood_metal.png', 'metalnessMap'], ['wood_height.png', 'bumpMap'],
        ['wood.png', 'map'], ['wood_diffuse.png', 'map'], ['wood_spec.png', null], ['wood_normal_spec.png', null],
        // "rough" before "metal": the first pattern wins.
        ['wood_roughmetal.png', 'roughnessMap']
    ];
    for (const [file, slot] of slots) {
        it(`${file} → ${slot}`, () => assert.equal(namedSlot(file), slot));
    }

    const keys = [
        ['Wood_Mat', 'wood'], ['wood-material2', 'wood'], ['Oak Shader', 'oak'], ['Chair01', 'chair'],
        ['metal_mtl3', 'metal'], ['lambert1', null], ['Mat', null],
        ['ab', null], ['', null], [undefined, null], ['StandardSurface1', null], ['Phong', null]
    ];
    for (const [name, key] of keys) {
        it(`material ${name} has key ${key}`, () => assert.equal(materialKey(name), key));
    }

    it('picks images whose folded name contains the key, in companion order', () => {
        const images = [{ name: 'tex/Wood-Floor_N.png' }, { name: 'metal.png' }, { name: 'woodfloor_spec.png' }, { name: 'wood_floor.jpg' }];
        assert.deepEqual(namedCandidates('Wood Floor Mat', images).map(([f, s]) => [f.name, s]),
            [['tex/Wood-Floor_N.png', 'normalMap'], ['wood_floor.jpg', 'map']]);
        assert.deepEqual(namedCandidates('lambert2', images), []);
    });
});

describe('auto-assignment fallback', () => {
    it('chooses the first image per slot', () => {
        const images = ['x_albedo.png', 'x_n.png', 'x_normal.png', 'x_r.png', 'x_metallic.png', 'x_ambient.png', 'x_col.png']
            .map((name) => ({ name }));
        const chosen = Object.fromEntries([...fallbackChoice(images)].map(([slot, f]) => [slot, f.name]));
        assert.deepEqual(chosen, {
            map: 'x_albedo.png', normalMap: 'x_n.png', roughnessMap: 'x_r.png', metalnessMap: 'x_metallic.png', aoMap: 'x_ambient.png'
        });
    });

    it('leaves images that name no slot alone', () => {
        assert.equal(fallbackChoice([{ name: 'wood.png' }, { name: 'x_rough2.png' }]).size, 0);
    });
});

describe('textures with pixels to export', () => {
    const cases = [
        ['no image at all (an image file that failed to load)', null, false],
        ['an image element that has not loaded', { width: 0, height: 0 }, false],
        ['a loaded image element', { width: 4, height: 2 }, true],
        ['a decoded image whose file was missing: one by one, no data', { data: null, width: 1, height: 1 }, false],
        ['a decoded image with its pixels', { data: new Uint8Array(16), width: 2, height: 2 }, true]
    ];
    for (const [name, image, expected] of cases) {
        it(name, () => assert.equal(hasPixels(image), expected));
    }
});
