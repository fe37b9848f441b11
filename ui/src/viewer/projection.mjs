// Projection rule of the viewer: the horizontal field of view measured at a
// reference aspect ratio is kept when the canvas changes shape, so that a
// viewport that becomes narrower does not crop the model.

const DEG = Math.PI / 180;
/** The vertical field of view never grows beyond this factor of the base. */
export const MAX_FOV_FACTOR = 1.2;

/** Drawing-buffer size for a canvas of the given displayed size. */
export function drawingBufferSize(clientWidth, clientHeight, devicePixelRatio, pixelScale) {
    return {
        width: Math.floor(clientWidth * devicePixelRatio * pixelScale),
        height: Math.floor(clientHeight * devicePixelRatio * pixelScale)
    };
}

/**
 * Applies the rule for a canvas of the given aspect ratio. `state` holds the
 * reference aspect and base fov (0 until measured); `fovSetting` is the
 * configured vertical fov. Returns the new state and the vertical fov to use.
 */
export function applyProjectionRule(state, aspect, fovSetting) {
    let { refAspect, baseFov } = state;
    if (refAspect === 0) {
        refAspect = aspect;
        baseFov = fovSetting;
    }
    const horizontal = 2 * Math.atan(Math.tan((baseFov * DEG) / 2) * refAspect);
    const vertical = (2 * Math.atan(Math.tan(horizontal / 2) / aspect)) / DEG;
    return { refAspect, baseFov, fov: Math.min(vertical, MAX_FOV_FACTOR * baseFov) };
}
