import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
    mapChoices, mapArgs, unavailableChoices, storedMapChoices, isPacked, DEFAULT_MAPS, AO_TARGETS, EXTRA_MAP_CHOICES, CHANNELS
} from './vertex-maps.mjs';

const maps = (target, thickness = 'off', curvature = 'off') => ({ target, thickness, curvature });

describe('the arguments of the map choices', () => {
    const cases = [
        // the choices, 16-bit, what bake_ao is sent
        [DEFAULT_MAPS, false, {}],
        [{}, undefined, {}],
        [maps('color'), true, { aoPrecision: 16 }],
        ...['red', 'green', 'blue', 'alpha', 'attribute'].map((t) => [maps(t), false, { aoTarget: t }]),
        [maps('attribute'), true, { aoTarget: 'attribute', aoPrecision: 16 }],
        [maps('red', 'green'), false, { aoPack: 'r=ao,g=thickness' }],
        [maps('alpha', 'blue', 'red'), false, { aoPack: 'r=curvature,b=thickness,a=ao' }],
        [maps('none', 'off', 'green'), false, { aoPack: 'g=curvature' }],
        [maps('green', 'alpha', 'blue'), true, { aoPack: 'g=ao,b=curvature,a=thickness', aoPrecision: 16 }],
        // AO in the colours or an attribute beside a map takes the first free channel
        [maps('color', 'red'), false, { aoPack: 'r=thickness,g=ao' }],
        [maps('attribute', 'off', 'red'), false, { aoPack: 'r=curvature,g=ao' }],
        // a choice of nothing for AO outside a pack is the default
        [maps('none'), false, {}],
        // what is not a choice is the default, and only true is 16 bits
        [maps('purple', 'rgb', 'yes'), 'true', {}]
    ];
    for (const [choices, sixteenBit, args] of cases) {
        it(`${JSON.stringify(choices)}${sixteenBit ? ' 16-bit' : ''} → ${JSON.stringify(args)}`, () => {
            assert.deepEqual(mapArgs(choices, sixteenBit), args);
        });
    }

    it('never sends a pack with a target, and names each channel once', () => {
        for (const target of AO_TARGETS) {
            for (const thickness of EXTRA_MAP_CHOICES) {
                for (const curvature of EXTRA_MAP_CHOICES) {
                    const args = mapArgs(maps(target, thickness, curvature));
                    assert.ok(!('aoPack' in args && 'aoTarget' in args), JSON.stringify(args));
                    const channels = (args.aoPack ?? '').split(',').filter(Boolean).map((part) => part.split('=')[0]);
                    assert.equal(new Set(channels).size, channels.length, args.aoPack);
                }
            }
        }
    });
});

describe('the map choices made whole', () => {
    const cases = [
        // what the shell kept or the panel holds, what the panel then shows
        [{ target: 'blue', thickness: 'blue', curvature: 'green' }, maps('blue', 'off', 'green')],
        [{ target: 'color', thickness: 'green', curvature: 'green' }, maps('red', 'green')],
        [{ target: 'color', thickness: 'red', curvature: 'green' }, maps('blue', 'red', 'green')],
        [{ target: 'none', thickness: 'red' }, maps('none', 'red')],
        [{ target: 'none' }, DEFAULT_MAPS],
        [{ target: 'red' }, maps('red')],
        [{ target: 7, thickness: null }, DEFAULT_MAPS],
        [undefined, DEFAULT_MAPS]
    ];
    for (const [choices, shown] of cases) {
        it(`${JSON.stringify(choices)} → ${JSON.stringify(shown)}`, () => assert.deepEqual(mapChoices(choices), shown));
    }

    it('reads the choices a start finds in the preferences', () => {
        assert.deepEqual(storedMapChoices({ aoTarget: 'green', thicknessChannel: 'red', curvatureChannel: 'alpha' }),
            maps('green', 'red', 'alpha'));
        assert.deepEqual(storedMapChoices({ smoothNormals: true }), DEFAULT_MAPS);
        assert.deepEqual(storedMapChoices(null), DEFAULT_MAPS);
    });
});

describe('the options a choice does not offer', () => {
    const cases = [
        // the choices, the options each of the three does not offer
        [DEFAULT_MAPS, { target: ['none'], thickness: [], curvature: [] }],
        [maps('attribute'), { target: ['none'], thickness: [], curvature: [] }],
        [maps('green'), { target: ['none'], thickness: ['green'], curvature: ['green'] }],
        [maps('red', 'blue'), { target: ['blue', 'color', 'attribute'], thickness: ['red'], curvature: ['red', 'blue'] }],
        [maps('none', 'alpha', 'green'), { target: ['alpha', 'green', 'color', 'attribute'], thickness: ['green'], curvature: ['alpha'] }]
    ];
    for (const [choices, unavailable] of cases) {
        it(`${JSON.stringify(choices)}`, () => assert.deepEqual(unavailableChoices(choices), unavailable));
    }

    it('leaves every choice it makes whole among the options offered', () => {
        for (const target of AO_TARGETS) {
            for (const thickness of EXTRA_MAP_CHOICES) {
                for (const curvature of EXTRA_MAP_CHOICES) {
                    const whole = mapChoices(maps(target, thickness, curvature));
                    const unavailable = unavailableChoices(whole);
                    for (const key of ['target', 'thickness', 'curvature']) {
                        assert.ok(!unavailable[key].includes(whole[key]), `${JSON.stringify(whole)}: ${key}`);
                    }
                    assert.equal(isPacked(whole), whole.thickness !== 'off' || whole.curvature !== 'off');
                    assert.ok(!isPacked(whole) || CHANNELS.includes(whole.target) || whole.target === 'none');
                }
            }
        }
    });
});
