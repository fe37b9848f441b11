// Placement and framing arithmetic of the viewer, free of the engine so that
// it can be checked in Node. Vectors are plain [x, y, z] arrays.

/** Size a cleared scene measures every model against. */
export const REFERENCE_SIZE = 3.5;
/** Models whose size ratio to the reference lies strictly inside this range keep their scale. */
export const KEEP_RATIO_MIN = 0.2;
export const KEEP_RATIO_MAX = 5;
/** A model scaled to fit ends at this fraction of the reference size. */
export const FIT_FRACTION = 0.6;
/** Below this size a model is degenerate and left as it is. */
export const MIN_MODEL_SIZE = 1e-6;
/** A lowest point this close to the ground counts as grounded. */
export const GROUND_EPSILON = 1e-4;
/** Bounds used while nothing is loaded. */
export const EMPTY_SCENE_BOUNDS = Object.freeze({ center: [0, 1, 0], halfExtents: [1, 1, 1] });

const DEG = Math.PI / 180;

export function length(v) {
    return Math.hypot(v[0], v[1], v[2]);
}

/**
 * Uniform scale that normalises a model of the given size (diagonal of its
 * bounds), or 1 when it keeps its size.
 */
export function normalisationScale(size, referenceSize = REFERENCE_SIZE) {
    if (!(size >= MIN_MODEL_SIZE)) return 1;
    const ratio = size / referenceSize;
    if (ratio > KEEP_RATIO_MIN && ratio < KEEP_RATIO_MAX) return 1;
    return (FIT_FRACTION * referenceSize) / size;
}

/**
 * Translation that puts the centre of the bounds on X = 0, Z = 0 and the
 * lowest point on Y = 0 (Y untouched when it already rests on the ground).
 */
export function groundingOffset(center, halfExtents) {
    const lowest = center[1] - halfExtents[1];
    return [-center[0], Math.abs(lowest) <= GROUND_EPSILON ? 0 : -lowest, -center[2]];
}

/** True when a box can be used for placement: finite and not empty. */
export function boundsValid(center, halfExtents) {
    const all = [...center, ...halfExtents];
    return all.every(Number.isFinite) && halfExtents.some((h) => h > 0);
}

/**
 * Camera distance that frames a scene of bounding radius r at the given
 * vertical fov and aspect. The narrower of the two fields of view decides:
 * fitting only the width would cut the top and bottom off tall models in a
 * wide viewport.
 */
export function framingDistance(r, fovDeg, aspect) {
    return r * (1 + Math.tan(37.5 * DEG) / (Math.tan((fovDeg * DEG) / 2) * Math.min(aspect, 1)));
}

/**
 * Framing target for scene bounds: the focus point, the camera position on
 * the given view direction (unit vector the camera looks along), and the
 * controller's move speed and zoom range for a scene of that size.
 */
export function framingTarget(bounds, direction, fovDeg, aspect) {
    const r = length(bounds.halfExtents);
    const d = framingDistance(r, fovDeg, aspect);
    const focus = [...bounds.center];
    const position = [0, 1, 2].map((i) => focus[i] - d * direction[i]);
    return { focus, position, distance: d, moveSpeed: r, zoomRange: [0.01, 10 * r] };
}

/**
 * Near and far clip planes around the scene: bounds centre c and diameter D,
 * camera position, the controller's focus point and the unit view direction.
 */
export function clipPlanes(center, diameter, cameraPosition, focus, viewDirection) {
    let c = center;
    let D = diameter;
    const toFocus = [0, 1, 2].map((i) => focus[i] - cameraPosition[i]);
    const focusDistance = length(toFocus);
    if (D < focusDistance) {
        c = focus;
        D = Math.max(D, 2 * focusDistance);
    }
    const l = [0, 1, 2].reduce((s, i) => s + (c[i] - cameraPosition[i]) * viewDirection[i], 0);
    const far = l + D;
    const near = Math.max(0.001, l < D ? far / 1024 : l - D);
    return { near, far };
}
