// Adaptive resolution: trades sharpness for frame rate by lowering the render
// scale while the frame rate stays low, and raising it again, more slowly,
// while it stays high.

export const LOW_FPS = 40;
export const HIGH_FPS = 55;
export const LOW_COUNT = 3;
export const HIGH_COUNT = 5;
export const MIN_SCALE = 0.5;
export const MAX_SCALE = 1;
export const STEP_DOWN = 0.1;
export const STEP_UP = 0.05;
export const INTERVAL_MS = 1000;

const round2 = (v) => Math.round(v * 100) / 100;

export class AdaptiveResolution {
    lowCount = 0;
    highCount = 0;
    lastCheck = -Infinity;

    /**
     * Called every frame with the time in milliseconds, the measured frames
     * per second and the current pixel scale. Returns the new pixel scale
     * when it should change, otherwise null.
     */
    update(nowMs, fps, scale) {
        if (nowMs - this.lastCheck < INTERVAL_MS) return null;
        this.lastCheck = nowMs;
        if (!fps) return null;
        if (fps < LOW_FPS) {
            this.highCount = 0;
            this.lowCount++;
            if (this.lowCount >= LOW_COUNT && scale > MIN_SCALE) {
                this.lowCount = 0;
                return Math.max(MIN_SCALE, round2(scale - STEP_DOWN));
            }
        } else if (fps > HIGH_FPS) {
            this.lowCount = 0;
            this.highCount++;
            if (this.highCount >= HIGH_COUNT && scale < MAX_SCALE) {
                this.highCount = 0;
                return Math.min(MAX_SCALE, round2(scale + STEP_UP));
            }
        } else {
            this.lowCount = 0;
            this.highCount = 0;
        }
        return null;
    }
}
