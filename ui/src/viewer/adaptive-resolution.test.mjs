import test from 'node:test';
import assert from 'node:assert/strict';
import { AdaptiveResolution } from './adaptive-resolution.mjs';

// Runs the controller for a number of seconds at a steady frame rate, one
// update per frame, and returns the scale after each second.
function simulate(fps, seconds, startScale = 1, ar = new AdaptiveResolution()) {
    let scale = startScale;
    const perSecond = [];
    const frames = Math.max(1, fps);
    for (let s = 0; s < seconds; s++) {
        for (let f = 0; f < frames; f++) {
            const next = ar.update(1000 + s * 1000 + (f * 1000) / frames, fps, scale);
            if (next !== null) scale = next;
        }
        perSecond.push(scale);
    }
    return perSecond;
}

test('at 30 frames per second the scale falls by 0.1 every 3 s and stops at 0.5', () => {
    const s = simulate(30, 20);
    assert.deepEqual(s.slice(0, 6), [1, 1, 0.9, 0.9, 0.9, 0.8]);
    assert.equal(Math.min(...s), 0.5);
    assert.equal(s.at(-1), 0.5);
});

test('at 60 frames per second the scale climbs by 0.05 every 5 s up to 1', () => {
    const s = simulate(60, 30, 0.5);
    assert.deepEqual(s.slice(0, 10), [0.5, 0.5, 0.5, 0.5, 0.55, 0.55, 0.55, 0.55, 0.55, 0.6]);
    assert.equal(simulate(60, 30, 0.9).at(-1), 1);
    assert.ok(simulate(60, 30, 0.9).every((v) => v <= 1));
});

test('a frame rate between the thresholds, or unknown, resets the counts', () => {
    const ar = new AdaptiveResolution();
    assert.equal(ar.update(1000, 30, 1), null);
    assert.equal(ar.update(2000, 30, 1), null);
    assert.equal(ar.update(3000, 50, 1), null); // in the band: counts reset
    assert.equal(ar.update(4000, 30, 1), null);
    assert.equal(ar.update(5000, 30, 1), null);
    assert.equal(ar.update(6000, 30, 1), 0.9);
    // fps 0 is skipped without touching the counts.
    const b = new AdaptiveResolution();
    b.update(1000, 30, 1); b.update(2000, 30, 1); b.update(3000, 0, 1);
    assert.equal(b.update(4000, 30, 1), 0.9);
    // Readings closer than a second apart are ignored.
    const c = new AdaptiveResolution();
    c.update(1000, 30, 1); c.update(1500, 30, 1); c.update(1999, 30, 1);
    assert.equal(c.lowCount, 1);
});
