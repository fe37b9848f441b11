// Live AO in Chromium with a stand-in shell: which passes a change asks for,
// that only the newest series reaches the result viewport, intensity from the
// kept occlusion, the last pass as the result (its file, when it holds other
// maps than the passes show), and Live ending itself for a model too large
// for it.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { openPage, setControl as setPageControl, CHROMIUM } from './page.mjs';
import { glb, box } from './glb.mjs';
import { installFakeShell, fakeShellOf } from './fake-shell.mjs';

const files = {
    'chair.glb': glb(box([0, 0, 0], [1, 2, 1])),
    'baked_3.glb': glb(box([0, 0, 0], [1, 2, 1], () => [0.5, 0.5, 0.5])),
    // A pack of maps as the last pass of a series writes it: other colours than the passes'.
    'baked_4.glb': glb(box([0, 0, 0], [1, 2, 1]), {
        attributes: { COLOR_0: { type: 'VEC4', componentType: 5123, normalized: true, values: new Array(24).fill([13107, 0, 0, 65535]).flat() } }
    })
};

// Skipped only outside CI: a CI run without the browser must fail, not pass quietly.
const skip = existsSync(CHROMIUM) || process.env.CI ? false : `${CHROMIUM} is missing (Debian package chromium)`;

describe('Live AO in Chromium', { skip, timeout: 300000 }, () => {
    let page, close, errors, blocked, vertices;

    before(async () => {
        ({ page, close, errors, blocked } = await openPage(files, { init: { fn: installFakeShell }, locale: 'en-US' }));
        await page.waitForFunction(() => window.aoBaker.ready);
        await page.evaluate(async () => {
            document.getElementById('controls-panel').classList.add('visible');
            await window.aoBaker.viewports.mainViewer.loadFiles([{ url: '/fixtures/chair.glb', filename: 'chair.glb' }], true);
            Object.assign(window.aoBaker.pageState, {
                sourcePath: '/m/chair.glb', workingPath: '/m/chair.glb', workingUrl: '/fixtures/chair.glb'
            });
        });
        vertices = await page.evaluate(() => window.aoBaker.viewports.mainViewer._renders[0].meshInstances[0].mesh.vertexBuffer.numVertices);
    });

    after(async () => {
        await close?.();
        assert.deepEqual(blocked, [], 'the page tried to reach the network');
        assert.deepEqual(errors.filter((e) => !/GL Driver Message/.test(e)), []);
    });

    const { calls, pending, answer } = fakeShellOf(() => page);
    const setControl = (id, value) => setPageControl(page, id, value);
    const text = (id) => page.evaluate((i) => document.getElementById(i).textContent, id);
    const waitFor = (fn, arg) => page.waitForFunction(fn, arg, { timeout: 30000, polling: 20 });
    const waitCalls = async (count) => {
        await waitFor((n) => window.__aoBakerShell.calls.length >= n, count);
        return calls();
    };
    // A pass's answer: every vertex of the chair at one grey.
    const colours = (generation, grey, extra = {}) => ({
        generation, vertices, seconds: 0.01, ...extra,
        primitives: [{ mesh: 0, primitive: 0, colors: Buffer.from(new Array(vertices).fill([grey, grey, grey, 255]).flat()).toString('base64') }]
    });
    // The grey the result viewport's first vertex shows.
    const shownGrey = () => page.evaluate(() => {
        const mi = window.aoBaker.viewports.resultViewer?._renders[0]?.meshInstances[0];
        const buffer = mi?.mesh.vertexBuffer;
        const e = buffer?.format.elements.find((el) => el.name === 'COLOR');
        return e ? new Uint8Array(buffer.lock())[e.offset] : null;
    });
    // Whether the result viewport refines its picture (anti-aliasing frames) after a change.
    const refines = () => page.evaluate(() => !window.aoBaker.viewports.resultViewer.accumulator.held);
    const pass = (generation, rays, extra = {}) => ({
        name: 'live_ao_pass',
        args: {
            inputPath: '/m/chair.glb', aoRays: rays, aoRadius: 0.05, aoIntensity: 1, aoMin: 0.05, cavityStrength: 0,
            aoSmooth: false, generation, ...extra
        }
    });

    it('is off at first: a setting changes nothing', async () => {
        assert.equal(await page.evaluate(() => document.getElementById('ao-live').checked), false);
        await setControl('ao-rays', '128');
        await setControl('ao-radius', '7');
        await new Promise((r) => setTimeout(r, 300));
        assert.deepEqual(await calls(), []);
        await setControl('ao-radius', '5');
    });

    it('shows only the newest series, coarse to fine, and takes its last pass as the result', async () => {
        await setControl('ao-live', true);
        assert.deepEqual(await waitCalls(1), [pass(1, 16)]);
        // A slider moves while the first pass runs: a second series starts.
        await new Promise((r) => setTimeout(r, 150));
        await setControl('ao-radius', '20');
        assert.deepEqual(await waitCalls(1), [pass(2, 16, { aoRadius: 0.2 })]);

        await answer('live_ao_pass', false, 'AO baking failed: Cancelled');  // the first, stopped by the back end
        await answer('live_ao_pass', true, colours(2, 100));
        await waitFor(() => document.getElementById('label-result').textContent === 'Live AO');
        await waitFor(() => {
            const mi = window.aoBaker.viewports.resultViewer?._renders[0]?.meshInstances[0];
            return mi?.mesh.vertexBuffer.format.elements.some((e) => e.name === 'COLOR');
        });
        assert.equal(await shownGrey(), 100);
        assert.equal(await text('label-result'), 'Live AO');
        assert.equal(await refines(), false, 'passes are drawn once while more follow');

        assert.deepEqual(await waitCalls(1), [pass(2, 64, { aoRadius: 0.2 })]);
        await answer('live_ao_pass', true, colours(2, 110));
        assert.deepEqual(await waitCalls(1), [pass(2, 128, { aoRadius: 0.2, final: true })]);
        await answer('live_ao_pass', true, colours(2, 120, { path: '/tmp/quelt-ao-baker/baked_1.glb' }));
        await waitFor(() => document.getElementById('label-result').textContent === 'Baked AO');
        assert.equal(await shownGrey(), 120);
        assert.equal(await refines(), true, 'the last pass is refined');
        const state = await page.evaluate(() => ({ ...window.aoBaker.pageState }));
        assert.equal(state.resultPath, '/tmp/quelt-ao-baker/baked_1.glb');
        assert.equal(state.lastJob, 'bake');
        assert.equal(await page.evaluate(() => document.getElementById('btn-export').classList.contains('hidden')), false);
    });

    it('applies intensity to the kept occlusion and writes the file on release', async () => {
        await setControl('ao-intensity', '2');
        assert.deepEqual(await waitCalls(2), [
            { name: 'live_ao_colours', args: { generation: 2, aoIntensity: 2, aoMin: 0.05 } },
            { name: 'live_ao_colours', args: { generation: 2, aoIntensity: 2, aoMin: 0.05, write: true } }
        ]);
        await answer('live_ao_colours', true, colours(2, 60));
        await answer('live_ao_colours', true, colours(2, 60, { path: '/tmp/quelt-ao-baker/baked_2.glb' }));
        await waitFor(() => window.aoBaker.pageState.resultPath.endsWith('baked_2.glb'));
        assert.equal(await shownGrey(), 60);
        await setControl('ao-intensity', '1');
        await waitCalls(2);
        await answer('live_ao_colours', false, 'AO baking failed: Cancelled');
        await answer('live_ao_colours', false, 'AO baking failed: Cancelled');
    });

    it('turns itself off when a coarse pass is too slow for this machine', async () => {
        await new Promise((r) => setTimeout(r, 150));
        await setControl('ao-radius', '30');
        assert.deepEqual(await waitCalls(1), [pass(3, 16, { aoRadius: 0.3 })]);
        await answer('live_ao_pass', true, colours(3, 90, { seconds: 0.4 }));
        // One slow pass is measured again before Live ends.
        assert.deepEqual(await waitCalls(1), [pass(3, 16, { aoRadius: 0.3 })]);
        assert.equal(await page.evaluate(() => document.getElementById('ao-live').checked), true);
        await answer('live_ao_pass', true, colours(3, 90, { seconds: 0.4 }));
        await waitFor(() => !document.getElementById('ao-live').checked);
        assert.match(await page.evaluate(() => document.querySelector('.viewer-toast')?.textContent ?? ''),
            /^Live AO is off for this model: a coarse pass takes 0\.40 s here$/);
        await new Promise((r) => setTimeout(r, 300));
        assert.deepEqual(await calls(), []);
        assert.deepEqual(await pending(), []);
    });

    it('stops for a bake: a late pass is not shown over its result', async () => {
        await setControl('ao-live', true);
        assert.deepEqual(await waitCalls(1), [pass(5, 16, { aoRadius: 0.3 })]);
        await page.evaluate(() => document.getElementById('btn-bake').click());
        // The bake stops the pass in the back end itself.
        assert.deepEqual((await waitCalls(1)).map((c) => c.name), ['bake_ao']);
        await answer('live_ao_pass', true, colours(5, 10));
        await answer('bake_ao', true, '/tmp/quelt-ao-baker/baked_3.glb');
        await waitFor(() => document.getElementById('progress-text').textContent === 'Done!');
        assert.notEqual(await shownGrey(), 10);
        await setControl('ao-live', false);
    });

    it('switched off while a pass runs, stops it in the back end', async () => {
        await setControl('ao-live', true);
        assert.deepEqual(await waitCalls(1), [pass(8, 16, { aoRadius: 0.3 })]);
        await setControl('ao-live', false);
        assert.deepEqual(await waitCalls(1), [{ name: 'cancel_bake', args: null }]);
        assert.equal(await refines(), true);
        await answer('live_ao_pass', false, 'AO baking failed: Cancelled');
    });

    it('bakes every pass the ways that are on, a change of one starting a new series', async () => {
        const ways = [
            ['ao-place-nodes', true, { aoPlaceNodes: true }],
            ['ao-seamless', true, { aoSeamless: true }],
            ['ao-area-samples', true, { aoAreaSamples: true }],
            ['ao-max-error', '4', { aoMaxError: 4 }],
            ['ao-model', 'classic', { aoModel: 'classic' }]
        ];
        let on = { aoRadius: 0.3 };
        await setControl('ao-live', true);
        let [call] = await waitCalls(1);
        for (const [id, value, args] of ways) {
            await new Promise((r) => setTimeout(r, 150));
            await setControl(id, value);
            on = { ...on, ...args };
            const [next] = await waitCalls(1);
            assert.deepEqual(next, pass(call.args.generation + 1, 16, on), id);
            await answer('live_ao_pass', false, 'AO baking failed: Cancelled');
            call = next;
        }
        const { generation } = call.args;
        await answer('live_ao_pass', true, colours(generation, 100));
        assert.deepEqual(await waitCalls(1), [pass(generation, 64, on)]);
        await answer('live_ao_pass', true, colours(generation, 110));
        assert.deepEqual(await waitCalls(1), [pass(generation, 128, { ...on, final: true })]);
        await answer('live_ao_pass', true, colours(generation, 120, { path: '/tmp/quelt-ao-baker/baked_3.glb' }));
        await waitFor(() => document.getElementById('label-result').textContent === 'Baked AO');
        await setControl('ao-live', false);
    });

    it('bakes every pass with the maps chosen, and shows the file of the last pass as it was written', async () => {
        // Which model the result viewport holds, and whether "Show" may be used on it.
        const result = () => page.evaluate(() => ({
            model: window.aoBaker.viewports.resultViewer.entities.map((e) => e.name).join(),
            show: document.getElementById('show-channel-group').classList.contains('hidden') ? 'hidden'
                : document.getElementById('show-channel').disabled ? 'held' : 'offered'
        }));
        const maps = [
            // the control, its value, and the map arguments every pass then has
            ['ao-target', 'alpha', { aoTarget: 'alpha' }],
            ['ao-sixteen-bit', true, { aoTarget: 'alpha', aoPrecision: 16 }],
            ['ao-curvature', 'red', { aoPack: 'r=curvature,a=ao', aoPrecision: 16 }]
        ];
        await setControl('ao-live', true);
        let [call] = await waitCalls(1);
        const ways = call.args;
        for (const [id, value, args] of maps) {
            await new Promise((r) => setTimeout(r, 150));
            await setControl(id, value);
            const [next] = await waitCalls(1);
            assert.deepEqual(next, { name: 'live_ao_pass', args: { ...ways, generation: call.args.generation + 1, ...args } }, id);
            await answer('live_ao_pass', false, 'AO baking failed: Cancelled');
            call = next;
        }
        const { generation } = call.args;
        await answer('live_ao_pass', true, colours(generation, 100));
        await waitCalls(1);
        await answer('live_ao_pass', true, colours(generation, 110));
        assert.equal((await waitCalls(1))[0].args.final, true);
        assert.deepEqual(await result(), { model: 'live', show: 'held' }, 'the passes show the preview on the model');
        await answer('live_ao_pass', true, colours(generation, 120, { path: '/tmp/quelt-ao-baker/baked_4.glb' }));
        // The pack is not what the passes showed: the file is loaded in their place.
        await waitFor(() => window.aoBaker.viewports.resultViewer.entities[0]?.name === 'baked' &&
            !document.getElementById('show-channel').disabled);
        assert.deepEqual(await result(), { model: 'baked', show: 'offered' });
        assert.equal(await page.evaluate(() => window.aoBaker.pageState.resultPath), '/tmp/quelt-ao-baker/baked_4.glb');
        await setControl('show-channel', 'red');
        assert.equal(await shownGrey(), 51);

        // The next series shows its passes on the model again.
        await new Promise((r) => setTimeout(r, 150));
        await setControl('ao-curvature', 'off');
        assert.deepEqual(await waitCalls(1), [{
            name: 'live_ao_pass', args: { ...ways, generation: generation + 1, aoTarget: 'alpha', aoPrecision: 16 }
        }]);
        await answer('live_ao_pass', true, colours(generation + 1, 90));
        await waitFor(() => window.aoBaker.viewports.resultViewer.entities[0]?.name === 'live');
        await waitFor(() => document.getElementById('show-channel').disabled);
        assert.equal(await shownGrey(), 90, 'the pass, not a grey of the file');
        await waitCalls(1);
        await setControl('ao-live', false);
        assert.deepEqual(await waitCalls(1), [{ name: 'cancel_bake', args: null }]);
        await answer('live_ao_pass', false, 'AO baking failed: Cancelled');
        for (const [id, value] of [['ao-target', 'color'], ['ao-sixteen-bit', false]]) await setControl(id, value);
        assert.deepEqual(await calls(), []);
    });
});
