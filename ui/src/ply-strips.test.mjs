import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { PLYLoader } from 'three/examples/jsm/loaders/PLYLoader.js';
import { plyHeader, plySurfaceKind, plyStripIndices, stripTriangles, plyForLoader } from './ply-strips.mjs';

const VERTICES = [[0, 0, 0], [1, 0, 0], [0, 1, 0], [1, 1, 0], [2, 0, 0]];
// Two strips and a restart; the second turns a corner with a repeated vertex.
const STRIPS = [0, 1, 2, 3, -1, 1, 4, 4, 3];

/** A PLY file with the vertices and one tristrips element, as scanners write it. */
function stripPly(format, { strips = STRIPS, elements = 'tristrips', comments = ['comment a scan'] } = {}) {
    const header = [
        'ply', `format ${format} 1.0`, ...comments,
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

/** A PLY file of the given header lines (end_header added) and body bytes. */
function plyOf(lines, body = new Uint8Array(0)) {
    const head = new TextEncoder().encode(['ply', ...lines, 'end_header', ''].join('\n'));
    const out = new Uint8Array(head.length + body.length);
    out.set(head);
    out.set(body, head.length);
    return out;
}

const asciiBody = (lines) => new TextEncoder().encode(lines.join('\n') + '\n');

describe('PLY headers the rest of the file cannot hold', () => {
    const huge = Number.MAX_SAFE_INTEGER;
    const cases = [
        {
            title: 'a binary element of 2^53 - 1 entries with no properties, which the loader loops over forever',
            bytes: plyOf(['format binary_little_endian 1.0', `element vertex ${huge}`], new Uint8Array(200)),
            refused: /element vertex declares 9007199254740991 entries but no properties/
        },
        {
            title: 'a binary element of 2^53 - 1 entries of one float each',
            bytes: plyOf(['format binary_little_endian 1.0', `element vertex ${huge}`, 'property float x'], new Uint8Array(200)),
            refused: /element vertex declares 9007199254740991 entries but only 200 bytes follow/
        },
        {
            title: 'a binary face list after vertices that take every byte',
            bytes: plyOf(['format binary_big_endian 1.0', 'element vertex 2', 'property float x',
                'element face 1', 'property list uchar int vertex_indices'], new Uint8Array(8)),
            refused: /element face declares 1 entries but only 0 bytes follow/
        },
        {
            title: 'an ASCII element of more entries than lines',
            bytes: plyOf(['format ascii 1.0', `element vertex ${huge}`, 'property float x'], asciiBody(['1', '2', '3'])),
            refused: /element vertex declares 9007199254740991 entries but only 3 lines follow/
        },
        {
            title: 'ASCII faces after vertices that take every line',
            bytes: plyOf(['format ascii 1.0', 'element vertex 2', 'property float x',
                'element face 1', 'property list uchar int vertex_indices'], asciiBody(['1', '2'])),
            refused: /element face declares 1 entries but only 0 lines follow/
        }
    ];
    for (const c of cases) {
        it(`refuses ${c.title}`, { timeout: 10000 }, () => {
            assert.throws(() => plyHeader(c.bytes), c.refused);
        });
    }

    it('accepts elements that fill the file exactly, empty lists counted at their count alone', () => {
        const binary = plyOf(['format binary_little_endian 1.0', 'element vertex 2', 'property float x',
            'element face 2', 'property list uchar int vertex_indices'], new Uint8Array(10));
        assert.deepEqual(plyHeader(binary).elements.map((e) => e.count), [2, 2]);
        const ascii = plyOf(['format ascii 1.0', 'element vertex 2', 'property float x'], new TextEncoder().encode('1\n2'));
        assert.equal(plyHeader(ascii).elements[0].count, 2);
    });
});

describe('PLY headers that are long or mention end_header', () => {
    const long = Array.from({ length: 1500 }, (_, i) => `comment scanner setting ${i} ${'x'.repeat(40)}`);
    const cases = [
        { title: 'a header of over 64 KiB', comments: long },
        { title: 'a comment that says end_header', comments: ['comment written before end_header was read', 'comment end_header'] }
    ];
    for (const c of cases) {
        for (const format of ['ascii', 'binary_little_endian']) {
            it(`reads ${c.title} (${format}), and so does the loader`, () => {
                const bytes = stripPly(format, { comments: c.comments });
                const header = plyHeader(bytes);
                assert.deepEqual(header.elements.map((e) => [e.name, e.count]), [['vertex', 5], ['tristrips', 1]]);
                assert.deepEqual(plyStripIndices(bytes, header), STRIPS);
                const geometry = new PLYLoader().parse(plyForLoader(bytes, header).buffer);
                assert.deepEqual(Array.from(geometry.getAttribute('position').array), VERTICES.flat());
            });
        }
    }

    it('reads an ASCII triangle strip of 200,000 indices', () => {
        const strips = Array.from({ length: 200000 }, (_, i) => (i % 1000 === 999 ? -1 : i % 5));
        const bytes = stripPly('ascii', { strips });
        assert.deepEqual(plyStripIndices(bytes, plyHeader(bytes)), strips);
    });
});
