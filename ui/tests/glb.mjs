// Builds small GLB models in memory for the page tests, so that every
// property a test relies on (size, position, vertex colours, maps) is visible
// here.
import { deflateSync, inflateSync } from 'node:zlib';

/** A mesh part: positions, normals, optional colours, triangle indices. */
export function box(min, max, color = null) {
    const [x0, y0, z0] = min;
    const [x1, y1, z1] = max;
    const faces = [
        { n: [0, 0, 1], c: [[x0, y0, z1], [x1, y0, z1], [x1, y1, z1], [x0, y1, z1]] },
        { n: [0, 0, -1], c: [[x1, y0, z0], [x0, y0, z0], [x0, y1, z0], [x1, y1, z0]] },
        { n: [1, 0, 0], c: [[x1, y0, z1], [x1, y0, z0], [x1, y1, z0], [x1, y1, z1]] },
        { n: [-1, 0, 0], c: [[x0, y0, z0], [x0, y0, z1], [x0, y1, z1], [x0, y1, z0]] },
        { n: [0, 1, 0], c: [[x0, y1, z1], [x1, y1, z1], [x1, y1, z0], [x0, y1, z0]] },
        { n: [0, -1, 0], c: [[x0, y0, z0], [x1, y0, z0], [x1, y0, z1], [x0, y0, z1]] }
    ];
    const part = { positions: [], normals: [], colors: color ? [] : null, indices: [] };
    for (const f of faces) {
        const base = part.positions.length / 3;
        for (const p of f.c) {
            part.positions.push(...p);
            part.normals.push(...f.n);
            if (color) part.colors.push(...(typeof color === 'function' ? color(p) : color));
        }
        part.indices.push(base, base + 1, base + 2, base, base + 2, base + 3);
    }
    return part;
}

/** A flat quad facing +Z, subdivided n by n so that vertex colours can vary across it. */
export function quad(min, max, z, n = 1, color = null) {
    const part = { positions: [], normals: [], colors: color ? [] : null, indices: [] };
    for (let j = 0; j <= n; j++) {
        for (let i = 0; i <= n; i++) {
            const p = [min[0] + ((max[0] - min[0]) * i) / n, min[1] + ((max[1] - min[1]) * j) / n, z];
            part.positions.push(...p);
            part.normals.push(0, 0, 1);
            if (color) part.colors.push(...(typeof color === 'function' ? color(p) : color));
        }
    }
    for (let j = 0; j < n; j++) {
        for (let i = 0; i < n; i++) {
            const a = j * (n + 1) + i;
            part.indices.push(a, a + 1, a + n + 2, a, a + n + 2, a + n + 1);
        }
    }
    return part;
}

/** Merges parts into one primitive. */
export function merge(...parts) {
    const out = { positions: [], normals: [], colors: parts.every((p) => p.colors) ? [] : null, indices: [] };
    for (const p of parts) {
        const base = out.positions.length / 3;
        out.positions.push(...p.positions);
        out.normals.push(...p.normals);
        if (out.colors) out.colors.push(...p.colors);
        out.indices.push(...p.indices.map((i) => i + base));
    }
    return out;
}

/** A small PNG (RGBA, 8 bit) of a pixel function. */
export function png(width, height, pixel) {
    const raw = Buffer.alloc((width * 4 + 1) * height);
    for (let y = 0; y < height; y++) {
        for (let x = 0; x < width; x++) raw.set(pixel(x, y), y * (width * 4 + 1) + 1 + x * 4);
    }
    const chunk = (type, data) => {
        const len = Buffer.alloc(4);
        len.writeUInt32BE(data.length);
        const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
        const crc = Buffer.alloc(4);
        crc.writeUInt32BE(crc32(body));
        return Buffer.concat([len, body, crc]);
    };
    const ihdr = Buffer.alloc(13);
    ihdr.writeUInt32BE(width, 0);
    ihdr.writeUInt32BE(height, 4);
    ihdr[8] = 8; ihdr[9] = 6;
    return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr),
        chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

const CRC = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
});
function crc32(buf) {
    let c = 0xffffffff;
    for (const b of buf) c = CRC[(c ^ b) & 255] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
}

/** Decodes an 8-bit, non-interlaced RGB or RGBA PNG (what screenshots are) into RGBA pixels. */
export function decodePng(buf) {
    let pos = 8;
    let width = 0, height = 0, channels = 4;
    const idat = [];
    while (pos < buf.length) {
        const len = buf.readUInt32BE(pos);
        const type = buf.toString('latin1', pos + 4, pos + 8);
        const data = buf.subarray(pos + 8, pos + 8 + len);
        if (type === 'IHDR') {
            width = data.readUInt32BE(0);
            height = data.readUInt32BE(4);
            if (data[8] !== 8 || data[12] !== 0) throw new Error('unsupported PNG');
            channels = data[9] === 6 ? 4 : data[9] === 2 ? 3 : 0;
            if (!channels) throw new Error('unsupported PNG colour type');
        } else if (type === 'IDAT') {
            idat.push(data);
        } else if (type === 'IEND') {
            // A PNG inside a glTF buffer view may be followed by padding.
            break;
        }
        pos += 12 + len;
    }
    const raw = inflateSync(Buffer.concat(idat));
    const stride = width * channels;
    const out = new Uint8Array(width * height * 4);
    let prev = new Uint8Array(stride);
    for (let y = 0; y < height; y++) {
        const filter = raw[y * (stride + 1)];
        const line = Uint8Array.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
        for (let i = 0; i < stride; i++) {
            const a = i >= channels ? line[i - channels] : 0;
            const b = prev[i];
            const c = i >= channels ? prev[i - channels] : 0;
            let add = 0;
            if (filter === 1) add = a;
            else if (filter === 2) add = b;
            else if (filter === 3) add = (a + b) >> 1;
            else if (filter === 4) {
                const p = a + b - c;
                const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
                add = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            line[i] = (line[i] + add) & 255;
        }
        for (let x = 0; x < width; x++) {
            for (let k = 0; k < channels; k++) out[(y * width + x) * 4 + k] = line[x * channels + k];
            if (channels === 3) out[(y * width + x) * 4 + 3] = 255;
        }
        prev = line;
    }
    return { width, height, pixels: out, at: (x, y) => Array.from(out.subarray((y * width + x) * 4, (y * width + x) * 4 + 4)) };
}

const pad4 = (n) => (n + 3) & ~3;

/**
 * A GLB with one mesh of one primitive. `material` is a glTF material
 * object; `image` (PNG bytes) is embedded and used as its base colour map.
 * `attributes` adds accessors by attribute name, each { type,
 * componentType, normalized, byteStride, values } with the stored (integer
 * or float) values of every vertex in turn.
 */
export function glb(part, { material = {}, image = null, name = 'model', animation = null, attributes: extra = {} } = {}) {
    const count = part.positions.length / 3;
    const blocks = [];
    const views = [];
    const accessors = [];
    let offset = 0;
    const add = (bytes, target) => {
        views.push({ buffer: 0, byteOffset: offset, byteLength: bytes.byteLength, ...(target ? { target } : {}) });
        blocks.push(Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength));
        const padded = pad4(bytes.byteLength);
        if (padded > bytes.byteLength) blocks.push(Buffer.alloc(padded - bytes.byteLength));
        offset += padded;
        return views.length - 1;
    };
    // A loop, not a spread: the benchmarks' models have more coordinates than a call takes arguments.
    const min = [Infinity, Infinity, Infinity], max = [-Infinity, -Infinity, -Infinity];
    for (let i = 0; i < part.positions.length; i++) {
        min[i % 3] = Math.min(min[i % 3], part.positions[i]);
        max[i % 3] = Math.max(max[i % 3], part.positions[i]);
    }
    accessors.push({ bufferView: add(new Float32Array(part.positions), 34962), componentType: 5126, count, type: 'VEC3', min, max });
    accessors.push({ bufferView: add(new Float32Array(part.normals), 34962), componentType: 5126, count, type: 'VEC3' });
    const attributes = { POSITION: 0, NORMAL: 1 };
    if (part.colors) {
        accessors.push({ bufferView: add(new Float32Array(part.colors), 34962), componentType: 5126, count, type: 'VEC3' });
        attributes.COLOR_0 = accessors.length - 1;
    }
    for (const [attribute, a] of Object.entries(extra)) {
        const Type = ARRAYS[a.componentType];
        const width = COMPONENTS[a.type];
        const stride = a.byteStride ?? width * Type.BYTES_PER_ELEMENT;
        const bytes = new Uint8Array(stride * count);
        for (let v = 0; v < count; v++) {
            const element = new Type(a.values.slice(v * width, (v + 1) * width));
            bytes.set(new Uint8Array(element.buffer), v * stride);
        }
        const view = add(bytes, 34962);
        if (a.byteStride) views[view].byteStride = a.byteStride;
        accessors.push({ bufferView: view, componentType: a.componentType, count, type: a.type, ...(a.normalized ? { normalized: true } : {}) });
        attributes[attribute] = accessors.length - 1;
    }
    if (image) {
        // Planar texture coordinates over the X/Y extent.
        const uv = [];
        for (let i = 0; i < count; i++) {
            uv.push((part.positions[i * 3] - min[0]) / (max[0] - min[0] || 1), 1 - (part.positions[i * 3 + 1] - min[1]) / (max[1] - min[1] || 1));
        }
        accessors.push({ bufferView: add(new Float32Array(uv), 34962), componentType: 5126, count, type: 'VEC2' });
        attributes.TEXCOORD_0 = accessors.length - 1;
    }
    accessors.push({ bufferView: add(new Uint32Array(part.indices), 34963), componentType: 5125, count: part.indices.length, type: 'SCALAR' });
    const json = {
        asset: { version: '2.0', generator: 'page tests' },
        scene: 0,
        scenes: [{ nodes: [0] }],
        nodes: [{ mesh: 0, name }],
        meshes: [{ primitives: [{ attributes, indices: accessors.length - 1, material: 0 }] }],
        materials: [{ name: 'surface', pbrMetallicRoughness: { metallicFactor: 0, roughnessFactor: 0.8 }, ...material }],
        accessors,
        bufferViews: views,
        buffers: [{ byteLength: 0 }]
    };
    if (image) {
        const view = add(new Uint8Array(image));
        json.images = [{ bufferView: view, mimeType: 'image/png' }];
        json.textures = [{ source: 0 }];
        json.materials[0].pbrMetallicRoughness.baseColorTexture = { index: 0 };
    }
    if (animation) {
        // Translation of the mesh node over time, linear keys.
        const times = new Float32Array(animation.times);
        accessors.push({ bufferView: add(times), componentType: 5126, count: times.length, type: 'SCALAR',
            min: [Math.min(...times)], max: [Math.max(...times)] });
        accessors.push({ bufferView: add(new Float32Array(animation.translations.flat())), componentType: 5126, count: times.length, type: 'VEC3' });
        json.animations = [{
            name: animation.name ?? 'move',
            samplers: [{ input: accessors.length - 2, output: accessors.length - 1, interpolation: 'LINEAR' }],
            channels: [{ sampler: 0, target: { node: 0, path: 'translation' } }]
        }];
    }
    const bin = Buffer.concat(blocks);
    json.buffers[0].byteLength = bin.length;
    let text = Buffer.from(JSON.stringify(json));
    text = Buffer.concat([text, Buffer.alloc(pad4(text.length) - text.length, 0x20)]);
    const header = Buffer.alloc(12);
    header.writeUInt32LE(0x46546c67, 0);
    header.writeUInt32LE(2, 4);
    header.writeUInt32LE(12 + 8 + text.length + 8 + bin.length, 8);
    const chunkHeader = (len, type) => {
        const h = Buffer.alloc(8);
        h.writeUInt32LE(len, 0);
        h.writeUInt32LE(type, 4);
        return h;
    };
    return Buffer.concat([header, chunkHeader(text.length, 0x4e4f534a), text, chunkHeader(bin.length, 0x004e4942), bin]);
}

const COMPONENTS = { SCALAR: 1, VEC2: 2, VEC3: 3, VEC4: 4, MAT4: 16 };
const ARRAYS = { 5120: Int8Array, 5121: Uint8Array, 5122: Int16Array, 5123: Uint16Array, 5125: Uint32Array, 5126: Float32Array };
const NORMALISE = { 5120: 127, 5121: 255, 5122: 32767, 5123: 65535 };

/**
 * The JSON of a GLB (bytes, or a list of byte values as the fake shell
 * records them) and readers of its accessors (as lists of elements, each a
 * list of numbers) and of its embedded images.
 */
export function readGlb(data) {
    const bytes = Buffer.from(Uint8Array.from(data));
    if (bytes.readUInt32LE(0) !== 0x46546c67) throw new Error('not a GLB');
    const jsonLength = bytes.readUInt32LE(12);
    const json = JSON.parse(bytes.toString('utf8', 20, 20 + jsonLength));
    const binAt = 20 + jsonLength;
    const bin = binAt + 8 <= bytes.length ? bytes.subarray(binAt + 8, binAt + 8 + bytes.readUInt32LE(binAt)) : Buffer.alloc(0);
    const viewBytes = (index) => {
        const view = json.bufferViews[index];
        return bin.subarray(view.byteOffset ?? 0, (view.byteOffset ?? 0) + view.byteLength);
    };
    const accessor = (index) => {
        const a = json.accessors[index];
        const Type = ARRAYS[a.componentType];
        const size = COMPONENTS[a.type];
        const view = viewBytes(a.bufferView);
        const stride = json.bufferViews[a.bufferView].byteStride ?? size * Type.BYTES_PER_ELEMENT;
        const out = [];
        for (let i = 0; i < a.count; i++) {
            const at = view.byteOffset + (a.byteOffset ?? 0) + i * stride;
            const element = new Type(view.buffer.slice(at, at + size * Type.BYTES_PER_ELEMENT));
            out.push(Array.from(element, (v) => (a.normalized ? Math.max(v / NORMALISE[a.componentType], -1) : v)));
        }
        return out;
    };
    const image = (index) => viewBytes(json.images[index].bufferView);
    return { json, accessor, image };
}
