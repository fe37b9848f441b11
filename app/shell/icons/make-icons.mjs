// Draws the application icons, which are committed: a rounded tile with a
// sphere that darkens where it meets its floor, the look of a baked
// ambient-occlusion render. Writes the PNG sizes the window embeds, the
// freedesktop (hicolor) sizes the Linux package installs, a Windows .ico and
// an Apple .icns of the same drawing.
// Run from anywhere: node app/shell/icons/make-icons.mjs
import { mkdirSync, writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

const clamp = (x) => Math.min(1, Math.max(0, x));
const smoothstep = (a, b, x) => {
    const t = clamp((x - a) / (b - a));
    return t * t * (3 - 2 * t);
};

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
});
function crc32(bytes) {
    let c = 0xffffffff;
    for (const b of bytes) c = CRC_TABLE[(c ^ b) & 255] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, 'ascii');
    data.copy(out, 8);
    out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
}
function png(size, rgba) {
    const header = Buffer.alloc(13);
    header.writeUInt32BE(size, 0);
    header.writeUInt32BE(size, 4);
    header.set([8, 6, 0, 0, 0], 8);  // 8-bit RGBA
    const rows = Buffer.alloc(size * (size * 4 + 1));
    for (let y = 0; y < size; y++) {
        rows[y * (size * 4 + 1)] = 0;
        rgba.copy(rows, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
    }
    return Buffer.concat([
        Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
        chunk('IHDR', header), chunk('IDAT', deflateSync(rows)), chunk('IEND', Buffer.alloc(0))
    ]);
}

// Colour at a point of the unit tile (0..1 both ways, y down), 4x supersampled.
function shade(u, v) {
    const r = 0.2;  // corner radius
    const dx = Math.max(Math.abs(u - 0.5) - (0.5 - r), 0);
    const dy = Math.max(Math.abs(v - 0.5) - (0.5 - r), 0);
    if (Math.hypot(dx, dy) > r) return [0, 0, 0, 0];
    const floorY = 0.74;
    const cx = 0.5, cy = 0.47, radius = 0.25;
    const sx = (u - cx) / radius, sy = (v - cy) / radius;
    const inside = sx * sx + sy * sy;
    const background = [0.13, 0.14, 0.16];
    if (inside <= 1) {
        const sz = Math.sqrt(1 - inside);
        const light = clamp(-0.45 * sx - 0.55 * sy + 0.7 * sz);
        // Occlusion grows towards the contact with the floor.
        const ao = 0.35 + 0.65 * smoothstep(0.95, -0.2, sy);
        const k = (0.25 + 0.75 * light) * ao;
        return [0.36 * k + 0.02, 0.61 * k + 0.03, 0.84 * k + 0.05, 1];
    }
    if (v > floorY) {
        const d = Math.hypot((u - cx) * 1.1, (v - floorY) * 3);
        const ao = 0.25 + 0.75 * smoothstep(0.05, 0.45, d);
        const g = 0.34 * ao;
        return [g, g + 0.01, g + 0.03, 1];
    }
    return [...background, 1];
}

function draw(size) {
    const rgba = Buffer.alloc(size * size * 4);
    const s = 4;
    for (let y = 0; y < size; y++) {
        for (let x = 0; x < size; x++) {
            const sum = [0, 0, 0, 0];
            for (let j = 0; j < s; j++) {
                for (let i = 0; i < s; i++) {
                    const c = shade((x + (i + 0.5) / s) / size, (y + (j + 0.5) / s) / size);
                    for (let k = 0; k < 3; k++) sum[k] += c[k] * c[3];
                    sum[3] += c[3];
                }
            }
            const a = sum[3] / (s * s);
            const at = (y * size + x) * 4;
            for (let k = 0; k < 3; k++) rgba[at + k] = Math.round(255 * clamp(sum[3] ? sum[k] / sum[3] : 0));
            rgba[at + 3] = Math.round(255 * a);
        }
    }
    return png(size, rgba);
}

// Windows icon: a directory of PNG images (16 to 256 pixels).
function ico(images) {
    const header = Buffer.alloc(6);
    header.writeUInt16LE(1, 2);
    header.writeUInt16LE(images.length, 4);
    let offset = 6 + 16 * images.length;
    const entries = images.map(({ size, data }) => {
        const e = Buffer.alloc(16);
        e[0] = size % 256;  // 0 stands for 256
        e[1] = size % 256;
        e.writeUInt16LE(1, 4);   // colour planes
        e.writeUInt16LE(32, 6);  // bits per pixel
        e.writeUInt32LE(data.length, 8);
        e.writeUInt32LE(offset, 12);
        offset += data.length;
        return e;
    });
    return Buffer.concat([header, ...entries, ...images.map((i) => i.data)]);
}

// Apple icon: typed PNG elements after an 8-byte header.
function icns(images) {
    const elements = images.map(({ type, data }) => {
        const head = Buffer.alloc(8);
        head.write(type, 0, 'ascii');
        head.writeUInt32BE(8 + data.length, 4);
        return Buffer.concat([head, data]);
    });
    const head = Buffer.alloc(8);
    head.write('icns', 0, 'ascii');
    head.writeUInt32BE(8 + elements.reduce((n, e) => n + e.length, 0), 4);
    return Buffer.concat([head, ...elements]);
}

// Every fixed size of the hicolor theme from 16 to 512 pixels.
const HICOLOR_SIZES = [16, 22, 24, 32, 48, 64, 96, 128, 192, 256, 512];
const drawn = new Map(HICOLOR_SIZES.map((size) => [size, draw(size)]));
mkdirSync(join(here, 'hicolor'), { recursive: true });
for (const size of HICOLOR_SIZES) writeFileSync(join(here, 'hicolor', `${size}x${size}.png`), drawn.get(size));
for (const [name, size] of [['32x32.png', 32], ['128x128.png', 128], ['128x128@2x.png', 256]]) {
    writeFileSync(join(here, name), drawn.get(size));
}
writeFileSync(join(here, 'icon.ico'), ico([16, 32, 48, 64, 128, 256].map((size) => ({ size, data: drawn.get(size) }))));
writeFileSync(join(here, 'icon.icns'), icns([
    ['icp4', 16], ['icp5', 32], ['icp6', 64], ['ic07', 128], ['ic08', 256], ['ic09', 512]
].map(([type, size]) => ({ type, data: drawn.get(size) }))));
