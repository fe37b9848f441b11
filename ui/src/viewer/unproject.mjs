// Turns a depth read back by the picker into a world point.

/** Column-major 4x4 matrix times [x, y, z, w]. */
export function transformVec4(m, v) {
    const out = [0, 0, 0, 0];
    for (let r = 0; r < 4; r++) {
        out[r] = m[r] * v[0] + m[4 + r] * v[1] + m[8 + r] * v[2] + m[12 + r] * v[3];
    }
    return out;
}

/**
 * World point under canvas pixel (x, y) of a target width by height, for the
 * stored depth (0..1, window space). `inverseProjection` and `cameraWorld` are
 * column-major 4x4 arrays. Returns null when the depth is not finite (the
 * picker's clear value), which means nothing was drawn there.
 */
export function unprojectDepth(x, y, width, height, depth, inverseProjection, cameraWorld) {
    if (!Number.isFinite(depth)) return null;
    const ndc = [(x / width) * 2 - 1, (1 - y / height) * 2 - 1, depth * 2 - 1, 1];
    const view = transformVec4(inverseProjection, ndc);
    const p = [view[0] / view[3], view[1] / view[3], view[2] / view[3], 1];
    const world = transformVec4(cameraWorld, p);
    return [world[0], world[1], world[2]];
}
