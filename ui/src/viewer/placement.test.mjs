import test from 'node:test';
import assert from 'node:assert/strict';
import {
    normalisationScale, groundingOffset, boundsValid, framingTarget, framingDistance,
    clipPlanes, EMPTY_SCENE_BOUNDS
} from './placement.mjs';

const close = (a, b, eps = 1e-9) => assert.ok(Math.abs(a - b) <= eps, `${a} != ${b}`);

test('size normalisation keeps models near the reference size and fits the others to 2.1', () => {
    const cases = [
        // size, resulting size
        [100, 2.1],
        [2, 2],
        [0.5, 2.1],
        [3.5, 3.5],
        [0.7, 2.1], // ratio exactly 0.2: outside the open range
        [0.71, 0.71],
        [17.4, 17.4],
        [17.5, 2.1], // ratio exactly 5
        [1e-7, 1e-7], // degenerate: left alone
        [0, 0]
    ];
    for (const [size, expected] of cases) {
        close(size * normalisationScale(size), expected, 1e-12);
    }
    assert.equal(normalisationScale(NaN), 1);
});

test('grounding centres X and Z and puts the lowest point on Y = 0', () => {
    assert.deepEqual(groundingOffset([3, 5, -2], [1, 2, 1]), [-3, -3, 2]);
    assert.deepEqual(groundingOffset([0, -4, 0], [1, 1, 1]), [-0, 5, -0]);
    // Already resting within the tolerance: Y is not touched.
    assert.deepEqual(groundingOffset([1, 1.00005, 1], [1, 1, 1]), [-1, 0, -1]);
    assert.deepEqual(groundingOffset([1, 1.0002, 1], [1, 1, 1])[1], -0.00019999999999997797);
});

test('bounds are usable only when finite and not empty', () => {
    assert.equal(boundsValid([0, 0, 0], [1, 0, 0]), true);
    assert.equal(boundsValid([0, 0, 0], [0, 0, 0]), false);
    assert.equal(boundsValid([NaN, 0, 0], [1, 1, 1]), false);
    assert.equal(boundsValid([0, 0, 0], [Infinity, 1, 1]), false);
});

test('framing the empty scene uses the default box and keeps the view direction', () => {
    const r = Math.sqrt(3);
    const t = framingTarget(EMPTY_SCENE_BOUNDS, [0, 0, -1], 40, 0.75);
    assert.deepEqual(t.focus, [0, 1, 0]);
    close(t.moveSpeed, r);
    assert.deepEqual(t.zoomRange, [0.01, 10 * r]);
    const d = r * (1 + Math.tan(37.5 * Math.PI / 180) / (Math.tan(20 * Math.PI / 180) * 0.75));
    close(t.distance, d);
    // The camera sits behind the focus, looking along -Z.
    close(t.position[0], 0); close(t.position[1], 1); close(t.position[2], d);
    // A narrower view needs more distance; a wider one is limited by its height.
    assert.ok(framingDistance(1, 40, 0.5) > framingDistance(1, 40, 1));
    assert.equal(framingDistance(1, 40, 2.2), framingDistance(1, 40, 1));
    // The bounding sphere fits inside the vertical field of view of a wide
    // viewport. Dividing by the full aspect instead would not: in the single
    // viewport (about 1000 x 490, aspect 2.04) the distance would drop to
    // 2.03 r, where only 0.74 r fits above and below the centre, and a plain
    // cube would be cut at the top and the bottom.
    for (const aspect of [1, 1.5, 2.04, 2.5]) {
        assert.ok(framingDistance(1, 40, aspect) * Math.sin(20 * Math.PI / 180) > 1);
        const divided = 1 + Math.tan(37.5 * Math.PI / 180) / (Math.tan(20 * Math.PI / 180) * aspect);
        if (aspect > 1.5) assert.ok(divided * Math.tan(20 * Math.PI / 180) < 1, `aspect ${aspect}`);
    }
});

test('clip planes enclose the scene from near and far cameras', () => {
    const cases = [
        // camera inside the bounds: near is far / 1024
        { c: [0, 0, 0], D: 4, cam: [0, 0, 1], focus: [0, 0, 0], dir: [0, 0, -1], near: 5 / 1024, far: 5 },
        // camera far away from a large scene: near hugs the front of the bounds
        { c: [0, 0, 0], D: 4, cam: [0, 0, 10], focus: [0, 0, 7], dir: [0, 0, -1], near: 6, far: 14 },
        // orbiting a small model from afar: the focus distance sets the depth range
        { c: [0, 0, 0], D: 2, cam: [0, 0, 10], focus: [0, 0, 0], dir: [0, 0, -1], near: 30 / 1024, far: 30 },
        // bounds smaller than the focus distance: the focus takes over with twice its distance
        { c: [5, 0, 0], D: 1, cam: [0, 0, 3], focus: [0, 0, 0], dir: [0, 0, -1], near: 9 / 1024, far: 9 },
        // centre behind the camera: the far plane still reaches past the bounds
        { c: [0, 0, 20], D: 100, cam: [0, 0, 10], focus: [0, 0, 0], dir: [0, 0, -1], near: 90 / 1024, far: 90 },
        // a tiny scene: near never falls below 0.001
        { c: [0, 0, 0], D: 0.5, cam: [0, 0, 0.3], focus: [0, 0, 0.1], dir: [0, 0, -1], near: 0.001, far: 0.8 }
    ];
    for (const k of cases) {
        const { near, far } = clipPlanes(k.c, k.D, k.cam, k.focus, k.dir);
        close(near, k.near); close(far, k.far);
    }
});
