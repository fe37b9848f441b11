import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { accessorGreys, collectVertexMaps, channelGreys, greyColours } from './vertex-greys.mjs';

/** The bytes of `values` (of `Type`), `width` to an element, each element `stride` bytes from the last. */
function strided(Type, values, width, stride) {
    const count = values.length / width;
    const bytes = new Uint8Array(stride * count);
    for (let i = 0; i < count; i++) bytes.set(new Uint8Array(Type.from(values.slice(i * width, (i + 1) * width)).buffer), i * stride);
    return bytes;
}

describe('greys of an attribute', () => {
    const scalar = (componentType, extra = {}) => ({ type: 'SCALAR', componentType, normalized: true, count: 3, ...extra });
    const cases = [
        // what it is, the accessor, its view's bytes and stride, the component, the greys
        ['bytes 4 apart', scalar(5121), strided(Uint8Array, [0, 77, 255], 1, 4), 4, 0, [0, 77, 255]],
        ['shorts 4 apart', scalar(5123), strided(Uint16Array, [0, 19661, 65535], 1, 4), 4, 0, [0, 77, 255]],
        ['floats, clamped', scalar(5126, { normalized: undefined }), strided(Float32Array, [-0.5, 0.5, 2], 1, 4), undefined, 0,
            [0, 128, 255]],
        ['at an offset in its view', scalar(5121, { byteOffset: 1, count: 2 }), strided(Uint8Array, [9, 10, 20, 9], 1, 1), undefined, 0,
            [10, 20]],
        ['the blue of shorts', { type: 'VEC4', componentType: 5123, normalized: true, count: 2 },
            strided(Uint16Array, [0, 0, 65535, 0, 0, 0, 13107, 0], 4, 8), 8, 2, [255, 51]],
        ['the alpha of three components', { type: 'VEC3', componentType: 5121, normalized: true, count: 2 },
            strided(Uint8Array, [1, 2, 3, 4, 5, 6], 3, 4), 4, 3, [255, 255]],
        ['integers that are not normalized', scalar(5121, { normalized: false }), strided(Uint8Array, [1, 2, 3], 1, 4), 4, 0, null],
        ['sparse', scalar(5121, { sparse: { count: 1 } }), strided(Uint8Array, [1, 2, 3], 1, 4), 4, 0, null],
        ['cut short', scalar(5123), strided(Uint16Array, [1, 2], 1, 4), 4, 0, null],
        ['of no view', scalar(5121), null, undefined, 0, null]
    ];
    for (const [name, accessor, bytes, stride, component, greys] of cases) {
        it(name, () => {
            if (bytes && stride) bytes.byteStride = stride;
            const found = accessorGreys(accessor, bytes, component);
            assert.deepEqual(found && Array.from(found), greys);
        });
    }

    it('collects the maps of every primitive by mesh, primitive and name', () => {
        const views = [strided(Uint8Array, [10, 20], 1, 4), strided(Uint16Array, [0, 65535], 1, 4), strided(Uint8Array, [1, 2, 3], 1, 1)];
        for (const view of views.slice(0, 2)) view.byteStride = 4;
        const gltf = {
            bufferViews: [{}, {}, {}],
            accessors: [
                { bufferView: 0, type: 'SCALAR', componentType: 5121, normalized: true, count: 2 },
                { bufferView: 1, type: 'SCALAR', componentType: 5123, normalized: true, count: 2 },
                { bufferView: 2, type: 'SCALAR', componentType: 5121, count: 3 }
            ],
            meshes: [
                { primitives: [{ attributes: { POSITION: 2 } }, { attributes: { _OCCLUSION: 0, _CURVATURE: 1 } }] },
                { primitives: [{ attributes: { _THICKNESS: 1, _OTHER: 0, _OCCLUSION: 2 } }] }
            ]
        };
        const byView = new Map(gltf.bufferViews.map((v, i) => [v, views[i]]));
        assert.deepEqual(collectVertexMaps(gltf, byView).map((m) => ({ ...m, greys: Array.from(m.greys) })), [
            { mesh: 0, primitive: 1, name: '_OCCLUSION', greys: [10, 20] },
            { mesh: 0, primitive: 1, name: '_CURVATURE', greys: [0, 255] },
            { mesh: 1, primitive: 0, name: '_THICKNESS', greys: [0, 255] }
        ]);
        assert.deepEqual(collectVertexMaps({}, new Map()), []);
    });
});

describe('greys of a channel of the colours', () => {
    // Two vertices, each a position (12 bytes) and then its colour.
    const buffer = (Type, colours, width) => {
        const size = width * Type.BYTES_PER_ELEMENT;
        const stride = 12 + ((size + 3) & ~3);
        const bytes = new Uint8Array(2 * stride);
        bytes.set(strided(Type, colours, width, stride).subarray(0, 2 * stride - 12), 12);
        return { bytes: bytes.buffer, stride };
    };
    const cases = [
        // the colours' array type, type name and components, the colours, the channel, the greys
        [Uint8Array, 'uint8', 4, [10, 20, 30, 40, 50, 60, 70, 80], 'green', [20, 60]],
        [Uint16Array, 'uint16', 4, [0, 13107, 0, 65535, 65535, 0, 26214, 32768], 'alpha', [255, 128]],
        [Uint16Array, 'uint16', 4, [0, 13107, 0, 65535, 65535, 0, 26214, 32768], 'blue', [0, 102]],
        [Float32Array, 'float32', 3, [0.2, 1.5, -1, 0, 0.5, 1], 'red', [51, 0]],
        [Float32Array, 'float32', 3, [0.2, 1.5, -1, 0, 0.5, 1], 'alpha', [255, 255]]
    ];
    for (const [Type, type, components, colours, channel, greys] of cases) {
        it(`${channel} of ${components} ${type}`, () => {
            const { bytes, stride } = buffer(Type, colours, components);
            assert.deepEqual(Array.from(channelGreys(bytes, { offset: 12, stride, type, components }, 2, channel)), greys);
        });
    }

    it('is white for a mesh without colours', () => {
        assert.deepEqual(Array.from(channelGreys(new ArrayBuffer(24), null, 2, 'red')), [255, 255]);
    });

    it('gives greys as opaque colours', () => {
        assert.deepEqual(Array.from(greyColours(Uint8Array.from([0, 77]))), [0, 0, 0, 255, 77, 77, 77, 255]);
    });
});
