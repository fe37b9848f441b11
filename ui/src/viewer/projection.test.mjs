import test from 'node:test';
import assert from 'node:assert/strict';
import { applyProjectionRule, drawingBufferSize } from './projection.mjs';

const close = (a, b, eps = 1e-9) => assert.ok(Math.abs(a - b) <= eps, `${a} != ${b}`);

test('drawing buffer follows displayed size, pixel ratio and pixel scale, rounded down', () => {
    assert.deepEqual(drawingBufferSize(640, 480, 1, 1), { width: 640, height: 480 });
    assert.deepEqual(drawingBufferSize(641, 479, 1.5, 0.9), { width: 865, height: 646 });
    assert.deepEqual(drawingBufferSize(100, 100, 2, 0.5), { width: 100, height: 100 });
});

test('the first measurement sets the reference aspect and the base fov', () => {
    const r = applyProjectionRule({ refAspect: 0, baseFov: 0 }, 1.6, 40);
    assert.equal(r.refAspect, 1.6);
    assert.equal(r.baseFov, 40);
    close(r.fov, 40);
    // Later changes of the setting do not move the base until it is measured again.
    close(applyProjectionRule(r, 1.6, 60).fov, 40);
});

test('the horizontal fov at the reference aspect is kept, with the vertical capped at 1.2 times the base', () => {
    const state = { refAspect: 2, baseFov: 40 };
    const cases = [
        [2, 40],
        [4, 2 * Math.atan(Math.tan(20 * Math.PI / 180) / 2) * 180 / Math.PI], // wider: smaller vertical fov
        [1.8, 2 * Math.atan(Math.tan(20 * Math.PI / 180) * 2 / 1.8) * 180 / Math.PI],
        [1, 48] // half as wide: would be 72 degrees, capped
    ];
    for (const [aspect, fov] of cases) close(applyProjectionRule(state, aspect, 40).fov, fov);
});
