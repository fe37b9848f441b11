import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import {
    bakeArgs, simplifyArgs, progressPercent, isCancellation, CANCELLED, cavityText, triangleCountText, defaultExportPath,
    dragOutPath, compressionOf, compressionPreferences, COMPRESSIONS, progressUpdate, maxErrorOf, MAX_AO_ERROR, AO_MODELS,
    aoModelOf, aoModelPreference
} from './panel-logic.mjs';

// What the panel reads with every box off and the page's starting values.
const DEFAULTS = {
    rays: '1024', radius: '5', intensity: '1.0', cavity: '0', smooth: false, ground: false, placeNodes: false, seamless: false,
    areaSamples: false, maxError: '0', model: 'falloff', aoTarget: 'color', thickness: 'off', curvature: 'off', sixteenBit: false,
    strength: '50', algorithm: 'quadric'
};
// The arguments of those values: what bake_ao has always been sent.
const DEFAULT_ARGS = {
    inputPath: '/m/a.obj', aoRays: 1024, aoRadius: 0.05, aoIntensity: 1, aoMin: 0.05, cavityStrength: 0, aoSmooth: false
};

describe('bake arguments', () => {
    it('sends the defaults as numbers and booleans', () => {
        assert.deepEqual(bakeArgs(DEFAULTS, { workingPath: '/m/a.obj', simplifiedPath: '' }), DEFAULT_ARGS);
    });

    // Off, or at its default, an option sends nothing: a bake is the call it always was.
    const options = [
        // the change, the key it adds and its value (undefined: nothing added)
        [{ ground: true }, 'aoGround', true],
        [{ placeNodes: true }, 'aoPlaceNodes', true],
        [{ seamless: true }, 'aoSeamless', true],
        [{ areaSamples: true }, 'aoAreaSamples', true],
        [{ maxError: '1.5' }, 'aoMaxError', 1.5],
        [{ maxError: '64' }, 'aoMaxError', 64],
        [{ maxError: '100' }, 'aoMaxError', MAX_AO_ERROR],
        [{ maxError: '' }, 'aoMaxError', undefined],
        [{ maxError: '-2' }, 'aoMaxError', undefined],
        [{ maxError: 'abc' }, 'aoMaxError', undefined],
        [{ maxError: undefined }, 'aoMaxError', undefined],
        [{ model: 'classic' }, 'aoModel', 'classic'],
        [{ model: 'falloff' }, 'aoModel', undefined],
        [{ model: 'other' }, 'aoModel', undefined],
        [{ model: undefined }, 'aoModel', undefined],
        [{ aoTarget: 'alpha' }, 'aoTarget', 'alpha'],
        [{ aoTarget: 'attribute' }, 'aoTarget', 'attribute'],
        [{ aoTarget: undefined, thickness: undefined, curvature: undefined }, 'aoTarget', undefined],
        [{ thickness: 'green' }, 'aoPack', 'r=ao,g=thickness'],
        [{ aoTarget: 'blue', curvature: 'red' }, 'aoPack', 'r=curvature,b=ao'],
        [{ sixteenBit: true }, 'aoPrecision', 16],
        [{ sixteenBit: undefined }, 'aoPrecision', undefined]
    ];
    for (const [change, key, value] of options) {
        it(`${JSON.stringify(change)} → ${key} ${value}`, () => {
            const expected = value === undefined ? DEFAULT_ARGS : { ...DEFAULT_ARGS, [key]: value };
            assert.deepEqual(bakeArgs({ ...DEFAULTS, ...change }, { workingPath: '/m/a.obj' }), expected);
        });
    }

    it('sends every option together, each with its own key', () => {
        const all = {
            ground: true, placeNodes: true, seamless: true, areaSamples: true, maxError: '2', model: 'classic', aoTarget: 'red',
            thickness: 'green', curvature: 'alpha', sixteenBit: true
        };
        assert.deepEqual(bakeArgs({ ...DEFAULTS, ...all }, { workingPath: '/m/a.obj' }), {
            ...DEFAULT_ARGS, aoGround: true, aoPlaceNodes: true, aoSeamless: true, aoAreaSamples: true, aoMaxError: 2, aoModel: 'classic',
            aoPack: 'r=ao,g=thickness,a=curvature', aoPrecision: 16
        });
    });

    const cases = [
        ['radius 1', { radius: '1' }, 'aoRadius', 0.01],
        ['radius 50', { radius: '50' }, 'aoRadius', 0.5],
        ['detail 100', { cavity: '100' }, 'cavityStrength', 1],
        ['detail 35', { cavity: '35' }, 'cavityStrength', 0.35],
        ['draft', { rays: '128' }, 'aoRays', 128],
        ['intensity 2.7', { intensity: '2.7' }, 'aoIntensity', 2.7],
        ['smooth', { smooth: true }, 'aoSmooth', true]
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

describe('the remembered max error and AO model', () => {
    const stored = [
        // what the shell gave, the max error and the model shown
        [{}, 0, 'falloff'],
        [null, 0, 'falloff'],
        [{ maxError: 2.5, classicModel: true }, 2.5, 'classic'],
        [{ maxError: MAX_AO_ERROR + 1, classicModel: false }, MAX_AO_ERROR, 'falloff'],
        [{ maxError: -1, classicModel: 'yes' }, 0, 'falloff']
    ];
    for (const [preferences, maxError, model] of stored) {
        it(`${JSON.stringify(preferences)} → ${maxError}, ${model}`, () => {
            assert.equal(maxErrorOf(preferences?.maxError), maxError);
            assert.equal(aoModelOf(preferences), model);
        });
    }

    it('reads back every model it stores, as a yes-or-no value', () => {
        for (const model of AO_MODELS) {
            const kept = aoModelPreference(model);
            assert.equal(typeof kept, 'boolean');
            assert.equal(aoModelOf({ classicModel: kept }), model);
        }
    });
});
