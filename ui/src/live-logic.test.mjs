import { test } from 'node:test';
import assert from 'node:assert/strict';
import { livePassRays, decodeColours } from './live-logic.mjs';

test('a series climbs from a coarse pass to the chosen quality', () => {
    const cases = [
        [1024, 35000, [16, 64, 256, 1024]],
        [2048, 35000, [16, 64, 256, 1024, 2048]],
        [128, 35000, [16, 64, 128]],
        [1024, 200000, [8, 32, 128, 512, 1024]],
        [1024, 2000000, [4, 16, 64, 256, 1024]],
        [16, 10, [16]],
        [8, 10, [8]],
    ];
    for (const [quality, vertices, expected] of cases) {
        assert.deepEqual(livePassRays(quality, vertices), expected, `${quality} rays, ${vertices} vertices`);
    }
});

test('colours arrive as RGBA bytes', () => {
    assert.deepEqual([...decodeColours(Buffer.from([255, 128, 0, 255, 1, 2, 3, 4]).toString('base64'))],
        [255, 128, 0, 255, 1, 2, 3, 4]);
    assert.equal(decodeColours('').length, 0);
});
