import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import {
    bakeArgs, simplifyArgs, progressPercent, isCancellation, CANCELLED, cavityText, triangleCountText, defaultExportPath,
    dragOutPath, compressionOf, compressionPreferences, COMPRESSIONS, progressUpdate
} from './panel-logic.mjs';

const DEFAULTS = { rays: '1024', radius: '5', intensity: '1.0', cavity: '0', smooth: false, strength: '50', algorithm: 'quadric' };

describe('bake arguments', () => {
    it('sends the defaults as numbers and booleans', () => {
        assert.deepEqual(bakeArgs(DEFAULTS, { workingPath: '/m/a.obj', simplifiedPath: '' }), {
            inputPath: '/m/a.obj', aoRays: 1024, aoRadius: 0.05, aoIntensity: 1, aoMin: 0.05, cavityStrength: 0, aoSmooth: false
        });
    });

    const cases = [
        ['radius 1', { radius: '1' }, 'aoRadius', 0.01],
        ['radius 50', { radius: '50' }, 'aoRadius', 0.5],
        ['detail 100', { cavity: '100' }, 'cavityStrength', 1],
        ['detail 35', { cavity: '35' }, 'cavityStrength', 0.35],
        ['draft', { rays: '128' }, 'aoRays', 128],
        ['intensity 2.7', { intensity: '2.7' }, 'aoIntensity', 2.7],
        ['smooth', { smooth: true }, 'aoSmooth', true],
        ['ground', { ground: true }, 'aoGround', true]
    ];
    for (const [name, change, key, value] of cases) {
        it(name, () => assert.equal(bakeArgs({ ...DEFAULTS, ...change }, { workingPath: 'w' })[key], value));
    }

    it('bakes the simplified model when there is one', () => {
        assert.equal(bakeArgs(DEFAULTS, { workingPath: '/m/a.obj', simplifiedPath: '/t/simplified_3.glb' }).inputPath,
            '/t/simplified_3.glb');
    });
});

describe('simplify arguments', () => {
    const cases = [['0', 1], ['50', 0.5], ['99', 0.01]];
    for (const [strength, ratio] of cases) {
        it(`strength ${strength} → targetRatio ${ratio}`, () => {
            const args = simplifyArgs({ ...DEFAULTS, strength }, { workingPath: 'w' });
            assert.ok(Math.abs(args.targetRatio - ratio) < 1e-12, String(args.targetRatio));
        });
    }

    it('always simplifies the loaded model', () => {
        assert.deepEqual(simplifyArgs({ ...DEFAULTS, algorithm: 'meshopt' }, { workingPath: '/m/a.glb', simplifiedPath: '/t/s.glb' }),
            { inputPath: '/m/a.glb', targetRatio: 0.5, algorithm: 'meshopt' });
    });
});

describe('progress messages', () => {
    const percents = [[99.6, 95], [94.4, 94], [94.5, 95], [0, 0], [100, 95], [12.49, 12]];
    for (const [percent, shown] of percents) {
        it(`advance ${percent} shows ${shown}%`, () => {
            assert.equal(progressPercent(percent), shown);
            assert.deepEqual(progressUpdate({ type: 'advance', percent }), { width: shown, percent: `${shown}%` });
        });
    }

    it('changes only what each kind of message carries', () => {
        assert.deepEqual(progressUpdate({ type: 'log', message: 'Welding' }), { text: 'Welding' });
        assert.deepEqual(progressUpdate({ type: 'start', stage: 'AO', total: 9 }), { width: 0, percent: '0%', text: 'AO' });
        assert.deepEqual(progressUpdate({ type: 'finish' }), { width: 100, percent: '100%', text: 'Finalizing...' });
        assert.equal(progressUpdate({ type: 'other' }), null);
        assert.equal(progressUpdate(undefined), null);
    });
});

describe('cancellation test', () => {
    const cases = [
        ['AO baking failed: Cancelled', true],
        ['the job was Cancelled by the user', true],
        ['AO baking failed: cancelled', false],
        ['CANCELLED', false],
        [new Error('Cancelled'), true]
    ];
    for (const [error, cancelled] of cases) {
        it(`${String(error)} → ${cancelled}`, () => assert.equal(isCancellation(error), cancelled));
    }

    it('recognises the answer the back end gives a superseded live pass', () => {
        const header = readFileSync(new URL('../../app/commands/live_ao.hpp', import.meta.url), 'utf8');
        const answer = /kLiveCancelled = "([^"]*)"/.exec(header)?.[1];
        assert.ok(answer, 'kLiveCancelled is defined in live_ao.hpp');
        assert.ok(answer.endsWith(`: ${CANCELLED}`), answer);
        assert.ok(isCancellation(answer));
    });
});

describe('texts', () => {
    it('shows Off for no detail', () => {
        assert.equal(cavityText('0'), 'Off');
        assert.equal(cavityText('100'), '100%');
    });

    it('groups triangle counts in the given locale', () => {
        assert.equal(triangleCountText(120000, 60000, 'en-US'), '120,000 \u2192 60,000 triangles');
        assert.equal(triangleCountText(1234567, 999, 'de-DE'), '1.234.567 \u2192 999 triangles');
    });
});

describe('export names', () => {
    const cases = [
        ['/m/chair.obj', 'simplify', '/m/chair_simplified.glb'],
        ['/m/chair.fbx', 'bake', '/m/chair_ao.glb'],
        ['/m/chair.fbx', null, '/m/chair_ao.glb'],
        ['/m.v2/chair', 'bake', '/m.v2/chair'],
        ['/m/a.b.zip', 'bake', '/m/a.b_ao.glb'],
        ['', 'simplify', 'model_simplified.glb'],
        [null, 'bake', 'model_ao.glb']
    ];
    for (const [source, job, expected] of cases) {
        it(`${source} after ${job} → ${expected}`, () => assert.equal(defaultExportPath(source, job), expected));
    }

    const dragged = [
        [{}, '/t/baked_2.glb'],
        [{ aoOnly: false, compress: 'none' }, '/t/baked_2.glb'],
        [{ aoOnly: true, compress: 'none' }, '/t/baked_2_aoonly.glb'],
        [{ aoOnly: false, compress: 'meshopt' }, '/t/baked_2_meshopt.glb'],
        [{ aoOnly: true, compress: 'draco' }, '/t/baked_2_aoonly_draco.glb']
    ];
    for (const [how, expected] of dragged) {
        it(`drags ${expected} for ${JSON.stringify(how)}`, () => assert.equal(dragOutPath('/t/baked_2.glb', how), expected));
    }

    it('never names the result itself for a copy, whatever its extension', () => {
        assert.equal(dragOutPath('/t/result', { compress: 'draco' }), '/t/result_draco.glb');
    });
});

describe('the remembered compression', () => {
    const stored = [
        [{}, 'none'],
        [null, 'none'],
        [{ compressExport: false, compressDraco: true }, 'none'],
        [{ compressExport: true }, 'meshopt'],
        [{ compressExport: true, compressDraco: false }, 'meshopt'],
        [{ compressExport: true, compressDraco: true }, 'draco'],
        [{ compressExport: 'yes', compressDraco: true }, 'none']
    ];
    for (const [preferences, expected] of stored) {
        it(`${JSON.stringify(preferences)} → ${expected}`, () => assert.equal(compressionOf(preferences), expected));
    }

    it('reads back every choice it stores, as two yes-or-no values', () => {
        for (const compress of COMPRESSIONS) {
            const values = compressionPreferences(compress);
            assert.ok(Object.values(values).every((v) => typeof v === 'boolean'), JSON.stringify(values));
            assert.equal(compressionOf(values), compress);
        }
    });
});
