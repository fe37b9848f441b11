import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { zipSync } from 'fflate';
import { expandZip } from './zip.mjs';

const text = (s) => new TextEncoder().encode(s);

describe('archive expansion', () => {
    it('keeps model files and their companions in directory order, under their full paths', () => {
        const inner = zipSync({ 'x/inner.fbx': text('fbx'), 'x/readme.txt': text('no') });
        const archive = zipSync({
            'model/': new Uint8Array(0),
            'model/chair.obj': text('o'),
            '__MACOSX/model/._chair.obj': text('junk'),
            'model/.git/wood.png': text('hidden'),
            'model/notes.txt': text('dropped'),
            'parts.zip': inner,
            'model/Wood.PNG': [text('png'), { level: 0 }],
            'broken.zip': text('not an archive')
        });
        const files = expandZip(archive);
        assert.deepEqual(files.map((f) => f.name), ['model/chair.obj', 'x/inner.fbx', 'model/Wood.PNG']);
        assert.equal(new TextDecoder().decode(files[2].bytes), 'png');
    });

    it('yields nothing for an archive of hidden and resource-fork entries', () => {
        assert.deepEqual(expandZip(zipSync({ '__MACOSX/a.obj': text('a'), '.DS_Store': text('b'), 'x/.a.png': text('c') })), []);
    });

    it('refuses compression methods other than stored and deflated', () => {
        const archive = zipSync({ 'a.obj': [text('abc'), { level: 0 }] });
        // Rewrite the method in both the local header and the directory entry.
        const view = new DataView(archive.buffer);
        view.setUint16(8, 12, true);
        for (let i = archive.length - 22; i >= 0; i--) {
            if (view.getUint32(i, true) === 0x02014b50) {
                view.setUint16(i + 10, 12, true);
                break;
            }
        }
        assert.throws(() => expandZip(archive), /unknown compression type 12/);
    });
});
