import test from 'node:test';
import assert from 'node:assert/strict';
import { unprojectDepth } from './unproject.mjs';

// Column-major perspective matrix as WebGL uses it, and its inverse.
function perspective(fovDeg, aspect, near, far) {
    const f = 1 / Math.tan((fovDeg * Math.PI) / 360);
    const m = new Array(16).fill(0);
    m[0] = f / aspect; m[5] = f; m[10] = (far + near) / (near - far); m[11] = -1; m[14] = (2 * far * near) / (near - far);
    return m;
}
function invertPerspective(m) {
    const inv = new Array(16).fill(0);
    inv[0] = 1 / m[0]; inv[5] = 1 / m[5]; inv[11] = 1 / m[14]; inv[14] = -1; inv[15] = m[10] / m[14];
    return inv;
}
function project(m, p) {
    const c = [0, 1, 2, 3].map((r) => m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r]);
    return c.map((v) => v / c[3]);
}
const translation = (x, y, z) => [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1];

test('a picked depth maps back to the world point that was drawn there', () => {
    const width = 200, height = 100;
    const proj = perspective(40, width / height, 0.1, 100);
    const inv = invertPerspective(proj);
    const cameraWorld = translation(1, 2, 10); // camera at (1, 2, 10) looking along -Z
    const points = [[1, 2, 0], [2.5, 1, -3], [0, 3, 5]];
    for (const world of points) {
        const viewPoint = [world[0] - 1, world[1] - 2, world[2] - 10];
        const ndc = project(proj, viewPoint);
        const x = ((ndc[0] + 1) / 2) * width;
        const y = (1 - (ndc[1] + 1) / 2) * height; // canvas rows grow downwards
        const depth = (ndc[2] + 1) / 2;
        const got = unprojectDepth(x, y, width, height, depth, inv, cameraWorld);
        got.forEach((v, i) => assert.ok(Math.abs(v - world[i]) < 1e-6, `${got} != ${world}`));
    }
});

test('the clear value of the depth target means no hit', () => {
    // All bits set: the float the cleared target reads as.
    const depth = new DataView(new Uint8Array([255, 255, 255, 255]).buffer).getFloat32(0);
    assert.ok(Number.isNaN(depth));
    assert.equal(unprojectDepth(1, 1, 2, 2, depth, new Array(16).fill(0), new Array(16).fill(0)), null);
});
