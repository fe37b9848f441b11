// The desktop application end to end: the real window under a virtual X
// server, its page driven through Playwright, the native parts (menu,
// dialogs, drag and drop) through xdotool. Run by run_e2e.sh.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { spawn } from 'node:child_process';
import { chmodSync, chownSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync,
    symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';

import { ShellApp, eventually, findWindow, pressIn, sleep, startUpdateHost, windowGone, xdo } from './harness.mjs';

const executable = process.env.QUELT_SHELL;
assert.ok(executable, 'QUELT_SHELL names the application to test');

// ------------------------------------------------------------ fixtures

// A floor grid with a sphere resting on it: the floor under the sphere is
// occluded, so the bake has real work to do. `n` sets the vertex count.
function floorAndSphere(n) {
    const lines = [];
    let count = 0;
    const grid = [];
    for (let i = 0; i <= n; i++) {
        for (let j = 0; j <= n; j++) {
            lines.push(`v ${(i / n) * 4 - 2} 0 ${(j / n) * 4 - 2}`);
            grid.push(++count);
        }
    }
    const at = (i, j) => grid[i * (n + 1) + j];
    for (let i = 0; i < n; i++) {
        for (let j = 0; j < n; j++) {
            lines.push(`f ${at(i, j)} ${at(i, j + 1)} ${at(i + 1, j + 1)}`, `f ${at(i, j)} ${at(i + 1, j + 1)} ${at(i + 1, j)}`);
        }
    }
    const rings = n;
    const first = count + 1;
    for (let r = 0; r <= rings; r++) {
        const theta = (Math.PI * r) / rings;
        for (let s = 0; s < rings; s++) {
            const phi = (2 * Math.PI * s) / rings;
            lines.push(`v ${Math.sin(theta) * Math.cos(phi)} ${1 + Math.cos(theta)} ${Math.sin(theta) * Math.sin(phi)}`);
            count++;
        }
    }
    const sp = (r, s) => first + r * rings + (s % rings);
    for (let r = 0; r < rings; r++) {
        for (let s = 0; s < rings; s++) {
            lines.push(`f ${sp(r, s)} ${sp(r + 1, s)} ${sp(r + 1, s + 1)}`, `f ${sp(r, s)} ${sp(r + 1, s + 1)} ${sp(r, s + 1)}`);
        }
    }
    return lines.join('\n') + '\n';
}

// The smallest GLB: a JSON chunk and a binary chunk whose views lie about
// where their bytes are.
function lyingGlb() {
    const json = JSON.stringify({
        asset: { version: '2.0' },
        images: [{ bufferView: 0, mimeType: 'image/png' }],
        bufferViews: [{ buffer: 0, byteOffset: 1000000, byteLength: 64 }, { buffer: 0, byteOffset: 4, byteLength: 4000 }],
        buffers: [{ byteLength: 8 }],
        accessors: [{ bufferView: 1, componentType: 5126, count: 1000, type: 'SCALAR' }]
    });
    const jsonBytes = Buffer.from(json.padEnd(Math.ceil(json.length / 4) * 4, ' '));
    const bin = Buffer.alloc(8, 1);
    const header = Buffer.alloc(12);
    header.write('glTF', 0);
    header.writeUInt32LE(2, 4);
    header.writeUInt32LE(12 + 8 + jsonBytes.length + 8 + bin.length, 8);
    const chunk = (type, body) => {
        const h = Buffer.alloc(8);
        h.writeUInt32LE(body.length, 0);
        h.write(type, 4);
        return Buffer.concat([h, body]);
    };
    return Buffer.concat([header, chunk('JSON', jsonBytes), chunk('BIN\0', bin)]);
}

// A 1x1 PNG for the drag icon.
const PNG = Buffer.from(
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==', 'base64');

const bakeArgs = (inputPath, aoRays = 32) => ({
    inputPath, aoRays, aoRadius: 0.5, aoIntensity: 1, aoMin: 0.05, cavityStrength: 0, aoSmooth: true
});

const sha256 = (path) => createHash('sha256').update(readFileSync(path)).digest('hex');

// ------------------------------------------------------------ set-up

const work = mkdtempSync(join(tmpdir(), 'quelt-shell-e2e-'));
const cwd = join(work, 'cwd');
const appTmp = join(work, 'tmp');
// This user's folder; each window works in a subfolder of its own, learned
// from the window's first result.
const tempRoot = join(appTmp, `quelt-ao-baker-${process.getuid()}`);
let tempDir;
// Results of the first window that later tests use.
const results = {};
const models = join(cwd, 'models');
// The application runs as a copy, so a faulty updater could only ever
// replace the copy.
const appCopy = join(work, 'bin', 'quelt-ao-baker');
for (const d of [cwd, appTmp, models, join(work, 'bin'), join(work, 'out')]) mkdirSync(d, { recursive: true });
copyFileSync(executable, appCopy);
execFileSync('chmod', ['755', appCopy]);

const small = join(models, 'small.obj');
const large = join(models, 'large.obj');
const notAModel = join(models, 'notes.txt');
const notGiven = join(models, 'other.obj');
writeFileSync(small, floorAndSphere(12));
writeFileSync(large, floorAndSphere(160));
writeFileSync(notAModel, 'just text\n');
writeFileSync(notGiven, floorAndSphere(4));
// Left by an "earlier run" that has ended: the set-up must remove it before
// any command.
mkdirSync(join(tempRoot, 'window-earlier'), { recursive: true, mode: 0o700 });
chmodSync(tempRoot, 0o700);
writeFileSync(join(tempRoot, 'window-earlier', 'baked_7.glb'), 'stale');

// A test key, made now; the application trusts only its own build-time key.
execFileSync('sh', ['-c', 'minisign -G -W -p test.pub -s test.key >/dev/null && '
    + 'printf "new program" > package && minisign -S -s test.key -m package >/dev/null'], { cwd: work });
const updateHost = await startUpdateHost();
const manifest = (version) => JSON.stringify({
    version, notes: 'Faster baking', pub_date: '2025-05-01T12:00:00Z',
    platforms: {
        'linux-x86_64': { url: updateHost.url('/package'), signature: readFileSync(join(work, 'package.minisig')).toString('base64') },
        'linux-aarch64': { url: updateHost.url('/package'), signature: readFileSync(join(work, 'package.minisig')).toString('base64') }
    }
});
updateHost.route('/latest.json', 200, manifest('1.1.2'));
updateHost.route('/package', 200, readFileSync(join(work, 'package')));

after(async () => {
    await updateHost.close();
    rmSync(work, { recursive: true, force: true });
});

// ------------------------------------------------------------ first run

describe('the application window', () => {
    let app;
    const number = (p) => Number(/_(\d+)\.glb$/.exec(p)[1]);
    before(async () => {
        // The models the tests use are handed over as the user would: named
        // on the command line ("Open with"). The page loads the first.
        app = await ShellApp.launch({
            executable: appCopy, cwd, tmpdir: appTmp, args: [small, large, notAModel], updateEndpoint: updateHost.url('/latest.json')
        });
        await eventually(() => xdo('getwindowname', app.window) === 'Quelt AO Baker \u2014 small.obj', 'the page to load the opened model');
        await app.evaluate(async () => {
            window.__events = [];
            await window.__bridge.listen('ao-progress', (e) => window.__events.push(e.payload));
        });
        tempDir = dirname((await app.invoke('write_temp_glb', { data: [] })).value);
    });
    after(async () => {
        await app?.close();
    });

    const takeEvents = () => app.evaluate(() => window.__events.splice(0));

    test('works in a private folder of its own, after the folders of ended runs are gone', () => {
        assert.equal(existsSync(join(tempRoot, 'window-earlier')), false);
        assert.equal(dirname(tempDir), tempRoot);
        assert.equal(statSync(tempRoot).mode & 0o777, 0o700);
        assert.equal(statSync(tempDir).mode & 0o777, 0o700);
        for (const name of readdirSync(tempDir)) assert.equal(statSync(join(tempDir, name)).mode & 0o777, 0o600, name);
        if (process.getuid() === 0) assert.match(app.log, /running as root, so the web engine's sandbox is off\n/);
    });

    test('answers every command, numbering files across kinds, with bake progress on ao-progress', async () => {
        const native = await app.invoke('convert_native_to_glb', { inputPath: small });
        assert.ok(native.ok, native.error);
        const n = number(native.value);
        assert.equal(native.value, join(tempDir, `native_${n}.glb`));

        await takeEvents();
        const baked = await app.invoke('bake_ao', bakeArgs(native.value));
        assert.deepEqual(baked, { ok: true, value: join(tempDir, `baked_${n + 1}.glb`) });
        results.baked = baked.value;
        // Every event of the job is on the page before its answer.
        const events = await takeEvents();
        const types = events.map((e) => e.type);
        assert.ok(types.includes('start') && types.includes('advance') && types.includes('finish'), types.join());
        const start = events.find((e) => e.type === 'start');
        assert.equal(typeof start.stage, 'string');
        assert.ok(Number.isInteger(start.total) && start.total > 0);
        const percents = events.filter((e) => e.type === 'advance').map((e) => e.percent);
        assert.ok(percents.every((p) => typeof p === 'number' && Number.isFinite(p)));
        assert.ok(Math.max(...percents) >= 99, `last percent ${Math.max(...percents)}`);
        for (const e of events) assert.deepEqual(Object.keys(e)[0], 'type');

        const bytes = [...readFileSync(baked.value).subarray(0, 64)];
        const converted = await app.invoke('write_temp_glb', { data: bytes });
        assert.deepEqual(converted, { ok: true, value: join(tempDir, `converted_${n + 2}.glb`) });
        assert.deepEqual([...readFileSync(converted.value)], bytes);

        const simplified = await app.invoke('simplify_mesh', { inputPath: baked.value, targetRatio: 0.5, algorithm: 'quadric' });
        assert.ok(simplified.ok, simplified.error);
        assert.deepEqual(Object.keys(simplified.value).sort(), ['original_triangles', 'path', 'simplified_triangles']);
        assert.equal(simplified.value.path, join(tempDir, `simplified_${n + 3}.glb`));
        assert.ok(simplified.value.simplified_triangles < simplified.value.original_triangles);

        const copy = join(work, 'out', 'copy.glb');
        await app.chooseSavePath(copy);
        assert.deepEqual(await app.invoke('export_glb', { tempPath: baked.value, outputPath: copy, stripTextures: false }),
            { ok: true, value: null });
        assert.equal(sha256(copy), sha256(baked.value));
        const stripped = join(work, 'out', 'stripped.glb');
        await app.chooseSavePath(stripped);
        assert.deepEqual(await app.invoke('export_glb', { tempPath: baked.value, outputPath: stripped, stripTextures: true }),
            { ok: true, value: null });
        assert.equal(readFileSync(stripped).subarray(0, 4).toString(), 'glTF');

        const icon1 = await app.invoke('write_temp_icon', { data: [...PNG] });
        const icon2 = await app.invoke('write_temp_icon', { data: [1, 2, 3] });
        assert.deepEqual(icon1, { ok: true, value: join(tempDir, 'drag_icon.png') });
        assert.deepEqual(icon2, icon1);
        assert.deepEqual([...readFileSync(icon2.value)], [1, 2, 3]);

        assert.deepEqual(await app.invoke('cancel_bake'), { ok: true, value: null });
        // A request with nothing running is cleared by the next bake.
        const later = await app.invoke('bake_ao', bakeArgs(small, 8));
        assert.deepEqual(later, { ok: true, value: join(tempDir, `baked_${n + 4}.glb`) });
        await takeEvents();
    });

    test('serves results through the local-file scheme and refuses everything else', async () => {
        // A link planted in the window's folder leads nowhere the page may go.
        symlinkSync('/etc/passwd', join(tempDir, 'planted.glb'));
        const result = await app.evaluate(async (paths) => {
            const { convertFileSrc } = window.__bridge;
            const read = async (path) => {
                const r = await fetch(convertFileSrc(path));
                return { status: r.status, ok: r.ok, size: (await r.arrayBuffer()).byteLength, type: r.headers.get('content-type') };
            };
            const out = {};
            for (const [name, path] of Object.entries(paths)) out[name] = await read(path);
            // Without the shim's help, the engine itself refuses the request.
            out.rawXhr = await new Promise((resolve) => {
                const xhr = new XMLHttpRequest();
                xhr.open('GET', convertFileSrc(paths.outside));
                xhr.onload = () => resolve(`loaded ${xhr.status}`);
                xhr.onerror = () => resolve('error');
                xhr.send();
            });
            out.url = convertFileSrc('/a dir/#1?.glb');
            return out;
        }, {
            baked: results.baked,
            missing: join(tempDir, 'baked_99.glb'),
            notDropped: notGiven,
            outside: '/etc/hostname',
            planted: join(tempDir, 'planted.glb')
        });
        assert.deepEqual(result.baked, { status: 200, ok: true, size: statSync(results.baked).size, type: 'model/gltf-binary' });
        assert.equal(result.missing.status, 404);
        for (const name of ['notDropped', 'outside', 'planted']) {
            assert.deepEqual([name, result[name].status, result[name].ok], [name, 403, false]);
        }
        assert.equal(result.rawXhr, 'error');
        assert.equal(result.url, 'quelt-file://localhost/a%20dir/%231%3F.glb');
    });

    test('refuses paths the user did not give it, writing nothing', async () => {
        const planted = join(tempDir, 'planted.glb');
        const outside = join(work, 'out', 'written_by_page.glb');
        const cases = [
            ['convert_native_to_glb', { inputPath: '/etc/passwd' }, /^Failed to read: Refused: \/etc\/passwd is neither/],
            ['bake_ao', bakeArgs(notGiven), /^Failed to read model: Refused: /],
            ['export_glb', { tempPath: '/etc/passwd', outputPath: join(work, 'out', 'copy.glb'), stripTextures: false },
                /^Failed to export: Refused: \/etc\/passwd is neither/],
            ['export_glb', { tempPath: results.baked, outputPath: outside, stripTextures: false },
                /^Failed to export: Refused: .*written_by_page\.glb was not chosen in this window's save dialog$/],
            ['export_glb', { tempPath: planted, outputPath: outside, stripTextures: true }, /^Failed to read baked model: Refused: /]
        ];
        for (const [name, args, pattern] of cases) {
            const r = await app.invoke(name, args);
            assert.equal(r.ok, false, `${name} ${JSON.stringify(args)}`);
            assert.match(r.error, pattern);
        }
        assert.equal(existsSync(outside), false);
        rmSync(planted);
        assert.ok(readdirSync(tempDir).every((f) => /^(native|baked|converted|simplified)_\d+\.glb$|^drag_icon\.png$/.test(f)));
    });

    test('runs the page under a policy that keeps foreign scripts out', async () => {
        const outcome = await app.evaluate(async (hostUrl) => {
            const inline = document.createElement('script');
            inline.textContent = 'window.__inlineRan = true';
            document.head.append(inline);
            const remote = await new Promise((resolve) => {
                const s = document.createElement('script');
                s.src = hostUrl;
                s.onload = () => resolve('loaded');
                s.onerror = () => resolve('refused');
                document.head.append(s);
            });
            await new Promise((r) => setTimeout(r, 100));
            return { inline: window.__inlineRan === true, remote };
        }, updateHost.url('/latest.json'));
        assert.deepEqual(outcome, { inline: false, remote: 'refused' });
    });

    test('refuses bad arguments and unknown names before any work', async () => {
        const before = (await app.invoke('write_temp_glb', { data: [] })).value;
        const cases = [
            ['bake_ao', { ...bakeArgs(small), aoRays: 64.5 }, /`aoRays`.*`bake_ao`/],
            ['bake_ao', { ...bakeArgs(small), aoRays: -1 }, /`aoRays`.*`bake_ao`/],
            ['bake_ao', { ...bakeArgs(small), aoSmooth: 1 }, /`aoSmooth`.*`bake_ao`/],
            ['simplify_mesh', { inputPath: small, targetRatio: '0.5', algorithm: 'quadric' }, /`targetRatio`.*`simplify_mesh`/],
            ['convert_native_to_glb', {}, /`inputPath`.*`convert_native_to_glb`/],
            ['write_temp_glb', { data: [0, 255, 256] }, /`data`.*`write_temp_glb`/],
            ['write_temp_glb', { data: new Array(10000).fill(1).concat([1.5]) }, /`data`.*`write_temp_glb`/],
            ['write_temp_icon', { data: 'AAAA' }, /`data`.*`write_temp_icon`/],
            ['export_glb', { tempPath: small, outputPath: 5, stripTextures: false }, /`outputPath`.*`export_glb`/],
            ['Bake_ao', bakeArgs(small), /^Unknown command: Bake_ao$/],
            ['bake', {}, /^Unknown command: bake$/]
        ];
        for (const [name, args, pattern] of cases) {
            const r = await app.invoke(name, args);
            assert.equal(r.ok, false, name);
            assert.equal(r.type, 'string', 'the page receives the error text itself');
            assert.match(r.error, pattern);
        }
        // No progress was sent and no file number taken.
        assert.deepEqual(await takeEvents(), []);
        const next = (await app.invoke('write_temp_glb', { data: [] })).value;
        const number = (p) => Number(/converted_(\d+)\.glb$/.exec(p)[1]);
        assert.equal(number(next), number(before) + 1);
    });

    test('keeps the page\'s choices only under their names and with values that bake, and gives the defaults otherwise', async () => {
        const set = (key, value) => app.evaluate(([k, v]) => window.__bridge.setPreference(k, v).then(() => 'kept', String), [key, value]);
        const cases = [
            // the key, the value the page sends, whether the shell keeps it
            ['aoTarget', 'attribute', true],
            ['aoTarget', 'none', true],
            ['aoTarget', 'purple', false],
            ['aoTarget', 3, false],
            ['thicknessChannel', 'alpha', true],
            ['thicknessChannel', 'attribute', false],
            ['curvatureChannel', 'blue', true],
            ['curvatureChannel', true, false],
            ['sixteenBit', true, true],
            ['sixteenBit', 'on', false],
            ['maxError', 65, false],
            ['channelOfTheDay', 'red', false]
        ];
        for (const [key, value, kept] of cases) {
            assert.equal(await set(key, value), kept ? 'kept' : `Unknown preference: ${key}`, `${key} ${value}`);
        }
        const maps = async () => {
            const { aoTarget, thicknessChannel, curvatureChannel, sixteenBit } = await app.evaluate(() => window.__bridge.preferences());
            return [aoTarget, thicknessChannel, curvatureChannel, sixteenBit];
        };
        assert.deepEqual(await maps(), ['none', 'alpha', 'blue', true]);
        // A hand-edited file: what is no name of a choice is its default.
        const file = join(appTmp, '..', 'config-home', 'quelt-ao-baker', 'preferences.ini');
        writeFileSync(file, '[General]\naoTarget=purple\nthicknessChannel=7\ncurvatureChannel=\n');
        assert.deepEqual(await maps(), ['color', 'off', 'off', false]);
        rmSync(file);
    });

    test('cancels a running bake, leaving a gap in the numbering', async () => {
        const first = (await app.invoke('write_temp_glb', { data: [] })).value;
        await takeEvents();
        await app.evaluate((args) => {
            window.__bake = window.__bridge.invoke('bake_ao', args).then((v) => ({ ok: true, v }), (e) => ({ ok: false, e }));
        }, bakeArgs(large, 4096));
        await eventually(() => app.evaluate(() => window.__events.some((e) => e.type === 'advance')), 'the bake to advance');
        assert.deepEqual(await app.invoke('cancel_bake'), { ok: true, value: null });
        const outcome = await app.evaluate(() => window.__bake);
        assert.deepEqual(outcome, { ok: false, e: 'AO baking failed: Cancelled' });
        const next = (await app.invoke('write_temp_glb', { data: [] })).value;
        assert.equal(number(next), number(first) + 2);
        assert.equal(existsSync(join(tempDir, `baked_${number(first) + 1}.glb`)), false);
        await takeEvents();
    });

    test('answers bad input clearly and keeps running', async () => {
        const missing = join(work, 'nowhere', 'x.glb');
        const cases = [
            ['convert_native_to_glb', { inputPath: notAModel }, /^Failed to read: /],
            ['bake_ao', bakeArgs(missing), /^Failed to read model: /],
            ['simplify_mesh', { inputPath: missing, targetRatio: 0.5, algorithm: 'meshopt' }, /^Failed to read model: /],
            ['export_glb', { tempPath: missing, outputPath: join(work, 'out', 'a.glb'), stripTextures: false }, /^Failed to export: /],
            ['export_glb', { tempPath: missing, outputPath: join(work, 'out', 'a.glb'), stripTextures: true }, /^Failed to read baked model: /],
            ['export_glb', { tempPath: results.baked, outputPath: join(work, 'nowhere', 'a.glb'), stripTextures: false }, /^Failed to export: /]
        ];
        for (const [name, args, pattern] of cases) {
            const r = await app.invoke(name, args);
            assert.equal(r.ok, false, `${name} ${JSON.stringify(args)}`);
            assert.match(r.error, pattern);
        }

        // A GLB whose views point past its binary chunk.
        const lying = await app.invoke('write_temp_glb', { data: [...lyingGlb()] });
        assert.ok(lying.ok);
        const strip = await app.invoke('export_glb', { tempPath: lying.value, outputPath: join(work, 'out', 'lying.glb'), stripTextures: true });
        assert.equal(typeof (strip.ok ? strip.value : strip.error), strip.ok ? 'object' : 'string');

        // Two jobs at once: both answer, with their own numbers.
        const [a, b] = await app.evaluate((args) => Promise.all([
            window.__bridge.invoke('bake_ao', args[0]), window.__bridge.invoke('convert_native_to_glb', args[1])
        ]), [bakeArgs(small, 8), { inputPath: small }]);
        assert.match(a, /baked_\d+\.glb$/);
        assert.match(b, /native_\d+\.glb$/);
        await takeEvents();

        // 100 MB of bytes as one array of numbers.
        const big = await app.evaluate(async () => {
            const data = new Array(100 * 1024 * 1024);
            for (let i = 0; i < data.length; i++) data[i] = (i * 7) & 255;
            return window.__bridge.invoke('write_temp_glb', { data }).then((v) => ({ ok: true, v }), (e) => ({ ok: false, e }));
        });
        assert.ok(big.ok, big.e);
        const written = readFileSync(big.v);
        assert.equal(written.length, 100 * 1024 * 1024);
        assert.deepEqual([written[0], written[1], written[written.length - 1]], [0, 7, ((written.length - 1) * 7) & 255]);
        rmSync(big.v);

        assert.ok(app.running);
        assert.deepEqual(await app.invoke('cancel_bake'), { ok: true, value: null });
    });

    test('shows native dialogs and answers the page', async () => {
        const saveTo = join(work, 'out', 'chair_ao.glb');
        // Each dialog is opened by the page, answered with a key, and its
        // answer read back from the page.
        const cases = [
            ['message', ['Saved to:\n/x.glb', { title: 'Export Complete' }], 'Export Complete', 'Return', 'closed'],
            ['ask', ['A new version (v9.9.9) is available. Update now?',
                { title: 'Quelt AO Baker Update', kind: 'info', okLabel: 'Update', cancelLabel: 'Later' }],
            'Quelt AO Baker Update', 'Escape', false],
            ['ask', ['Update now?', { title: 'Quelt AO Baker Update', okLabel: 'Update', cancelLabel: 'Later' }],
                'Quelt AO Baker Update', 'Return', true],
            ['save', [{ title: 'Export GLB', defaultPath: saveTo, filters: [{ name: 'GLB Model', extensions: ['glb'] }] }],
                'Export GLB', 'Return', saveTo],
            ['save', [{ title: 'Export GLB', defaultPath: '/tmp/model_ao.glb' }], 'Export GLB', 'Escape', null]
        ];
        for (const [fn, args, title, key, expected] of cases) {
            await app.evaluate(([f, a]) => {
                window.__dialog = window.__bridge[f](...a).then((value) => (value === undefined ? 'closed' : value));
            }, [fn, args]);
            pressIn(await findWindow(title), key);
            assert.equal(await app.evaluate(() => window.__dialog), expected, `${fn} answered with ${key}`);
            await windowGone(title);
        }
        // The dismissed dialog had a file selected all the same.
        const dismissed = await app.invoke('export_glb', { tempPath: results.baked, outputPath: '/tmp/model_ao.glb', stripTextures: false });
        assert.equal(dismissed.ok, false);
        assert.match(dismissed.error, /^Failed to export: Refused: \/tmp\/model_ao\.glb was not chosen in this window's save dialog$/);
    });

    test('runs the page hooks and the about box from the menu', async () => {
        // Before the page installs its hooks, the menu items do nothing.
        await app.evaluate(() => {
            delete window.__showLicenses;
            delete window.__appCheckForUpdates;
        });
        pressIn(app.window, 'alt+h', 'l');
        pressIn(app.window, 'alt+q', 'c');
        await sleep(300);
        assert.ok(app.running);

        await app.evaluate(() => {
            window.__menu = [];
            window.__showLicenses = () => window.__menu.push('licenses');
            window.__appCheckForUpdates = () => window.__menu.push('updates');
        });
        pressIn(app.window, 'alt+h', 'l');
        await eventually(() => app.evaluate(() => window.__menu.length === 1), 'the licences hook');
        pressIn(app.window, 'alt+q', 'c');
        await eventually(() => app.evaluate(() => window.__menu.length === 2), 'the update hook');
        assert.deepEqual(await app.evaluate(() => window.__menu), ['licenses', 'updates']);

        // No icon file in the working directory: the about box opens with the
        // icon the program carries.
        pressIn(app.window, 'alt+q', 'a');
        pressIn(await findWindow('About Quelt AO Baker'), 'Escape');
        await windowGone('About Quelt AO Baker');
    });

    test('gives the page the configured size, the menu bar on top of it', async () => {
        assert.deepEqual(await app.evaluate(() => [window.innerWidth, window.innerHeight]), [1000, 700]);
    });

    test('sets the window title for the page', async () => {
        await app.evaluate(() => window.__bridge.setTitle('small.obj \u2014 Quelt AO Baker'));
        assert.equal(xdo('getwindowname', app.window), 'small.obj \u2014 Quelt AO Baker');
        await app.evaluate(() => window.__bridge.setTitle('Quelt AO Baker'));
    });

    test('checks for updates and refuses a package its key did not sign', async () => {
        assert.equal(await app.evaluate(() => window.__bridge.checkForUpdate()), null);

        updateHost.route('/latest.json', 200, manifest('9.9.9'));
        const update = await app.evaluate(async () => {
            const u = await window.__bridge.checkForUpdate();
            return { version: u.version, currentVersion: u.currentVersion, notes: u.notes, date: u.date,
                installed: await u.downloadAndInstall().then(() => 'installed', String) };
        });
        assert.deepEqual(update, {
            version: '9.9.9', currentVersion: '1.1.2', notes: 'Faster baking', date: '2025-05-01T12:00:00Z',
            installed: 'The update was refused: the package was signed with another key'
        });
        assert.equal(sha256(appCopy), sha256(executable));

        updateHost.route('/latest.json', 500, 'down');
        const failed = await app.evaluate(() => window.__bridge.checkForUpdate().then(() => 'ok', String));
        assert.match(failed, /^Could not fetch the update manifest: .* answered HTTP 500$/);
        updateHost.route('/latest.json', 200, manifest('1.1.2'));
    });

    // Last before quitting: the page itself may act on the drop.
    test('drags a result out of the window, and reports the drop of it on the window', async () => {
        const result = results.baked;
        const icon = (await app.invoke('write_temp_icon', { data: [...PNG] })).value;
        const foreignIcon = await app.evaluate((p) => window.__bridge.startDrag([p], '/etc/hostname').then(() => 'started', String), result);
        assert.equal(foreignIcon, 'Cannot use /etc/hostname as the drag icon: not a file of this window');
        await app.evaluate(async () => {
            window.__drops = [];
            await window.__bridge.onDragDropEvent((e) => window.__drops.push(e.payload));
        });
        const refused = await app.evaluate(() => window.__bridge.startDrag(['/etc/hostname'], '').then(() => 'started', String));
        assert.equal(refused, 'Cannot drag /etc/hostname: not a file of this application');

        xdo('mousemove', '--window', app.window, '300', '300');
        xdo('mousedown', '1');
        await app.evaluate(([path, iconPath]) => {
            window.__drag = window.__bridge.startDrag([path], iconPath).then(() => 'done', String);
        }, [result, icon]);
        for (const [x, y] of [[310, 310], [400, 350], [500, 420], [520, 430]]) {
            await sleep(150);
            xdo('mousemove', '--window', app.window, String(x), String(y));
        }
        await sleep(150);
        xdo('mouseup', '1');
        assert.equal(await app.evaluate(() => window.__drag), 'done');
        const drops = await eventually(async () => {
            const d = await app.evaluate(() => window.__drops);
            return d.some((e) => e.type === 'drop') && d;
        }, 'the drop event');
        assert.deepEqual(drops[0], { type: 'enter', paths: [result], position: drops[0].position });
        assert.ok(drops.some((e) => e.type === 'over' && typeof e.position.x === 'number'));
        const drop = drops.find((e) => e.type === 'drop');
        assert.deepEqual(drop.paths, [result]);
        assert.ok(Math.abs(drop.position.x - 520) < 40 && Math.abs(drop.position.y - 430) < 60, JSON.stringify(drop.position));
    });

    test('keeps running through all of it and quits with the menu shortcut', async () => {
        assert.ok(app.running);
        assert.deepEqual(await app.invoke('cancel_bake'), { ok: true, value: null });
        pressIn(app.window, 'ctrl+q');
        assert.equal(await app.exited, 0, app.log.slice(-4000));
    });
});

// ------------------------------------------------------------ second run

describe('opening a model named on the command line', () => {
    let app;
    after(async () => {
        await app?.close();
    });

    test('reaches the page as a drop of that path, after the earlier results are gone', async (t) => {
        app = await ShellApp.launch({
            executable: appCopy, cwd, tmpdir: appTmp, args: ['models/small.obj'], updateEndpoint: updateHost.url('/latest.json')
        });
        assert.equal(existsSync(results.baked), false);
        assert.equal(existsSync(tempDir), false);
        const early = await app.evaluate(async () => {
            window.__drops = [];
            await window.__bridge.onDragDropEvent((e) => window.__drops.push(e.payload));
            // The shell waits for the page to be ready for drops.
            const wasReady = window.__viewerReady === true;
            window.__viewerReady = true;
            return wasReady;
        });
        const status = (path) => app.evaluate((p) => fetch(window.__bridge.convertFileSrc(p)).then((r) => r.status), path);
        await eventually(async () => (await status(small)) === 200, 'the opened file to become readable');
        assert.equal(await status(large), 403, 'only the opened file');
        if (early) t.diagnostic('the page was ready before the test listened: only the file access was checked');
        if (!early) {
            const drops = await eventually(async () => {
                const d = await app.evaluate(() => window.__drops);
                return d.some((e) => e.type === 'drop') && d;
            }, 'the drop event');
            assert.deepEqual(drops.map((e) => e.type), ['enter', 'over', 'drop']);
            assert.deepEqual(drops[2].paths, [small]);
        }
    });
});

describe('a model whose name looks like an option', () => {
    let app;
    after(async () => {
        await app?.close();
    });

    // A downloaded folder can hold a file of any name; "quelt-ao-baker *"
    // hands them all over, and Qt must read none of them as its own option
    // (-reverse would mirror the whole window).
    test('opens as a model and changes nothing of how the window starts', async () => {
        copyFileSync(small, join(cwd, '-reverse'));
        app = await ShellApp.launch({
            executable: appCopy, cwd, tmpdir: appTmp, args: ['-reverse'], updateEndpoint: updateHost.url('/latest.json')
        });
        // Only a file handed over as a model becomes readable for the page;
        // the page then refuses it for its missing extension, as it would
        // any such file dropped on it.
        const model = join(cwd, '-reverse');
        const status = () => app.evaluate((p) => fetch(window.__bridge.convertFileSrc(p)).then((r) => r.status), model);
        await eventually(async () => (await status()) === 200, 'the file named -reverse to be opened as a model');
        assert.equal(await app.evaluate(() => getComputedStyle(document.body).direction), 'ltr');
    });
});

// ------------------------------------------------------------ the temporary folder

describe('a temporary folder that is not safe', () => {
    // Another local user could have made the folder first; the application
    // must neither write into it nor follow it, and must say why it stops.
    const cases = [
        ['a link to the victim\'s folder', (root, victim) => symlinkSync(victim, root), 'it is a symbolic link'],
        ['a folder open to everyone', (root) => {
            mkdirSync(root);
            chmodSync(root, 0o777);
        }, 'other users have access to it (mode 0777)'],
        ['a folder of another user', (root) => {
            mkdirSync(root, { mode: 0o700 });
            chownSync(root, 65534, 65534);
        }, 'it belongs to another user (uid 65534)']
    ];
    for (const [what, plant, reason] of cases) {
        test(`stops the application with a message when it is ${what}`, async () => {
            const base = mkdtempSync(join(work, 'planted-'));
            const victim = join(base, 'victim');
            mkdirSync(victim);
            writeFileSync(join(victim, 'notes.txt'), 'mine');
            const root = join(base, `quelt-ao-baker-${process.getuid()}`);
            plant(root, victim);
            if (process.getuid() !== 0 && what.includes('another user')) return;  // only root can plant that one
            const child = spawn(appCopy, [], {
                cwd, env: { ...process.env, TMPDIR: base, QTWEBENGINE_CHROMIUM_FLAGS: '--ignore-gpu-blocklist' },
                stdio: ['ignore', 'pipe', 'pipe']
            });
            let log = '';
            child.stdout.on('data', (d) => { log += d; });
            child.stderr.on('data', (d) => { log += d; });
            let exitCode;
            const exited = new Promise((r) => child.on('exit', (code) => { exitCode = code; r(code); }));
            // Whatever keeps the dialog from showing, the failure carries the
            // application's own words.
            const dialog = await findWindow('Quelt AO Baker cannot start', child.pid).catch((error) => {
                child.kill('SIGKILL');
                throw new Error(`${error.message} (exit ${exitCode}); the application said:\n${log}`);
            });
            assert.ok(log.includes(`The temporary folder ${root} is not safe to use: ${reason}.`), log);
            pressIn(dialog, 'Return');
            assert.equal(await exited, 1);
            assert.deepEqual(readdirSync(victim), ['notes.txt']);
            assert.equal(readFileSync(join(victim, 'notes.txt'), 'utf8'), 'mine');
        });
    }
});

describe('two windows at once', () => {
    let first;
    let second;
    after(async () => {
        await first?.close();
        await second?.close();
    });

    test('keep their own results, numbered from 1 each, and export their own', async () => {
        const sharedTmp = mkdtempSync(join(work, 'two-'));
        const launch = () => ShellApp.launch({ executable: appCopy, cwd, tmpdir: sharedTmp, updateEndpoint: updateHost.url('/latest.json') });
        first = await launch();
        const a = await first.invoke('write_temp_glb', { data: [...Buffer.from('first window')] });
        second = await launch();
        const b = await second.invoke('write_temp_glb', { data: [...Buffer.from('second window')] });
        assert.ok(a.ok && b.ok, `${a.error} ${b.error}`);
        assert.match(a.value, /converted_1\.glb$/);
        assert.match(b.value, /converted_1\.glb$/);
        assert.notEqual(dirname(a.value), dirname(b.value));
        // The second start left the first window's result alone.
        assert.equal(readFileSync(a.value, 'utf8'), 'first window');

        const saved = join(work, 'out', 'first-window.glb');
        await first.chooseSavePath(saved);
        assert.deepEqual(await first.invoke('export_glb', { tempPath: a.value, outputPath: saved, stripTextures: false }),
            { ok: true, value: null });
        assert.equal(readFileSync(saved, 'utf8'), 'first window');
        // Neither window may read the other's results.
        const status = await second.evaluate((p) => fetch(window.__bridge.convertFileSrc(p)).then((r) => r.status), a.value);
        assert.equal(status, 403);
    });
});
