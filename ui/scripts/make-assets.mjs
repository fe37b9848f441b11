// Generates the page's built-in image assets, which are committed:
//   static/skybox/glass_hall_2k.hdr  equirectangular studio environment (Radiance RGBE, RLE)
//   app-icon.png                     the application icon shown in the empty state
// Run from anywhere: node ui/scripts/make-assets.mjs
import { writeFileSync, mkdirSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const uiDir = join(dirname(fileURLToPath(import.meta.url)), '..');

const smoothstep = (a, b, x) => {
    const t = Math.min(1, Math.max(0, (x - a) / (b - a)));
    return t * t * (3 - 2 * t);
};
const mix = (a, b, t) => a.map((v, i) => v + (b[i] - v) * t);

// ---- environment --------------------------------------------------------

const WIDTH = 2048;
const HEIGHT = 1024;

/** A soft rectangular light: azimuth/elevation centre and half sizes in degrees. */
const lights = [
    { az: 40, el: 35, w: 22, h: 14, soft: 6, color: [4.2, 4.1, 4.0] }, // key
    { az: 205, el: 22, w: 26, h: 12, soft: 8, color: [1.1, 1.1, 1.15] }, // fill
    { az: 120, el: 80, w: 30, h: 8, soft: 6, color: [2, 2, 2] } // overhead strip
];

function angleDiff(a, b) {
    let d = (a - b) % 360;
    if (d > 180) d -= 360;
    if (d < -180) d += 360;
    return d;
}

/** Linear radiance seen along azimuth and elevation (degrees). */
function radiance(az, el) {
    // Hall: a bright roof, a neutral horizon, a darker floor.
    const up = Math.sin((el * Math.PI) / 180);
    let c = up >= 0
        ? mix([0.34, 0.34, 0.335], [0.5, 0.5, 0.51], smoothstep(0, 0.9, up))
        : mix([0.16, 0.16, 0.155], [0.07, 0.07, 0.07], smoothstep(0, 0.5, -up));
    // Glass walls: tall window bays around the horizon, separated by mullions.
    const bay = ((az % 30) + 30) % 30;
    const pane = smoothstep(2, 4, bay) * (1 - smoothstep(26, 28, bay));
    const band = smoothstep(-4, 2, el) * (1 - smoothstep(38, 48, el));
    c = c.map((v, i) => v + pane * band * [0.55, 0.56, 0.58][i]);
    for (const l of lights) {
        const dx = Math.abs(angleDiff(az, l.az)) * Math.cos((el * Math.PI) / 180);
        const dy = Math.abs(el - l.el);
        const k = (1 - smoothstep(l.w - l.soft, l.w, dx)) * (1 - smoothstep(l.h - l.soft, l.h, dy));
        if (k > 0) c = c.map((v, i) => v + k * l.color[i]);
    }
    return c;
}

function rgbe([r, g, b]) {
    const v = Math.max(r, g, b);
    if (v < 1e-32) return [0, 0, 0, 0];
    const e = Math.ceil(Math.log2(v + 1e-300));
    let exp = e;
    let scale = 256 / 2 ** exp;
    // v * scale must land in [128, 256).
    if (v * scale >= 256) { exp += 1; scale /= 2; }
    if (v * scale < 128) { exp -= 1; scale *= 2; }
    return [Math.floor(r * scale), Math.floor(g * scale), Math.floor(b * scale), exp + 128];
}

/** Run-length encodes one channel of a scanline the way Radiance readers expect. */
function encodeChannel(bytes, out) {
    let i = 0;
    const n = bytes.length;
    while (i < n) {
        let run = 1;
        while (i + run < n && run < 127 && bytes[i + run] === bytes[i]) run++;
        if (run >= 4) {
            out.push(128 + run, bytes[i]);
            i += run;
            continue;
        }
        // Literal stretch up to the next run of four or more.
        let j = i;
        while (j < n && j - i < 128) {
            let r = 1;
            while (j + r < n && r < 4 && bytes[j + r] === bytes[j]) r++;
            if (r >= 4) break;
            j++;
        }
        out.push(j - i);
        for (let k = i; k < j; k++) out.push(bytes[k]);
        i = j;
    }
}

export function makeHdr() {
    const header = `#?RADIANCE\n# Quelt AO Baker studio environment\nFORMAT=32-bit_rle_rgbe\n\n-Y ${HEIGHT} +X ${WIDTH}\n`;
    const chunks = [Buffer.from(header, 'latin1')];
    const channels = [0, 1, 2, 3].map(() => new Uint8Array(WIDTH));
    for (let y = 0; y < HEIGHT; y++) {
        const el = 90 - ((y + 0.5) / HEIGHT) * 180;
        for (let x = 0; x < WIDTH; x++) {
            const az = ((x + 0.5) / WIDTH) * 360 - 180;
            const p = rgbe(radiance(az, el));
            for (let c = 0; c < 4; c++) channels[c][x] = p[c];
        }
        const out = [2, 2, WIDTH >> 8, WIDTH & 255];
        for (const ch of channels) encodeChannel(ch, out);
        chunks.push(Buffer.from(out));
    }
    return Buffer.concat(chunks);
}

// ---- icon -----------------------------------------------------------------

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
});
function crc32(buf) {
    let c = 0xffffffff;
    for (const b of buf) c = CRC_TABLE[(c ^ b) & 255] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
}
function pngChunk(type, data) {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([len, body, crc]);
}

/** A grey sphere on a dark rounded tile, darkened where it meets its ground: the look of baked AO. */
export function makeIcon(size = 96) {
    const raw = Buffer.alloc((size * 4 + 1) * size);
    for (let y = 0; y < size; y++) {
        raw[y * (size * 4 + 1)] = 0;
        for (let x = 0; x < size; x++) {
            const u = (x + 0.5) / size * 2 - 1;
            const v = (y + 0.5) / size * 2 - 1;
            const corner = Math.max(0, Math.abs(u) - 0.7) ** 2 + Math.max(0, Math.abs(v) - 0.7) ** 2;
            const inside = 1 - smoothstep(0.08, 0.1, Math.sqrt(corner));
            let c = [40, 44, 52];
            const sx = u / 0.55;
            const sy = (v + 0.1) / 0.55;
            const r2 = sx * sx + sy * sy;
            if (r2 < 1) {
                const nz = Math.sqrt(1 - r2);
                const lambert = Math.max(0, -0.4 * sx - 0.5 * sy + 0.77 * nz);
                const ao = 0.35 + 0.65 * smoothstep(-1, 0.4, -sy);
                const g = Math.min(255, 60 + 190 * lambert * ao);
                c = [g, g, g * 1.02];
            } else {
                const shadow = Math.exp(-(((v - 0.5) / 0.08) ** 2) - ((u / 0.6) ** 2) * 2);
                c = c.map((k) => k * (1 - 0.6 * shadow * (v > 0.3 ? 1 : 0)));
            }
            const o = y * (size * 4 + 1) + 1 + x * 4;
            raw[o] = Math.round(c[0]);
            raw[o + 1] = Math.round(c[1]);
            raw[o + 2] = Math.min(255, Math.round(c[2]));
            raw[o + 3] = Math.round(255 * inside);
        }
    }
    const ihdr = Buffer.alloc(13);
    ihdr.writeUInt32BE(size, 0);
    ihdr.writeUInt32BE(size, 4);
    ihdr[8] = 8; ihdr[9] = 6; ihdr[10] = 0; ihdr[11] = 0; ihdr[12] = 0;
    return Buffer.concat([
        Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
        pngChunk('IHDR', ihdr),
        pngChunk('IDAT', deflateSync(raw, { level: 9 })),
        pngChunk('IEND', Buffer.alloc(0))
    ]);
}

export const HDR_PATH = join(uiDir, 'static/skybox/glass_hall_2k.hdr');
export const ICON_PATH = join(uiDir, 'app-icon.png');

if (process.argv[1] === fileURLToPath(import.meta.url)) {
    mkdirSync(dirname(HDR_PATH), { recursive: true });
    writeFileSync(HDR_PATH, makeHdr());
    writeFileSync(ICON_PATH, makeIcon());
    console.log(`wrote ${HDR_PATH} and ${ICON_PATH}`);
}
