// The dialogs the native menu and the start-up open (licences, update
// checks) and dragging a result out of the window, in Chromium with a
// stand-in shell whose update checks wait for the test's answer.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { openPage, CHROMIUM, DIST } from './page.mjs';
import { decodePng } from './glb.mjs';
import { installFakeShell } from './fake-shell.mjs';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

/**
 * Runs in the page before its scripts: timers of ten seconds or more wait
 * until the test fires them. A timeout is shown without waiting for it, and
 * a page kept busy by the software renderer cannot run one out early.
 */
function holdLongTimers() {
    const setTimer = window.setTimeout.bind(window);
    const clearTimer = window.clearTimeout.bind(window);
    const held = new Map();
    let next = -1;
    window.setTimeout = (fn, delay = 0, ...args) => {
        if (delay < 10000 || typeof fn !== 'function') return setTimer(fn, delay, ...args);
        held.set(next, { delay, fn: () => fn(...args) });
        return next--;
    };
    window.clearTimeout = (id) => (held.delete(id) ? undefined : clearTimer(id));
    window.__longTimers = {
        delays: () => [...held.values()].map((t) => t.delay),
        fire(delay) {
            const [id, t] = [...held].find(([, h]) => h.delay === delay) ?? [];
            if (!t) return false;
            held.delete(id);
            t.fn();
            return true;
        }
    };
}

// The components the licences dialog must name for what the page ships: its
// run-time packages and the libraries copied beside it.
const PACKAGE_COMPONENTS = { playcanvas: 'PlayCanvas Engine', '@playcanvas/observer': 'PlayCanvas Observer', three: 'three.js', fflate: 'fflate' };
const LIBRARY_COMPONENTS = { draco: 'Draco', 'three-draco': 'Draco', basis: 'Basis Universal', rhino3dm: 'rhino3dm' };
const LICENCE_NAMES = { MIT: 'MIT License', 'Apache-2.0': 'Apache License 2.0', 'BSD-3-Clause': 'BSD 3-Clause License' };

const UPDATE_TITLE = 'Quelt AO Baker Update';
const ASK_OPTIONS = { title: UPDATE_TITLE, kind: 'info', okLabel: 'Update', cancelLabel: 'Later' };
const UP_TO_DATE = { text: "You're running the latest version of Quelt AO Baker.", title: 'No Updates Available', kind: 'info' };
const CHECK_FAILED = { text: 'Could not check for updates. Please try again later.', title: 'Update Error', kind: 'error' };

// Skipped only outside CI: a CI run without the browser must fail, not pass quietly.
const skip = existsSync(CHROMIUM) || process.env.CI ? false : `${CHROMIUM} is missing (Debian package chromium)`;

describe('dialogs and drag-out in Chromium', { skip, timeout: 300000 }, () => {
    let page, close, errors, blocked;

    before(async () => {
        ({ page, close, errors, blocked } = await openPage({}, {
            init: [{ fn: installFakeShell, arg: { holdUpdateChecks: true } }, { fn: holdLongTimers }]
        }));
    });

    after(async () => {
        await close?.();
        assert.deepEqual(blocked, [], 'the page tried to reach the network');
        assert.deepEqual(errors.filter((e) => !/GL Driver Message/.test(e)), []);
    });

    /** What the shell was asked to show or do since the last look. */
    const shown = () => page.evaluate(() => {
        const fake = window.__aoBakerShell;
        const out = { messages: fake.messages.splice(0), asks: fake.asks.splice(0), relaunches: fake.relaunches, installs: window.__installs ?? 0 };
        fake.relaunches = 0;
        window.__installs = 0;
        return out;
    });
    const nothing = { messages: [], asks: [], relaunches: 0, installs: 0 };
    const pendingChecks = () => page.evaluate(() => window.__aoBakerShell.pendingNames().filter((n) => n === 'checkForUpdate').length);
    const longTimers = () => page.evaluate(() => window.__longTimers.delays());

    /**
     * Answers the waiting update check: "none", "fail", "silence" (never; the
     * timeout fires instead) or a release, whose installation ends as
     * `install` says ("ok", or a value to reject with).
     */
    const answerCheck = (answer) => page.evaluate(([a]) => {
        const fake = window.__aoBakerShell;
        if (a === 'silence') {
            if (!window.__longTimers.fire(10000)) throw new Error('no ten-second timer');
        } else if (a === 'none') {
            fake.answer('checkForUpdate', true, null);
        } else if (a === 'fail') {
            fake.answer('checkForUpdate', false, 'Update manifest: HTTP 503');
        } else {
            const { install, ...release } = a;
            fake.answer('checkForUpdate', true, {
                ...release,
                downloadAndInstall() {
                    window.__installs = (window.__installs ?? 0) + 1;
                    if (install === 'ok') return Promise.resolve();
                    return Promise.reject(install.error ? new Error(install.error) : install);
                }
            });
        }
    }, [answer]);
    /** Waits until the check has run its course: its timeout is cleared or spent. */
    const checkDone = () => page.waitForFunction(() => window.__longTimers.delays().length === 0 && window.__checkDone !== false,
        null, { timeout: 10000, polling: 20 });

    const release = { version: '1.4.0', currentVersion: '1.3.2', notes: 'Faster bakes.', date: '2026-01-05', install: 'ok' };
    const question = 'A new version (v1.4.0) is available. Update now?\n\nFaster bakes.';

    it('checks for updates at start-up and speaks only of a new version', async () => {
        const cases = [
            // answer, what is shown (finding no update is what every other page test does)
            ['fail', nothing],
            ['silence', nothing],
            [release, { ...nothing, asks: [{ text: question, ...ASK_OPTIONS }] }]
        ];
        for (const [i, [answer, expected]] of cases.entries()) {
            // Each start-up checks once; the first was the page's opening.
            if (i > 0) {
                await page.reload();
                await page.evaluate(() => window.aoBaker.ready);
            }
            // The check has started and its timeout is ten seconds.
            assert.equal(await pendingChecks(), 1);
            assert.deepEqual(await longTimers(), [10000]);
            await answerCheck(answer);
            await checkDone();
            assert.deepEqual(await shown(), expected, JSON.stringify(answer));
        }
    });

    it('reports every outcome of a check from the menu', async () => {
        const cases = [
            // answer, the user's choice, what is shown
            ['none', false, { ...nothing, messages: [UP_TO_DATE] }],
            ['fail', false, { ...nothing, messages: [CHECK_FAILED] }],
            ['silence', false, { ...nothing, messages: [CHECK_FAILED] }],
            [release, false, { ...nothing, asks: [{ text: question, ...ASK_OPTIONS }] }],
            [release, true, { ...nothing, asks: [{ text: question, ...ASK_OPTIONS }], installs: 1, relaunches: 1 }],
            // Release notes may come as "body"; none at all leaves the question bare.
            [{ ...release, notes: '', body: 'Smaller files.' }, false,
                { ...nothing, asks: [{ text: 'A new version (v1.4.0) is available. Update now?\n\nSmaller files.', ...ASK_OPTIONS }] }],
            [{ version: '2.0.0', install: 'ok' }, false,
                { ...nothing, asks: [{ text: 'A new version (v2.0.0) is available. Update now?', ...ASK_OPTIONS }] }],
            // A copy the updater may not replace is only told where to look.
            [{ ...release, installable: false, downloadUrl: 'https://quelt.example/' }, true, {
                ...nothing,
                messages: [{
                    text: 'A new version (v1.4.0) is available.\n\nFaster bakes.\n\nThis copy of Quelt AO Baker cannot update '
                        + 'itself. Get the new version from https://quelt.example/, or install it the way this one was installed.',
                    title: UPDATE_TITLE, kind: 'info'
                }]
            }],
            // However the installation fails, the reason is shown and nothing restarts.
            ...[
                [{ error: 'signature does not match' }, 'signature does not match'],
                ['Download failed: HTTP 404', 'Download failed: HTTP 404'],
                [{ code: 7, reason: 'disk full' }, '{"code":7,"reason":"disk full"}']
            ].map(([install, reason]) => [{ ...release, install }, true, {
                ...nothing,
                asks: [{ text: question, ...ASK_OPTIONS }],
                messages: [{ text: `Update failed to install.\n\n${reason}`, title: 'Update Error', kind: 'error' }],
                installs: 1
            }])
        ];
        // The start-up check of the last reload is answered: only the menu's checks remain.
        assert.equal(await pendingChecks(), 0);
        for (const [answer, yes, expected] of cases) {
            await page.evaluate((y) => {
                window.__aoBakerShell.askAnswer = y;
                window.__checkDone = false;
                window.__appCheckForUpdates().then(() => { window.__checkDone = true; });
            }, yes);
            assert.equal(await pendingChecks(), 1);
            assert.deepEqual(await longTimers(), [10000]);
            // Nothing is shown while the check waits.
            assert.deepEqual(await shown(), nothing);
            await answerCheck(answer);
            await checkDone();
            assert.deepEqual(await shown(), expected, JSON.stringify(answer));
            if (answer === 'silence') {
                // An answer after the timeout changes nothing.
                await page.evaluate(() => window.__aoBakerShell.answer('checkForUpdate', true, null));
                await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
                assert.deepEqual(await shown(), nothing);
            }
        }
    });

    it('lists every component the page ships with its licence and copyright line', async () => {
        await page.evaluate(() => window.__showLicenses());
        const [dialog, ...more] = (await shown()).messages;
        assert.deepEqual(more, []);
        assert.equal(dialog.title, 'Licenses');
        assert.equal(dialog.kind, undefined);
        const listed = new Map();
        for (const section of dialog.text.split('\n\n---\n\n')) {
            const [lead, copyright] = section.split('\n\n');
            const match = /^This application uses (.+), which is licensed under the (.+)\.$/.exec(lead);
            assert.ok(match, `no name and licence: ${lead}`);
            assert.match(copyright ?? '', /^Copyright /, `${match[1]} has no copyright line`);
            listed.set(match[1], { licence: match[2], copyright });
        }
        const { dependencies } = JSON.parse(readFileSync(join(ROOT, 'package.json'), 'utf8'));
        for (const name of Object.keys(dependencies)) {
            const component = PACKAGE_COMPONENTS[name];
            assert.ok(component, `the page ships ${name}: name it in the licences`);
            const dir = join(ROOT, 'node_modules', name);
            const { license } = JSON.parse(readFileSync(join(dir, 'package.json'), 'utf8'));
            const licenceFile = readdirSync(dir).find((f) => /^licen[cs]e/i.test(f));
            const copyright = readFileSync(join(dir, licenceFile), 'utf8').split('\n').find((l) => /^Copyright /.test(l.trim())).trim();
            assert.deepEqual(listed.get(component), { licence: LICENCE_NAMES[license], copyright }, component);
        }
        for (const folder of readdirSync(join(DIST, 'lib'))) {
            assert.ok(listed.has(LIBRARY_COMPONENTS[folder]), `the page ships lib/${folder}: name it in the licences`);
        }
    });

    /** Drags the result's file icon with the mouse, as a person would. */
    const dragIcon = async () => {
        const r = await page.locator('#drag-file').boundingBox();
        await page.mouse.move(r.x + r.width / 2, r.y + r.height / 2);
        await page.mouse.down();
        await page.mouse.move(r.x + r.width / 2 + 40, r.y + r.height / 2 + 10, { steps: 4 });
        await page.mouse.up();
    };

    it('drags the latest result out with its icon, stripped of textures and compressed when asked', async () => {
        const result = '/tmp/quelt-ao-baker/baked_2.glb';
        const icon = '/tmp/quelt-ao-baker/drag_icon.png';
        await page.evaluate(() => {
            document.getElementById('controls-panel').classList.add('visible');
            document.getElementById('drag-file').classList.remove('hidden');
        });
        const cases = [
            // result path, "Only AO", compression, commands that fail, the commands, the files dragged
            ['', false, 'none', [], [], null],
            [result, false, 'none', [], ['write_temp_icon'], [result]],
            [result, true, 'none', [], ['write_temp_icon', 'export_glb'], ['/tmp/quelt-ao-baker/baked_2_aoonly.glb']],
            [result, false, 'meshopt', [], ['write_temp_icon', 'export_glb'], ['/tmp/quelt-ao-baker/baked_2_meshopt.glb']],
            [result, true, 'draco', [], ['write_temp_icon', 'export_glb'], ['/tmp/quelt-ao-baker/baked_2_aoonly_draco.glb']],
            [result, false, 'none', ['write_temp_icon'], ['write_temp_icon'], null],
            [result, true, 'none', ['export_glb'], ['write_temp_icon', 'export_glb'], null],
            [result, false, 'draco', ['export_glb'], ['write_temp_icon', 'export_glb'], null]
        ];
        for (const [resultPath, aoOnly, compress, failing, commands, dragged] of cases) {
            const what = JSON.stringify({ resultPath, aoOnly, compress, failing });
            await page.evaluate(([p, a, c, f, i]) => {
                window.aoBaker.pageState.resultPath = p;
                document.getElementById('export-ao-only').checked = a;
                document.getElementById('export-compress').value = c;
                const fake = window.__aoBakerShell;
                fake.auto = {};
                for (const [name, value] of [['write_temp_icon', i], ['export_glb', null]]) {
                    if (!f.includes(name)) fake.auto[name] = value;
                }
                fake.calls.length = 0;
                fake.drags.length = 0;
            }, [resultPath, aoOnly, compress, failing, icon]);
            await dragIcon();
            await page.waitForFunction((n) => window.__aoBakerShell.calls.length === n, commands.length);
            if (failing.length) await page.evaluate((name) => window.__aoBakerShell.answer(name, false, 'Failed to write: disk full'), failing[0]);
            // The drag starts, or all its commands have been answered.
            await page.waitForFunction(([d, f]) => (d ? window.__aoBakerShell.drags.length === 1 :
                !window.__aoBakerShell.pendingNames().some((n) => f.includes(n))), [dragged, failing]);
            const { calls, drags } = await page.evaluate(() => ({ calls: window.__aoBakerShell.calls, drags: window.__aoBakerShell.drags }));
            assert.deepEqual(calls.map((c) => c.name), commands, what);
            if (dragged && commands.includes('export_glb')) {
                assert.deepEqual(calls[1].args, { tempPath: result, outputPath: dragged[0], stripTextures: aoOnly, compress }, what);
            }
            assert.deepEqual(drags, dragged ? [{ paths: dragged, iconPath: icon }] : [], what);
        }
    });

    it('draws the drag icon: a rounded blue tile labelled in white', async () => {
        await page.evaluate(() => {
            window.aoBaker.pageState.resultPath = '/tmp/quelt-ao-baker/baked_2.glb';
            document.getElementById('export-ao-only').checked = false;
            document.getElementById('export-compress').value = 'none';
            window.__aoBakerShell.auto = { write_temp_icon: '/tmp/quelt-ao-baker/drag_icon.png' };
            window.__aoBakerShell.calls.length = 0;
        });
        await dragIcon();
        await page.waitForFunction(() => window.__aoBakerShell.calls.length === 1);
        const [call] = await page.evaluate(() => window.__aoBakerShell.calls);
        const img = decodePng(Buffer.from(call.args.data));
        assert.deepEqual([img.width, img.height], [64, 64]);
        // The corners are cut round; the edges are the tile's blue.
        for (const [x, y] of [[0, 0], [63, 0], [0, 63], [63, 63]]) assert.equal(img.at(x, y)[3], 0, `corner ${x},${y}`);
        for (const [x, y] of [[32, 1], [1, 32], [62, 32], [32, 62], [10, 10]]) assert.deepEqual(img.at(x, y), [91, 155, 213, 255], `edge ${x},${y}`);
        // White lettering, and only in the middle band.
        let inside = 0, outside = 0;
        for (let y = 0; y < 64; y++) {
            for (let x = 0; x < 64; x++) {
                const [r, g, b] = img.at(x, y);
                if (r < 200 || g < 200 || b < 230) continue;
                if (y >= 24 && y <= 40 && x >= 14 && x <= 50) inside++;
                else outside++;
            }
        }
        assert.ok(inside > 30, `too little lettering: ${inside} pixels`);
        assert.equal(outside, 0);
    });
});
