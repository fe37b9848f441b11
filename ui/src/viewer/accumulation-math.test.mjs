import test from 'node:test';
import assert from 'node:assert/strict';
import { jitterOffsets, blendWeight, mipBias, SAMPLE_COUNT } from './accumulation-math.mjs';

test('jitter offsets cover the 5 by 5 grid from -0.5 to 0.5, centre first, nearest first', () => {
    const o = jitterOffsets();
    assert.equal(o.length, SAMPLE_COUNT);
    assert.deepEqual(o[0], [0, 0]);
    const keys = new Set(o.map(([x, y]) => `${x},${y}`));
    assert.equal(keys.size, 25);
    for (const v of [-0.5, -0.25, 0, 0.25, 0.5]) {
        assert.ok(o.some(([x]) => x === v) && o.some(([, y]) => y === v));
    }
    const d = o.map(([x, y]) => Math.hypot(x, y));
    for (let i = 1; i < d.length; i++) assert.ok(d[i] >= d[i - 1]);
    // The four nearest neighbours come next, the corners last.
    assert.deepEqual(o.slice(1, 5).map(([x, y]) => Math.hypot(x, y)), [0.25, 0.25, 0.25, 0.25]);
    assert.deepEqual(o.slice(-4).map(([x, y]) => [Math.abs(x), Math.abs(y)]), Array(4).fill([0.5, 0.5]));
});

test('equal weights make the accumulation a plain average', () => {
    const samples = [0.2, 0.9, 0.4, 0.1, 0.7];
    let acc = 0;
    samples.forEach((s, i) => { const a = blendWeight(i); acc = acc * (1 - a) + s * a; });
    const mean = samples.reduce((a, b) => a + b) / samples.length;
    assert.ok(Math.abs(acc - mean) < 1e-12);
    assert.equal(blendWeight(0), 1);
});

test('mip bias sharpens every sample but the first', () => {
    assert.equal(mipBias(0), 0);
    assert.equal(mipBias(1), -Math.log2(5));
    assert.equal(mipBias(24), -Math.log2(5));
});
