// Dropping files on the page in Chromium, with a stand-in shell: the three
// routes to a GLB, archives, the guards and the failure display.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { zipSync, strToU8 } from 'fflate';
import { openPage, CHROMIUM } from './page.mjs';
import { glb, box, png } from './glb.mjs';
import { installFakeShell, fakeShellOf } from './fake-shell.mjs';

const CUBE_OBJ = `mtllib a.mtl
v 0 0 0
v 1 0 0
v 1 1 0
v 0 1 0
v 0 0 1
v 1 0 1
v 1 1 1
v 0 1 1
usemtl wood
f 1 4 3 2
f 5 6 7 8
f 1 2 6 5
f 2 3 7 6
f 3 4 8 7
f 4 1 5 8
`;

const files = {
    'chair.glb': glb(box([0, 0, 0], [1, 2, 1])),
    // Read by the back end, not the page: any bytes do.
    'Model.STL': Buffer.alloc(84),
    'native_1.glb': glb(box([0, 0, 0], [2, 1, 1])),
    // The MTL names no texture: the normal map is found by the material's name.
    'crate.zip': Buffer.from(zipSync({
        'crate/a.obj': strToU8(CUBE_OBJ),
        'crate/a.mtl': strToU8('newmtl wood\nKd 0.8 0.6 0.4\nNs 25\n'),
        'crate/wood_n.png': png(4, 4, () => [128, 128, 255, 255]),
        '__MACOSX/crate/._a.obj': strToU8('junk')
    })),
    'empty.zip': Buffer.from(zipSync({ '__MACOSX/a.obj': strToU8('junk'), '.hidden.obj': strToU8('junk') }))
};

/** The JSON chunk of a GLB given as a list of byte values. */
function glbJson(data) {
    const bytes = Uint8Array.from(data);
    const view = new DataView(bytes.buffer);
    assert.equal(view.getUint32(0, true), 0x46546c67, 'GLB magic');
    return JSON.parse(new TextDecoder().decode(bytes.subarray(20, 20 + view.getUint32(12, true))));
}

// Skipped only outside CI: a CI run without the browser must fail, not pass quietly.
const skip = existsSync(CHROMIUM) || process.env.CI ? false : `${CHROMIUM} is missing (Debian package chromium)`;

describe('dropping files in Chromium', { skip, timeout: 300000 }, () => {
    let page, close, errors, blocked;

    before(async () => {
        ({ page, close, errors, blocked } = await openPage(files, {
            init: { fn: installFakeShell, arg: { studioUrl: 'https://studio.example/' } }
        }));
        await page.waitForFunction(() => window.__viewerReady === true);
        await page.evaluate(() => {
            window.__aoBakerShell.auto.write_temp_glb = '/tmp/quelt-ao-baker/temp_5.glb';
        });
    });

    after(async () => {
        await close?.();
        assert.deepEqual(blocked, [], 'the page tried to reach the network');
        assert.deepEqual(errors.filter((e) => !/GL Driver Message|Failed to load resource/.test(e)), []);
    });

    const { calls } = fakeShellOf(() => page);
    // Drops closer than a second apart are ignored by design.
    const drop = async (...paths) => {
        await page.waitForTimeout(1100);
        await page.evaluate((p) => window.__aoBakerShell.emit('drag-drop', { type: 'drop', paths: p }), paths);
    };
    const idle = () => page.waitForFunction(() => !window.aoBaker.pageState.loadBusy, null, { timeout: 120000, polling: 50 });
    const view = () => page.evaluate(() => ({
        state: { ...window.aoBaker.pageState },
        title: window.__aoBakerShell.titles.at(-1),
        entities: window.aoBaker.viewports.mainViewer.entities.map((e) => e.name),
        panel: document.getElementById('controls-panel').classList.contains('visible'),
        empty: document.getElementById('empty-state').classList.contains('hidden') ? 'hidden' : 'shown',
        spinner: document.getElementById('spinner-status').textContent,
        studio: document.getElementById('studio-link').classList.contains('hidden') ? 'hidden' : 'shown'
    }));

    it('opens the studio address in the browser from the empty state', async () => {
        await page.waitForFunction(() => !document.getElementById('studio-link').classList.contains('hidden'));
        assert.equal(await page.evaluate(() => document.getElementById('studio-link').href), 'https://studio.example/');
        await page.click('#studio-link');
        await page.waitForFunction(() => window.__aoBakerShell.opened.length === 1);
        assert.deepEqual(await page.evaluate(() => window.__aoBakerShell.opened), ['https://studio.example/']);
        assert.equal(page.url().startsWith('https://studio.example'), false, 'the page itself stays');
    });

    it('shows a GLB as it is and works on the dropped file', async () => {
        await drop('/m/chair.glb', '/m/other.glb');
        await idle();
        const v = await view();
        assert.deepEqual(await calls(), []);
        assert.equal(v.title, 'Quelt AO Baker \u2014 chair.glb');
        assert.equal(await page.evaluate(() => document.querySelector('.viewer-toast')?.textContent),
            'One model at a time: opened chair.glb, skipped other.glb');
        assert.deepEqual(v.entities, ['chair']);
        assert.equal(v.state.workingPath, '/m/chair.glb');
        assert.equal(v.state.sourcePath, '/m/chair.glb');
        assert.equal(v.panel, true);
        assert.equal(v.empty, 'hidden');
        assert.equal(v.studio, 'hidden');
    });

    it('takes the overlay down after every load, the same model twice included', async () => {
        await page.evaluate(() => {
            window.__loads = 0;
            window.aoBaker.viewports.mainViewer.onLoaded(() => { window.__loads += 1; });
        });
        for (const expected of [1, 2]) {
            await drop('/m/chair.glb');
            await idle();
            await page.waitForFunction((n) => window.__loads === n, expected, { timeout: 10000 });
            // Well before the overlay's 15-second fallback.
            await page.waitForFunction(() => !document.getElementById('desktop-spinner').classList.contains('visible'),
                null, { timeout: 3000 });
        }
        assert.deepEqual(await calls(), []);
    });

    it('ignores a second drop within a second', async () => {
        await drop('/m/chair.glb');
        await page.evaluate(() => window.__aoBakerShell.emit('drag-drop', { type: 'drop', paths: ['/m/Model.STL'] }));
        await idle();
        assert.deepEqual(await calls(), []);
    });

    it('has the back end import an STL dropped directly, whatever the case of its extension', async () => {
        await drop('/m/Model.STL');
        await page.waitForFunction(() => window.__aoBakerShell.pendingNames().includes('convert_native_to_glb'));
        assert.equal(await page.evaluate(() => document.getElementById('spinner-status').textContent), 'Importing...');
        assert.deepEqual(await calls(), [{ name: 'convert_native_to_glb', args: { inputPath: '/m/Model.STL' } }]);
        await page.evaluate(() => window.__aoBakerShell.answer('convert_native_to_glb', true, '/tmp/quelt-ao-baker/native_1.glb'));
        await idle();
        const v = await view();
        assert.equal(v.state.workingPath, '/m/Model.STL');
        assert.deepEqual(v.entities, ['Model']);
        assert.equal(v.title, 'Quelt AO Baker \u2014 Model.STL');
    });

    it('converts an OBJ from an archive with its MTL and a normal map matched by material name', async () => {
        await drop('/m/crate.zip');
        await idle();
        const [call, ...rest] = await calls();
        assert.deepEqual(rest, []);
        assert.equal(call.name, 'write_temp_glb');
        const json = glbJson(call.args.data);
        assert.equal(json.materials.length, 1);
        assert.equal(json.materials[0].name, 'wood');
        assert.ok(json.materials[0].normalTexture, JSON.stringify(json.materials[0]));
        assert.equal(json.materials[0].pbrMetallicRoughness?.baseColorTexture, undefined);
        const v = await view();
        assert.equal(v.state.workingPath, '/tmp/quelt-ao-baker/temp_5.glb');
        assert.equal(v.state.sourcePath, '/m/crate.zip');
        assert.equal(v.title, 'Quelt AO Baker \u2014 a.obj');
        assert.deepEqual(v.entities, ['a']);
    });

    it('shows why an import failed and keeps the previous model\'s state', async () => {
        const failures = [
            ['/m/empty.zip', 'Import failed: Error: No model files found in ZIP'],
            ['/m/missing.glb', 'Import failed: Error: Failed to load: 404']
        ];
        for (const [path, shown] of failures) {
            await drop(path);
            await idle();
            const v = await view();
            assert.equal(v.spinner, shown);
            assert.equal(v.panel, false);
            assert.equal(v.empty, 'shown');
            assert.equal(v.studio, 'shown');
            assert.equal(v.state.workingPath, '/tmp/quelt-ao-baker/temp_5.glb');
        }
    });

    it('keeps a failure on show for its whole time when the drop before it failed too', async () => {
        // Every change of the message, with the page's time of it.
        await page.evaluate(() => {
            const status = document.getElementById('spinner-status');
            window.__spinnerLog = [];
            new MutationObserver(() => window.__spinnerLog.push([status.textContent, performance.now()]))
                .observe(status, { childList: true, characterData: true, subtree: true });
        });
        await drop('/m/empty.zip');
        await idle();
        await drop('/m/missing.glb');
        await idle();
        await page.waitForFunction(() => window.__spinnerLog.at(-1)[0] === '', null, { timeout: 60000, polling: 100 });
        const log = await page.evaluate(() => window.__spinnerLog);
        const shown = log.findIndex(([text]) => text === 'Import failed: Error: Failed to load: 404');
        assert.ok(shown >= 0, JSON.stringify(log));
        const [hiddenText, hiddenAt] = log[shown + 1];
        assert.equal(hiddenText, '');
        // Timers never fire early: the five seconds are a floor, whatever the load of the machine.
        assert.ok(hiddenAt - log[shown][1] >= 4990, `hidden after ${Math.round(hiddenAt - log[shown][1])} ms`);
    });

    it('ends a failing window-title call in the same failure display, not an unhandled rejection', async () => {
        await page.evaluate(() => {
            window.__keptSetTitle = window.__aoBakerShell.setTitle;
            window.__aoBakerShell.setTitle = () => Promise.reject(new Error('the window is gone'));
        });
        await drop('/m/chair.glb');
        await idle();
        const v = await view();
        assert.equal(v.spinner, 'Import failed: Error: the window is gone');
        assert.equal(v.empty, 'shown');
        await page.evaluate(() => { window.__aoBakerShell.setTitle = window.__keptSetTitle; });
        // The after hook finds no page error: nothing went unhandled.
    });
});
