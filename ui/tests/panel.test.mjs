// The controls panel in Chromium with a stand-in desktop shell that records
// every command and answers when the test says so: argument objects, button
// and progress states, results in the second viewport (and their channels
// and maps as grey), and failures.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { openPage, setControl as setPageControl, settle, CHROMIUM } from './page.mjs';
import { glb, box, decodePng } from './glb.mjs';
import { installFakeShell, fakeShellOf } from './fake-shell.mjs';

// One RGBA colour on every vertex of the chair, as bytes or as 16-bit values.
const CHAIR_VERTICES = 24;
const RGBA = [0.2, 0.4, 0.6, 0.8];
const everyVertex = (values) => Array.from({ length: CHAIR_VERTICES }, () => values).flat();
const colours = (componentType, scale) => ({
    type: 'VEC4', componentType, normalized: true, values: everyVertex(RGBA.map((c) => Math.round(c * scale)))
});

const files = {
    'chair.glb': glb(box([0, 0, 0], [1, 2, 1])),
    'baked_2.glb': glb(box([0, 0, 0], [1, 2, 1], () => [0.5, 0.5, 0.5])),
    'simplified_3.glb': glb(box([0, 0, 0], [1, 2, 1])),
    'baked_4.glb': glb(box([0, 0, 0], [1, 2, 1], () => [0.4, 0.4, 0.4])),
    // AO in an attribute of its own, one byte 4 bytes apart, beside byte colours.
    'baked_5.glb': glb(box([0, 0, 0], [1, 2, 1]), {
        attributes: {
            COLOR_0: colours(5121, 255),
            _OCCLUSION: { type: 'SCALAR', componentType: 5121, normalized: true, byteStride: 4, values: everyVertex([77]) }
        }
    }),
    // The same colours in 16 bits.
    'baked_6.glb': glb(box([0, 0, 0], [1, 2, 1]), { attributes: { COLOR_0: colours(5123, 65535) } })
};

// Skipped only outside CI: a CI run without the browser must fail, not pass quietly.
const skip = existsSync(CHROMIUM) || process.env.CI ? false : `${CHROMIUM} is missing (Debian package chromium)`;

describe('controls panel in Chromium', { skip, timeout: 300000 }, () => {
    let page, close, errors, blocked;

    before(async () => {
        // A shell that kept Draco as the export's compression, and some ways of baking, from an earlier start.
        const preferences = {
            compressExport: true, compressDraco: true, placeNodes: true, maxError: 2.5, classicModel: true,
            // Maps kept where two share a channel, as a hand-edited file may have them.
            aoTarget: 'blue', thicknessChannel: 'blue', curvatureChannel: 'green', sixteenBit: true
        };
        ({ page, close, errors, blocked } = await openPage(files, {
            init: { fn: installFakeShell, arg: { preferences } }, locale: 'en-US'
        }));
        // What a finished drop leaves behind: a model in the main viewport and its paths.
        await page.evaluate(async () => {
            document.getElementById('controls-panel').classList.add('visible');
            await window.aoBaker.viewports.mainViewer.loadFiles([{ url: '/fixtures/chair.glb', filename: 'chair.glb' }], true);
        });
    });

    after(async () => {
        await close?.();
        assert.deepEqual(blocked, [], 'the page tried to reach the network');
        assert.deepEqual(errors.filter((e) => !/GL Driver Message/.test(e)), []);
    });

    const shell = fakeShellOf(() => page);
    const { calls, messages, answer } = shell;
    const emit = (payload) => shell.emit('ao-progress', payload);
    const click = (id) => page.evaluate((i) => document.getElementById(i).click(), id);
    const setControl = (id, value) => setPageControl(page, id, value);
    const state = () => page.evaluate(() => ({ ...window.aoBaker.pageState }));
    const hidden = (id) => page.evaluate((i) => {
        const el = document.getElementById(i);
        return el.classList.contains('hidden') || getComputedStyle(el).display === 'none';
    }, id);
    const row = () => page.evaluate(() => ({
        visible: document.getElementById('progress-row').classList.contains('visible'),
        width: document.getElementById('progress-bar-fill').style.width,
        percent: document.getElementById('progress-percent').textContent,
        text: document.getElementById('progress-text').textContent
    }));
    const button = (id) => page.evaluate((i) => {
        const el = document.getElementById(i);
        return { text: el.textContent, disabled: el.disabled, hidden: el.classList.contains('hidden') };
    }, id);
    const waitStatus = (text) => page.waitForFunction((t) => document.getElementById('progress-text').textContent === t, text,
        { timeout: 60000, polling: 50 });
    const text = (id) => page.evaluate((i) => document.getElementById(i).textContent, id);

    it('has no studio link when the shell gives no address', async () => {
        await page.waitForFunction(() => window.aoBaker.ready);
        assert.equal(await page.evaluate(() => document.getElementById('studio-link').classList.contains('hidden')), true);
        assert.equal(await page.evaluate(() => document.getElementById('studio-link').getAttribute('href')), null);
    });

    it('shows the value texts of the sliders as they move', async () => {
        const texts = async () => Promise.all(['radius-value', 'intensity-value', 'cavity-value', 'simplify-ratio-value'].map(text));
        assert.deepEqual(await texts(), ['5%', '1.0', 'Off', '50%']);
        await setControl('ao-radius', '50');
        await setControl('ao-intensity', '2.3');
        await setControl('cavity-strength', '100');
        await setControl('simplify-ratio', '0');
        assert.deepEqual(await texts(), ['50%', '2.3', '100%', '0%']);
        // The browser's own value text, not the initial "1.0".
        await setControl('ao-intensity', '1');
        await setControl('cavity-strength', '0');
        assert.equal(await text('intensity-value'), '1');
        assert.equal(await text('cavity-value'), 'Off');
    });

    it('starts no job without a loaded model', async () => {
        await click('btn-bake');
        await click('btn-simplify');
        assert.deepEqual(await calls(), []);
        assert.equal((await row()).visible, false);
    });

    it('starts the ways of baking as the shell kept them and keeps every change', async () => {
        const ways = () => page.evaluate(() => ({
            placeNodes: document.getElementById('ao-place-nodes').checked,
            seamless: document.getElementById('ao-seamless').checked,
            areaSamples: document.getElementById('ao-area-samples').checked,
            maxError: document.getElementById('ao-max-error').value,
            model: document.getElementById('ao-model').value
        }));
        const kept = () => page.evaluate(() => {
            const { placeNodes, seamless, areaSamples, maxError, classicModel } = window.__aoBakerShell.stored;
            return { placeNodes, seamless, areaSamples, maxError, classicModel };
        });
        await page.waitForFunction(() => window.aoBaker.ready);
        assert.deepEqual(await ways(), { placeNodes: true, seamless: false, areaSamples: false, maxError: '2.5', model: 'classic' });
        const changes = [
            // the control, what it is set to, what it then shows, and the kept value that changes
            ['ao-place-nodes', false, false, { placeNodes: false }],
            ['ao-seamless', true, true, { seamless: true }],
            ['ao-area-samples', true, true, { areaSamples: true }],
            ['ao-area-samples', false, false, { areaSamples: false }],
            ['ao-max-error', '80', '64', { maxError: 64 }],
            ['ao-max-error', '-1', '0', { maxError: 0 }],
            ['ao-max-error', '3', '3', { maxError: 3 }],
            ['ao-model', 'falloff', 'falloff', { classicModel: false }],
            ['ao-model', 'classic', 'classic', { classicModel: true }]
        ];
        let expected = { placeNodes: true, seamless: undefined, areaSamples: undefined, maxError: 2.5, classicModel: true };
        for (const [id, value, shown, change] of changes) {
            await setControl(id, value);
            expected = { ...expected, ...change };
            assert.equal(await page.evaluate((i) => {
                const el = document.getElementById(i);
                return el.type === 'checkbox' ? el.checked : el.value;
            }, id), shown, `${id} ${value}`);
            assert.deepEqual(await kept(), expected, `${id} ${value}`);
        }
        assert.deepEqual(await calls(), [], 'without Live a setting bakes nothing');
    });

    it('starts the maps as the shell kept them, offers no channel another map takes, and keeps every change', async () => {
        const maps = () => page.evaluate(() => {
            const of = (id) => {
                const el = document.getElementById(id);
                return [el.value, [...el.options].filter((o) => o.disabled).map((o) => o.value)];
            };
            const [[target, noTarget], [thickness, noThickness], [curvature, noCurvature]] = ['ao-target', 'ao-thickness', 'ao-curvature'].map(of);
            const { aoTarget, thicknessChannel, curvatureChannel, sixteenBit } = window.__aoBakerShell.stored;
            return {
                shown: [target, thickness, curvature, document.getElementById('ao-sixteen-bit').checked],
                unavailable: [noTarget, noThickness, noCurvature],
                kept: [aoTarget, thicknessChannel, curvatureChannel, sixteenBit]
            };
        });
        // The second map on blue gave way to AO there.
        assert.deepEqual(await maps(), {
            shown: ['blue', 'off', 'green', true],
            unavailable: [['color', 'green', 'attribute'], ['green', 'blue'], ['blue']],
            kept: ['blue', 'blue', 'green', true]
        });
        const changes = [
            // the control and its new value; then "Write to", Thickness, Curvature and 16-bit as shown (and kept), and
            // the options of the three lists not offered, in their order
            ['ao-thickness', 'red', ['blue', 'red', 'green', true], [['color', 'red', 'green', 'attribute'], ['green', 'blue'], ['red', 'blue']]],
            ['ao-target', 'none', ['none', 'red', 'green', true], [['color', 'red', 'green', 'attribute'], ['green'], ['red']]],
            ['ao-curvature', 'off', ['none', 'red', 'off', true], [['color', 'red', 'attribute'], [], ['red']]],
            // no map beside AO: it goes somewhere again
            ['ao-thickness', 'off', ['color', 'off', 'off', true], [['none'], [], []]],
            ['ao-target', 'attribute', ['attribute', 'off', 'off', true], [['none'], [], []]],
            // a map beside AO in an attribute: AO takes the first free channel
            ['ao-curvature', 'red', ['green', 'off', 'red', true], [['color', 'red', 'attribute'], ['red', 'green'], ['green']]],
            // an option not offered, set all the same, gives way as well
            ['ao-thickness', 'green', ['green', 'off', 'red', true], [['color', 'red', 'attribute'], ['red', 'green'], ['green']]],
            ['ao-curvature', 'off', ['green', 'off', 'off', true], [['none'], ['green'], ['green']]],
            ['ao-target', 'color', ['color', 'off', 'off', true], [['none'], [], []]],
            ['ao-sixteen-bit', false, ['color', 'off', 'off', false], [['none'], [], []]]
        ];
        for (const [id, value, shown, unavailable] of changes) {
            await setControl(id, value);
            assert.deepEqual(await maps(), { shown, unavailable, kept: shown }, `${id} ${value}`);
        }
        assert.deepEqual(await calls(), [], 'without Live a setting bakes nothing');
    });

    it('bakes with the panel values, follows progress and shows the result', async () => {
        await page.evaluate(() => Object.assign(window.aoBaker.pageState, { sourcePath: '/m/chair.glb', workingPath: '/m/chair.glb' }));
        await setControl('ao-rays', '256');
        await setControl('ao-radius', '1');
        await setControl('ao-intensity', '2.5');
        await setControl('cavity-strength', '35');
        await setControl('ao-smooth', true);
        await click('btn-bake');
        assert.deepEqual(await calls(), [{
            name: 'bake_ao',
            args: {
                inputPath: '/m/chair.glb', aoRays: 256, aoRadius: 0.01, aoIntensity: 2.5, aoMin: 0.05, cavityStrength: 0.35, aoSmooth: true,
                aoSeamless: true, aoMaxError: 3, aoModel: 'classic'
            }
        }]);
        assert.deepEqual(await button('btn-bake'), { text: 'Baking...', disabled: true, hidden: false });
        assert.deepEqual(await button('btn-cancel'), { text: 'Cancel', disabled: false, hidden: false });
        assert.deepEqual(await row(), { visible: true, width: '0%', percent: '', text: 'Starting...' });

        // The other button stays enabled but does nothing while a job runs.
        assert.equal((await button('btn-simplify')).disabled, false);
        await click('btn-simplify');
        await click('btn-bake');
        assert.deepEqual(await calls(), []);

        const progress = [
            [{ type: 'start', stage: 'Main rays', total: 100 }, { width: '0%', percent: '0%', text: 'Main rays' }],
            [{ type: 'advance', percent: 94.4 }, { width: '94%', percent: '94%', text: 'Main rays' }],
            [{ type: 'advance', percent: 99.6 }, { width: '95%', percent: '95%', text: 'Main rays' }],
            [{ type: 'log', message: 'Smoothing' }, { width: '95%', percent: '95%', text: 'Smoothing' }],
            [{ type: 'mystery', message: 'x', percent: 3 }, { width: '95%', percent: '95%', text: 'Smoothing' }],
            [{ type: 'finish' }, { width: '100%', percent: '100%', text: 'Finalizing...' }]
        ];
        for (const [message, expected] of progress) {
            await emit(message);
            assert.deepEqual(await row(), { visible: true, ...expected }, JSON.stringify(message));
        }

        await answer('bake_ao', true, '/tmp/quelt-ao-baker/baked_2.glb');
        await waitStatus('Done!');
        assert.deepEqual((await row()).width, '100%');
        assert.equal(await text('label-original'), 'Original');
        assert.equal(await text('label-result'), 'Baked AO');
        assert.deepEqual(await button('btn-bake'), { text: 'Bake AO', disabled: false, hidden: false });
        assert.equal((await button('btn-cancel')).hidden, true);
        for (const id of ['btn-export', 'export-ao-only-group', 'export-compress', 'drag-file', 'toggles-right', 'ao-only-right-group',
            'wireframe-right-group']) {
            assert.equal(await hidden(id), false, id);
        }
        assert.equal(await hidden('geometry-right-group'), true);
        const s = await state();
        assert.equal(s.resultPath, '/tmp/quelt-ao-baker/baked_2.glb');
        assert.equal(s.lastJob, 'bake');
        assert.equal(s.jobBusy, false);
        await page.waitForFunction(() => window.aoBaker.viewports.resultViewer?.entities.length === 1, null, { timeout: 60000 });
    });

    it('cancels once per two seconds and shows a cancelled bake without a dialog', async () => {
        await click('btn-bake');
        await calls();
        await click('btn-cancel');
        await click('btn-cancel');
        assert.deepEqual(await calls(), [{ name: 'cancel_bake', args: null }]);
        assert.deepEqual(await button('btn-cancel'), { text: 'Cancelling...', disabled: true, hidden: false });
        await page.waitForFunction(() => !document.getElementById('btn-cancel').disabled, null, { timeout: 10000 });
        assert.equal(await text('btn-cancel'), 'Cancel');
        await click('btn-cancel');
        assert.deepEqual(await calls(), [{ name: 'cancel_bake', args: null }]);

        await emit({ type: 'advance', percent: 40 });
        await answer('bake_ao', false, 'AO baking failed: Cancelled');
        await waitStatus('Cancelled');
        assert.deepEqual(await row(), { visible: true, width: '0%', percent: '', text: 'Cancelled' });
        assert.deepEqual(await messages(), []);
        assert.equal((await state()).resultPath, '/tmp/quelt-ao-baker/baked_2.glb');
        assert.deepEqual(await button('btn-bake'), { text: 'Bake AO', disabled: false, hidden: false });
    });

    it('reports other failures in a dialog and keeps the earlier result', async () => {
        const failures = [
            ['btn-bake', 'bake_ao', 'AO baking failed: cancelled by the disk', 'Bake Error', 'AO baking failed:'],
            ['btn-simplify', 'simplify_mesh', 'Failed to read model: no such file', 'Simplify Error', 'Simplification failed:']
        ];
        for (const [id, command, error, title, lead] of failures) {
            await click(id);
            await calls();
            await answer(command, false, error);
            await waitStatus(`Error: ${error}`);
            assert.deepEqual(await messages(), [{ text: `${lead}\n\n${error}`, title, kind: 'error' }]);
            const s = await state();
            assert.equal(s.resultPath, '/tmp/quelt-ao-baker/baked_2.glb');
            assert.equal(s.lastJob, 'bake');
            assert.equal(s.jobBusy, false);
            assert.equal((await button(id)).disabled, false);
        }
    });

    it('simplifies the loaded model and shows the triangle counts', async () => {
        await setControl('simplify-ratio', '99');
        await setControl('simplify-algorithm', 'meshopt');
        await click('btn-simplify');
        const [call] = await calls();
        assert.equal(call.name, 'simplify_mesh');
        assert.equal(call.args.inputPath, '/m/chair.glb');
        assert.equal(call.args.algorithm, 'meshopt');
        assert.ok(Math.abs(call.args.targetRatio - 0.01) < 1e-9, String(call.args.targetRatio));
        assert.deepEqual(await button('btn-simplify'), { text: 'Simplifying...', disabled: true, hidden: false });

        await emit({ type: 'log', message: 'Welding vertices' });
        assert.deepEqual(await row(), { visible: true, width: '0%', percent: '', text: 'Welding vertices' });
        await answer('simplify_mesh', true, { path: '/tmp/quelt-ao-baker/simplified_3.glb', original_triangles: 120000, simplified_triangles: 60000 });
        await waitStatus('Done!');
        assert.equal(await text('tri-count'), '120,000 \u2192 60,000 triangles');
        assert.equal(await text('label-original'), 'Original');
        assert.equal(await text('label-result'), 'Simplified');
        assert.equal(await hidden('export-ao-only-group'), true);
        assert.equal(await hidden('ao-only-right-group'), true);
        assert.equal(await hidden('geometry-right-group'), false);
        assert.equal(await hidden('btn-export'), false);
        assert.equal(await hidden('export-compress'), false);
        const s = await state();
        assert.equal(s.simplifiedPath, '/tmp/quelt-ao-baker/simplified_3.glb');
        assert.equal(s.resultPath, s.simplifiedPath);
        assert.equal(s.lastJob, 'simplify');
        assert.deepEqual(await button('btn-simplify'), { text: 'Simplify', disabled: false, hidden: false });
    });

    it('bakes the simplified model after a simplification and shows it on the left', async () => {
        await click('btn-bake');
        const [call] = await calls();
        assert.equal(call.args.inputPath, '/tmp/quelt-ao-baker/simplified_3.glb');
        await answer('bake_ao', true, '/tmp/quelt-ao-baker/baked_4.glb');
        await waitStatus('Done!');
        assert.equal(await text('label-original'), 'Simplified');
        assert.equal(await text('label-result'), 'Baked AO');
        assert.deepEqual(await page.evaluate(() => window.aoBaker.viewports.mainViewer.entities.map((e) => e.name)), ['simplified']);

        // A second simplification still starts from the loaded model.
        await click('btn-simplify');
        assert.equal((await calls())[0].args.inputPath, '/m/chair.glb');
        await answer('simplify_mesh', true, { path: '/tmp/quelt-ao-baker/simplified_3.glb', original_triangles: 12, simplified_triangles: 6 });
        await waitStatus('Done!');
        assert.equal(await text('label-original'), 'Original');
    });

    it('compresses the export as chosen, the choice starting as the shell kept it and kept on every change', async () => {
        assert.equal(await page.evaluate(() => document.getElementById('export-compress').value), 'draco');
        await page.evaluate(() => { window.__aoBakerShell.saveAnswer = '/out/chair.glb'; });
        const cases = [
            // the choice, what the shell keeps after it
            [null, { compressExport: true, compressDraco: true }],
            ['meshopt', { compressExport: true, compressDraco: false }],
            ['none', { compressExport: false, compressDraco: false }],
            ['draco', { compressExport: true, compressDraco: true }],
            ['none', { compressExport: false, compressDraco: false }]
        ];
        for (const [choice, kept] of cases) {
            if (choice) await setControl('export-compress', choice);
            const compress = choice ?? 'draco';
            await click('btn-export');
            await page.waitForFunction(() => window.__aoBakerShell.pendingNames().includes('export_glb'));
            assert.deepEqual(await calls(), [{
                name: 'export_glb',
                args: { tempPath: '/tmp/quelt-ao-baker/simplified_3.glb', outputPath: '/out/chair.glb', stripTextures: false, compress }
            }]);
            assert.deepEqual(await page.evaluate(() => window.__aoBakerShell.saves.splice(0)),
                [{ defaultPath: '/m/chair_simplified.glb', filters: [{ name: 'GLB Model', extensions: ['glb'] }] }], compress);
            await answer('export_glb', true, null);
            await page.waitForFunction(() => window.__aoBakerShell.messages.length === 1);
            await messages();
            assert.deepEqual(await page.evaluate(() => {
                const { compressExport, compressDraco } = window.__aoBakerShell.stored;
                return { compressExport, compressDraco };
            }), kept, compress);
        }
    });

    it('exports the latest result under a name from the source and the job', async () => {
        await page.evaluate(() => { window.__aoBakerShell.saveAnswer = null; });
        await click('btn-export');
        await page.waitForFunction(() => window.__aoBakerShell.saves.length === 1);
        assert.deepEqual(await page.evaluate(() => window.__aoBakerShell.saves.splice(0)),
            [{ defaultPath: '/m/chair_simplified.glb', filters: [{ name: 'GLB Model', extensions: ['glb'] }] }]);
        assert.deepEqual(await calls(), []);

        // "Only AO" is hidden after a simplification but keeps its state.
        await page.evaluate(() => {
            document.getElementById('export-ao-only').checked = true;
            window.__aoBakerShell.saveAnswer = '/out/chair.glb';
        });
        await click('btn-export');
        await page.waitForFunction(() => window.__aoBakerShell.pendingNames().includes('export_glb'));
        assert.deepEqual(await calls(), [{
            name: 'export_glb',
            args: { tempPath: '/tmp/quelt-ao-baker/simplified_3.glb', outputPath: '/out/chair.glb', stripTextures: true, compress: 'none' }
        }]);
        await answer('export_glb', true, null);
        await page.waitForFunction(() => window.__aoBakerShell.messages.length === 1);
        assert.deepEqual(await messages(), [{ text: 'Saved to:\n/out/chair.glb', title: 'Export Complete' }]);

        await click('btn-export');
        await page.waitForFunction(() => window.__aoBakerShell.pendingNames().includes('export_glb'));
        await answer('export_glb', false, 'Failed to write: disk full');
        await page.waitForFunction(() => window.__aoBakerShell.messages.length === 1);
        assert.deepEqual(await messages(), [{ text: 'Export failed:\n\nFailed to write: disk full', title: 'Export Error', kind: 'error' }]);

        // A save dialog that fails to open ends in the same message, not in an unhandled rejection.
        await calls();
        await page.evaluate(() => {
            window.__aoBakerShell.save = () => Promise.reject(new Error('the dialog service is gone'));
        });
        await click('btn-export');
        await page.waitForFunction(() => window.__aoBakerShell.messages.length === 1);
        assert.deepEqual(await messages(), [{ text: 'Export failed:\n\nError: the dialog service is gone', title: 'Export Error', kind: 'error' }]);
        assert.deepEqual(await calls(), []);
    });

    it('bakes the maps chosen and shows a channel of the result, or a map in an attribute, as grey', async () => {
        const showing = () => page.evaluate(() => {
            const select = document.getElementById('show-channel');
            return {
                hidden: document.getElementById('show-channel-group').classList.contains('hidden'),
                value: select.value,
                offered: [...select.options].filter((o) => !o.hidden).map((o) => o.value),
                mode: window.aoBaker.viewports.resultViewer.renderMode
            };
        });
        const bake = async (result) => {
            await click('btn-bake');
            const [call] = await calls();
            await answer('bake_ao', true, `/tmp/quelt-ao-baker/${result}`);
            await waitStatus('Done!');
            await page.waitForFunction(() => !document.getElementById('show-channel').disabled, null, { timeout: 60000 });
            return call.args;
        };
        // The middle of the result viewport, on the chair, once its picture is refined.
        const middle = async () => {
            await settle(page, 'resultViewer');
            const shot = decodePng(await page.locator('#baked-canvas').screenshot());
            return shot.at(shot.width >> 1, shot.height >> 1);
        };
        // The colour the result viewport's first vertex is drawn with.
        const firstVertex = () => page.evaluate(() => {
            const buffer = window.aoBaker.viewports.resultViewer._renders[0].meshInstances[0].mesh.vertexBuffer;
            const e = buffer.format.elements.find((el) => el.name === 'COLOR');
            return { size: e.size, rgba: e.size === 4 ? Array.from(new Uint8Array(buffer.lock(), e.offset, 4)) : null };
        });
        const near = (pixel, expected) => pixel.slice(0, 3).every((v, k) => Math.abs(v - expected[k]) <= 2);
        const showsGreys = async (views) => {
            for (const [view, grey] of views) {
                await setControl('show-channel', view);
                assert.deepEqual(await firstVertex(), { size: 4, rgba: [grey, grey, grey, 255] }, view);
                const pixel = await middle();
                assert.ok(near(pixel, [grey, grey, grey]), `${view}: ${pixel} for ${grey}`);
            }
        };
        const channels = [['red', 51], ['green', 102], ['blue', 153], ['alpha', 204]];
        assert.equal((await showing()).hidden, true, 'a simplification has no maps to show');

        // AO in an attribute of its own, beside byte colours.
        await setControl('ao-target', 'attribute');
        const attribute = await bake('baked_5.glb');
        assert.equal(attribute.aoTarget, 'attribute');
        assert.ok(!('aoPack' in attribute) && !('aoPrecision' in attribute), JSON.stringify(attribute));
        assert.deepEqual(await showing(), {
            hidden: false, value: 'color', offered: ['color', 'red', 'green', 'blue', 'alpha', '_OCCLUSION'], mode: 'default'
        });
        const bytesShown = await middle();
        await showsGreys([...channels, ['_OCCLUSION', 77]]);
        assert.equal((await showing()).mode, 'emission');
        // The geometry view waits under the greys and comes back with the colours.
        await setControl('ao-only-right', true);
        assert.equal((await showing()).mode, 'emission');
        await setControl('show-channel', 'color');
        assert.equal((await showing()).mode, 'lighting');
        await setControl('ao-only-right', false);
        assert.equal((await showing()).mode, 'default');

        // Three maps packed in 16-bit colours: AO leaves the attribute for the first free channel.
        await setControl('show-channel', '_OCCLUSION');
        await setControl('ao-thickness', 'green');
        await setControl('ao-curvature', 'blue');
        await setControl('ao-sixteen-bit', true);
        const packed = await bake('baked_6.glb');
        assert.equal(packed.aoPack, 'r=ao,g=thickness,b=curvature');
        assert.equal(packed.aoPrecision, 16);
        assert.ok(!('aoTarget' in packed), JSON.stringify(packed));
        assert.deepEqual(await showing(), {
            hidden: false, value: 'color', offered: ['color', 'red', 'green', 'blue', 'alpha'], mode: 'default'
        }, 'a view the new result lacks falls back to its colours');
        // 16-bit colours look as the same colours in bytes do.
        assert.equal((await firstVertex()).size, 8);
        const shortsShown = await middle();
        assert.ok(near(shortsShown, bytesShown), `16-bit ${shortsShown}, bytes ${bytesShown}`);
        await showsGreys(channels);
        await setControl('show-channel', 'color');
        assert.equal((await firstVertex()).size, 8, 'the colours as they were loaded');

        for (const [id, value] of [['ao-thickness', 'off'], ['ao-curvature', 'off'], ['ao-target', 'color'], ['ao-sixteen-bit', false]]) {
            await setControl(id, value);
        }
    });
});
