// Arithmetic of the camera controller, free of the engine.

const DEG = Math.PI / 180;

/** Cubic ease-out used by camera flights. */
export const easeOutCubic = (t) => 1 - Math.pow(1 - t, 3);

/** Fraction of the way to the target that damping covers in dt seconds. */
export const dampFactor = (damping, dt) => 1 - Math.pow(damping, dt * 1000);

/** Unit vector the camera looks along for yaw and pitch in degrees. */
export function forwardFromAngles(yaw, pitch) {
    const cp = Math.cos(pitch * DEG);
    return [-cp * Math.sin(yaw * DEG), Math.sin(pitch * DEG), -cp * Math.cos(yaw * DEG)];
}

/** Yaw and pitch in degrees of a unit view direction. */
export function anglesFromForward(f) {
    const pitch = Math.asin(Math.max(-1, Math.min(1, f[1]))) / DEG;
    const yaw = Math.atan2(-f[0], -f[2]) / DEG;
    return { yaw, pitch };
}

/**
 * Forward step that lets the wheel zoom through the focus point: when the
 * camera is closer to the focus than a fraction of the move speed, zooming in
 * moves focus and camera forward together. `wheelAmount` is the wheel delta in
 * pixels (negative zooms in). Returns 0 when the ordinary zoom applies.
 */
export const ZOOM_THROUGH_FRACTION = 0.15;
export function zoomThroughStep(distance, moveSpeed, wheelAmount) {
    const threshold = ZOOM_THROUGH_FRACTION * moveSpeed;
    if (wheelAmount >= 0 || distance >= threshold) return 0;
    return (threshold - distance) * -wheelAmount * 0.002;
}

/** Pixels a wheel event scrolls, whatever unit the browser reports it in. */
export function wheelPixels(event) {
    const unit = event.deltaMode === 1 ? 16 : event.deltaMode === 2 ? 800 : 1;
    return event.deltaY * unit;
}
