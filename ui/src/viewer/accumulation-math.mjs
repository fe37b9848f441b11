// Sample pattern and weights of the multi-frame accumulation that gives the
// viewer its anti-aliasing: a 5 by 5 grid of sub-pixel offsets, centre first.

export const GRID = 5;
export const SAMPLE_COUNT = GRID * GRID;
/** Linear-space conversion applied before blending and undone on display. */
export const GAMMA = 2.2;

/** Offsets in pixels, ordered by distance from the centre (grid order on ties). */
export function jitterOffsets() {
    const offsets = [];
    for (let j = 0; j < GRID; j++) {
        for (let i = 0; i < GRID; i++) {
            offsets.push([i / (GRID - 1) - 0.5, j / (GRID - 1) - 0.5]);
        }
    }
    // Array.prototype.sort is stable, so equal distances keep grid order.
    return offsets.sort((a, b) => Math.hypot(a[0], a[1]) - Math.hypot(b[0], b[1]));
}

/** Blend factor of a new sample of weight w over an accumulation of total weight sum. */
export function blendWeight(sumOfWeights, w = 1) {
    return w / (sumOfWeights + w);
}

/**
 * Texture LOD bias for a sample: the first sample is sharp as it is, later
 * ones sample finer mips since the average of 25 offsets filters them.
 */
export function mipBias(sampleIndex) {
    return sampleIndex === 0 ? 0 : -Math.log2(GRID);
}
