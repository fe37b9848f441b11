// Triangle strips in PLY files. Scanners write `element tristrips` (lists of
// vertex indices, -1 restarting the strip) instead of `element face`, and
// the PLY loader reads only faces; these helpers read the header and the
// strips and turn them into a triangle list.

const SIZES = {
    char: 1, int8: 1, uchar: 1, uint8: 1,
    short: 2, int16: 2, ushort: 2, uint16: 2,
    int: 4, int32: 4, uint: 4, uint32: 4, float: 4, float32: 4,
    double: 8, float64: 8
};

const FORMATS = ['ascii', 'binary_little_endian', 'binary_big_endian'];
const NEWLINE = 0x0a;

/**
 * The header's lines, without their line ends, and where the data starts; null
 * when the file does not start as a PLY header or never ends one. Only a line
 * that is end_header and nothing else ends it: a comment may say the word.
 * Headers with long comments or many properties run past any fixed window,
 * so the scan goes on to the end of the file if it must.
 */
function headerLines(bytes) {
    const latin1 = new TextDecoder('latin1');
    const lines = [];
    let at = 0;
    while (at < bytes.length) {
        const newline = bytes.indexOf(NEWLINE, at);
        const end = newline < 0 ? bytes.length : newline;
        const line = latin1.decode(bytes.subarray(at, end)).trim();
        at = end + 1;
        if (!lines.length && line !== 'ply') return null;
        if (line === 'end_header') return { lines, dataStart: Math.min(at, bytes.length) };
        lines.push(line);
    }
    return null;
}

/**
 * Counts the lines of an ASCII body as they are asked for, never past the
 * number asked: `take(n)` claims the next n lines and gives how many there were.
 */
function lineCounter(bytes, from) {
    let at = from;
    return (n) => {
        let taken = 0;
        for (; taken < n && at < bytes.length; taken++) {
            const newline = bytes.indexOf(NEWLINE, at);
            at = newline < 0 ? bytes.length : newline + 1;
        }
        return taken;
    };
}

/** The fewest bytes one entry of an element takes in a binary file: every list empty. */
const entryBytes = (element) => element.properties.reduce((n, p) => n + SIZES[p.list ? p.countType : p.type], 0);

/**
 * Refuses counts the file cannot hold, before any loader loops over them: a
 * binary entry takes at least one byte, an ASCII one a line of its own.
 */
function checkCounts(bytes, format, dataStart, elements) {
    let bytesLeft = bytes.length - dataStart;
    const takeLines = lineCounter(bytes, dataStart);
    for (const e of elements) {
        if (e.count > 0 && !e.properties.length) {
            throw new Error(`PLY element ${e.name} declares ${e.count} entries but no properties`);
        }
        if (format === 'ascii') {
            const lines = takeLines(e.count);
            if (lines < e.count) throw new Error(`PLY element ${e.name} declares ${e.count} entries but only ${lines} lines follow`);
        } else {
            const size = entryBytes(e);
            if (e.count > bytesLeft / size) {
                throw new Error(`PLY element ${e.name} declares ${e.count} entries but only ${bytesLeft} bytes follow`);
            }
            bytesLeft -= e.count * size;
        }
    }
}

/**
 * The header of a PLY file: its format, where the data starts, and its
 * elements in order, each with its count and properties ({ name, type } or
 * { name, list: true, countType, itemType }). Throws on a header it cannot
 * read, and on counts of entries the rest of the file cannot hold.
 */
export function plyHeader(bytes) {
    const header = headerLines(bytes);
    if (!header) throw new Error('Not a PLY file: no header');
    const { lines, dataStart } = header;
    let format = null;
    const elements = [];
    for (const line of lines) {
        const words = line.split(/\s+/);
        if (words[0] === 'format') format = words[1];
        else if (words[0] === 'element') elements.push({ name: words[1], count: Number(words[2]), properties: [] });
        else if (words[0] === 'property' && elements.length) {
            const properties = elements.at(-1).properties;
            if (words[1] === 'list') properties.push({ name: words[4], list: true, countType: words[2], itemType: words[3] });
            else properties.push({ name: words[2], type: words[1] });
        }
    }
    if (!FORMATS.includes(format)) throw new Error(`Unsupported PLY format: ${format}`);
    for (const e of elements) {
        if (!Number.isSafeInteger(e.count) || e.count < 0) throw new Error(`PLY element ${e.name} has no valid count`);
        for (const p of e.properties) {
            if (!p.name) throw new Error(`PLY element ${e.name} has a property without a name`);
            for (const t of p.list ? [p.countType, p.itemType] : [p.type]) {
                if (!SIZES[t]) throw new Error(`PLY property ${p.name} has an unknown type: ${t}`);
            }
        }
    }
    checkCounts(bytes, format, dataStart, elements);
    return { format, dataStart, elements };
}

/**
 * The file as the PLY loader should see it: the header written anew from what
 * plyHeader read, without comments, followed by the data as it is. The
 * loader finds the data of an ASCII file at the first "end_header" anywhere,
 * a comment's included.
 */
export function plyForLoader(bytes, header) {
    const lines = ['ply', `format ${header.format} 1.0`];
    for (const e of header.elements) {
        lines.push(`element ${e.name} ${e.count}`);
        for (const p of e.properties) {
            lines.push(p.list ? `property list ${p.countType} ${p.itemType} ${p.name}` : `property ${p.type} ${p.name}`);
        }
    }
    lines.push('end_header', '');
    const head = new TextEncoder().encode(lines.join('\n'));
    const out = new Uint8Array(head.length + bytes.length - header.dataStart);
    out.set(head);
    out.set(bytes.subarray(header.dataStart), head.length);
    return out;
}

const hasElement = (header, name) => header.elements.some((e) => e.name === name && e.count > 0);

/** Whether the file holds surfaces the loader can draw (faces) or strips to turn into them. */
export function plySurfaceKind(header) {
    if (hasElement(header, 'face')) return 'faces';
    if (hasElement(header, 'tristrips')) return 'strips';
    return 'none';
}

function reader(view, littleEndian) {
    return {
        char: (o) => view.getInt8(o), int8: (o) => view.getInt8(o),
        uchar: (o) => view.getUint8(o), uint8: (o) => view.getUint8(o),
        short: (o) => view.getInt16(o, littleEndian), int16: (o) => view.getInt16(o, littleEndian),
        ushort: (o) => view.getUint16(o, littleEndian), uint16: (o) => view.getUint16(o, littleEndian),
        int: (o) => view.getInt32(o, littleEndian), int32: (o) => view.getInt32(o, littleEndian),
        uint: (o) => view.getUint32(o, littleEndian), uint32: (o) => view.getUint32(o, littleEndian),
        float: (o) => view.getFloat32(o, littleEndian), float32: (o) => view.getFloat32(o, littleEndian),
        double: (o) => view.getFloat64(o, littleEndian), float64: (o) => view.getFloat64(o, littleEndian)
    };
}

/** Every strip's vertex indices in file order, -1 included, as one list. */
export function plyStripIndices(bytes, header) {
    const out = [];
    if (header.format === 'ascii') {
        const lines = new TextDecoder('latin1').decode(bytes.subarray(header.dataStart)).split(/\r?\n/).filter((l) => l.trim());
        let line = 0;
        for (const element of header.elements) {
            if (element.name !== 'tristrips') {
                line += element.count;
                continue;
            }
            const listAt = element.properties.findIndex((p) => p.list);
            for (let i = 0; i < element.count; i++, line++) {
                if (line >= lines.length) throw new Error('PLY file ends inside its triangle strips');
                const words = lines[line].trim().split(/\s+/).map(Number);
                // Scalars before the list take one word each.
                const n = words[listAt];
                // One push per index: spreading a long strip into push() overflows the call stack.
                for (let k = listAt + 1; k < listAt + 1 + n && k < words.length; k++) out.push(words[k]);
            }
            break;
        }
        return out;
    }
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const read = reader(view, header.format === 'binary_little_endian');
    let at = header.dataStart;
    const need = (size) => {
        if (at + size > bytes.length) throw new Error('PLY file ends inside its data');
    };
    for (const element of header.elements) {
        const strips = element.name === 'tristrips';
        for (let i = 0; i < element.count; i++) {
            for (const p of element.properties) {
                if (!p.list) {
                    need(SIZES[p.type]);
                    at += SIZES[p.type];
                    continue;
                }
                need(SIZES[p.countType]);
                const n = read[p.countType](at);
                at += SIZES[p.countType];
                const size = SIZES[p.itemType];
                need(n * size);
                if (strips && p.name === 'vertex_indices') {
                    for (let k = 0; k < n; k++) out.push(read[p.itemType](at + k * size));
                }
                at += n * size;
            }
        }
        if (strips) break;
    }
    return out;
}

/**
 * Triangles of strips (-1 restarts a strip): every third index makes a
 * triangle with the two before it, the odd ones with their first two swapped
 * so that all keep the strip's winding. Triangles with a repeated vertex
 * (strips use them to turn corners) are left out, as are indices not below
 * `vertexCount`.
 */
export function stripTriangles(indices, vertexCount) {
    const out = [];
    let strip = [];
    const flush = () => {
        for (let k = 0; k + 2 < strip.length; k++) {
            const [a, b, c] = k % 2 === 0 ? [strip[k], strip[k + 1], strip[k + 2]] : [strip[k + 1], strip[k], strip[k + 2]];
            if (a === b || b === c || a === c) continue;
            if ([a, b, c].some((v) => v < 0 || v >= vertexCount)) continue;
            out.push(a, b, c);
        }
        strip = [];
    };
    for (const i of indices) {
        if (i < 0) flush();
        else strip.push(i);
    }
    flush();
    return out;
}
