import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFailure, formatName } from './read-failures.mjs';

describe('failures shown for a file that cannot be read', () => {
    const fallback = (name) => `This ${name} file is malformed or uses features the reader does not support`;
    const cases = [
        ['a property read on null inside a loader', new TypeError("Cannot read properties of null (reading '0')"), 'dae', fallback('COLLADA')],
        ['a call stack overflow', new RangeError('Maximum call stack size exceeded'), 'ply', fallback('PLY')],
        ['bad JSON', new SyntaxError('Unexpected token } in JSON at position 9'), 'gltf', fallback('glTF')],
        ["three's own message", new Error('THREE.FBXLoader: Unknown format.'), 'fbx', fallback('FBX')],
        ['a thrown string', 'decoder failed', 'glb', fallback('glTF')],
        ['nothing at all', undefined, 'vox', fallback('MagicaVoxel')],
        ["the page's own sentence", new Error('PLY file has no faces or triangle strips'), 'ply', 'PLY file has no faces or triangle strips']
    ];
    for (const [name, err, ext, shown] of cases) {
        it(`shows ${name} as a sentence`, () => assert.equal(readFailure(err, ext).message, shown));
    }

    it('keeps the very error the page threw, and names unknown formats by their extension', () => {
        const own = new Error('No model files found in ZIP');
        assert.equal(readFailure(own, 'zip'), own);
        assert.equal(formatName('xyz'), 'XYZ');
    });
});
