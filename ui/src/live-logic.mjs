// Live AO without the page: which passes a series runs, and how often a
// moving slider may start one.

/** A slider being dragged starts a new series at most this often. */
export const LIVE_INTERVAL_MS = 100;

/** A coarse pass slower than this on the machine at hand ends Live for the model. */
export const LIVE_FIRST_PASS_LIMIT_S = 0.25;

/**
 * Rays per vertex of each pass of a series, coarse to the chosen quality:
 * 16 for the first (fewer for large models, so that it still comes quickly),
 * four times as many for each next, the chosen quality for the last.
 */
export function livePassRays(quality, vertices) {
    const chosen = Math.max(1, Math.floor(Number(quality)) || 1);
    const first = Math.min(chosen, vertices > 400000 ? 4 : vertices > 100000 ? 8 : 16);
    const rays = [first];
    while (rays[rays.length - 1] * 4 < chosen) rays.push(rays[rays.length - 1] * 4);
    if (rays[rays.length - 1] !== chosen) rays.push(chosen);
    return rays;
}

/** The text of the toast that ends Live for a model too large for it. */
export function liveTooSlowText(seconds) {
    return `Live AO is off for this model: a coarse pass takes ${seconds.toFixed(2)} s here`;
}

/** The RGBA bytes of a primitive's vertices, from the Base64 the back end sends. */
export function decodeColours(base64) {
    const text = atob(base64);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes;
}
