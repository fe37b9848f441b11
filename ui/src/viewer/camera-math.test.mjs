import test from 'node:test';
import assert from 'node:assert/strict';
import { easeOutCubic, forwardFromAngles, anglesFromForward, zoomThroughStep, dampFactor, wheelPixels } from './camera-math.mjs';

const close = (a, b, eps = 1e-9) => assert.ok(Math.abs(a - b) <= eps, `${a} != ${b}`);

test('flights ease out cubically', () => {
    assert.equal(easeOutCubic(0), 0);
    assert.equal(easeOutCubic(1), 1);
    close(easeOutCubic(0.5), 0.875);
});

test('yaw and pitch round-trip through the view direction', () => {
    close(forwardFromAngles(0, 0)[2], -1);
    for (const [yaw, pitch] of [[0, 0], [90, 0], [-135, 30], [179, -89], [45, 60]]) {
        const a = anglesFromForward(forwardFromAngles(yaw, pitch));
        close(a.yaw, yaw, 1e-9); close(a.pitch, pitch, 1e-9);
    }
    // Looking from (2, 2, 2) at the origin.
    const f = [-1, -1, -1].map((v) => v / Math.sqrt(3));
    const a = anglesFromForward(f);
    close(a.yaw, 45); close(a.pitch, -Math.asin(1 / Math.sqrt(3)) * 180 / Math.PI);
});

test('zooming in close to the focus moves through it', () => {
    const cases = [
        // distance, move speed, wheel pixels, step
        [0.1, 2, -100, (0.3 - 0.1) * 100 * 0.002],
        [0.1, 2, 100, 0], // zooming out
        [0.3, 2, -100, 0], // not closer than 0.15 x move speed
        [0, 1, -50, 0.15 * 50 * 0.002]
    ];
    for (const [d, s, w, step] of cases) close(zoomThroughStep(d, s, w), step);
});

test('damping and wheel units', () => {
    close(dampFactor(0.97, 0), 0);
    close(dampFactor(0.97, 1 / 1000), 0.03);
    assert.equal(wheelPixels({ deltaY: 3, deltaMode: 1 }), 48);
    assert.equal(wheelPixels({ deltaY: -120, deltaMode: 0 }), -120);
});
