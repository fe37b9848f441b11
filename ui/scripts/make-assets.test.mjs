import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { makeHdr, makeIcon, HDR_PATH, ICON_PATH } from './make-assets.mjs';

/** Independent reader of new-style run-length encoded Radiance files. */
function readHdr(buf) {
    const headerEnd = buf.indexOf('\n\n') + 2;
    const header = buf.toString('latin1', 0, headerEnd);
    const lineEnd = buf.indexOf('\n', headerEnd);
    const [, h, , w] = buf.toString('latin1', headerEnd, lineEnd).split(' ');
    const width = Number(w), height = Number(h);
    let pos = lineEnd + 1;
    const rows = [];
    for (let y = 0; y < height; y++) {
        assert.deepEqual([...buf.subarray(pos, pos + 4)], [2, 2, width >> 8, width & 255], `scanline ${y} header`);
        pos += 4;
        const channels = [];
        for (let c = 0; c < 4; c++) {
            const ch = [];
            while (ch.length < width) {
                const n = buf[pos++];
                if (n > 128) ch.push(...Array(n - 128).fill(buf[pos++]));
                else {
                    assert.ok(n > 0, 'zero-length literal');
                    ch.push(...buf.subarray(pos, pos + n));
                    pos += n;
                }
            }
            assert.equal(ch.length, width, `scanline ${y} channel ${c} overruns`);
            channels.push(ch);
        }
        rows.push(channels[0].map((_, x) => {
            const e = channels[3][x];
            const f = e ? 2 ** (e - 136) : 0;
            return [channels[0][x] * f, channels[1][x] * f, channels[2][x] * f];
        }));
    }
    assert.equal(pos, buf.length, 'trailing bytes');
    return { header, width, height, rows };
}

test('the committed assets are what the generator makes', () => {
    assert.ok(makeHdr().equals(readFileSync(HDR_PATH)), 'static/skybox/glass_hall_2k.hdr is stale: run node ui/scripts/make-assets.mjs');
    assert.ok(makeIcon().equals(readFileSync(ICON_PATH)), 'app-icon.png is stale');
});

test('the environment is a 2:1 RLE Radiance image with a high dynamic range, lit from above', () => {
    const img = readHdr(readFileSync(HDR_PATH));
    assert.match(img.header, /^#\?RADIANCE\n/);
    assert.match(img.header, /FORMAT=32-bit_rle_rgbe\n/);
    assert.equal(img.width, 2048);
    assert.equal(img.height, 1024);
    const lum = (p) => 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
    const rowMean = (y) => img.rows[y].reduce((s, p) => s + lum(p), 0) / img.width;
    let max = 0, min = Infinity;
    for (const row of img.rows) {
        for (const p of row) {
            max = Math.max(max, lum(p));
            min = Math.min(min, lum(p));
        }
    }
    assert.ok(max > 3, 'no light brighter than white');
    assert.ok(min > 0, 'black pixels');
    // Upper hemisphere brighter than the floor.
    assert.ok(rowMean(200) > 2 * rowMean(900));
});
