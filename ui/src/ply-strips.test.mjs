import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { plyHeader, plySurfaceKind, plyStripIndices, stripTriangles } from './ply-strips.mjs';

const VERTICES = [[0, 0, 0], [1, 0, 0], [0, 1, 0], [1, 1, 0], [2, 0, 0]];
// Two strips and a restart; the second turns a corner with a repeated vertex.
const STRIPS = [0, 1, 2, 3, -1, 1, 4, 4, 3];

/** A PLY file with the vertices and one tristrips element, as scanners write it. */
function stripPly(format, { strips = STRIPS, elements = 'tristrips' } = {}) {
    const header = [
        'ply', `format ${format} 1.0`, 'comment a scan',
        `element vertex ${VERTICES.length}`, 'property float x', 'property float y', 'property float z',
        ...(elements === 'tristrips' ? ['element tristrips 1', 'property list int int vertex_indices'] : []),
        'end_header', ''
    ].join('\n');
    if (format === 'ascii') {
        const body = VERTICES.map((v) => v.join(' ')).join('\n') +
            (elements === 'tristrips' ? `\n${strips.length} ${strips.join(' ')}\n` : '\n');
        return new TextEncoder().encode(header + body);
    }
    const little = format === 'binary_little_endian';
    const size = 12 * VERTICES.length + (elements === 'tristrips' ? 4 + 4 * strips.length : 0);
    const body = new DataView(new ArrayBuffer(size));
    let at = 0;
    for (const v of VERTICES) for (const x of v) { body.setFloat32(at, x, little); at += 4; }
    if (elements === 'tristrips') {
        body.setInt32(at, strips.length, little);
        at += 4;
        for (const i of strips) { body.setInt32(at, i, little); at += 4; }
    }
    const head = new TextEncoder().encode(header);
    const out = new Uint8Array(head.length + size);
    out.set(head);
    out.set(new Uint8Array(body.buffer), head.length);
    return out;
}

describe('PLY triangle strips', () => {
    for (const format of ['ascii', 'binary_little_endian', 'binary_big_endian']) {
        it(`reads the strips of a ${format} file`, () => {
            const bytes = stripPly(format);
            const header = plyHeader(bytes);
            assert.equal(plySurfaceKind(header), 'strips');
            assert.deepEqual(plyStripIndices(bytes, header), STRIPS);
        });
    }

    it('turns strips into triangles of one winding, leaving out corners and restarts', () => {
        assert.deepEqual(stripTriangles(STRIPS, 5), [0, 1, 2, 2, 1, 3]);
        assert.deepEqual(stripTriangles([0, 1, 2, 3, 4], 5), [0, 1, 2, 2, 1, 3, 2, 3, 4]);
        assert.deepEqual(stripTriangles([0, 1, 9, -1, 0, 1], 5), []);
    });

    it('knows a file with neither faces nor strips, and a cut one', () => {
        assert.equal(plySurfaceKind(plyHeader(stripPly('ascii', { elements: 'none' }))), 'none');
        const cut = stripPly('binary_little_endian');
        const header = plyHeader(cut);
        assert.throws(() => plyStripIndices(cut.subarray(0, cut.length - 6), header), /ends inside/);
        assert.throws(() => plyHeader(new TextEncoder().encode('solid x\n')), /Not a PLY file/);
    });
});
