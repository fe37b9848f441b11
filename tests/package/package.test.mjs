// The Debian package as a user receives it: Debian's own checks, the
// desktop integration, and both programs run from the unpacked files (the
// machine is not changed) in a folder that holds nothing of the source tree.
// Run under a virtual X server after scripts/package.sh and the normal build:
//   xvfb-run -a node --test tests/package/
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ShellApp, eventually, xdo, repoRoot } from '../../app/shell/tests/harness.mjs';
import { ZIP_MODEL_FORMATS } from '../../ui/src/formats.mjs';

const ID = 'example.quelt.ao-baker';
const packageDir = join(repoRoot, 'build-package');
const debs = existsSync(packageDir) ? readdirSync(packageDir).filter((f) => /^quelt-ao-baker_.+_amd64\.deb$/.test(f)) : [];
const deb = join(packageDir, debs[0] ?? 'missing.deb');
const buildCli = join(repoRoot, 'build/cli/quelt-ao-baker-cli');

const run = (program, args, options = {}) => spawnSync(program, args, { encoding: 'utf8', timeout: 300000, ...options });

describe('the Debian package', { timeout: 900000 }, () => {
    let work, root, scratch;
    before(() => {
        assert.equal(debs.length, 1, `exactly one package in ${packageDir} (run scripts/package.sh): ${debs.join(', ')}`);
        work = mkdtempSync(join(tmpdir(), 'quelt-package-'));
        root = join(work, 'root');
        scratch = join(work, 'scratch');
        mkdirSync(scratch);
        execFileSync('dpkg-deb', ['-x', deb, root]);
    });
    after(() => {
        if (work) rmSync(work, { recursive: true, force: true });
    });

    test('passes lintian without errors', () => {
        const r = run('lintian', ['--fail-on', 'error', '--no-tag-display-limit', deb]);
        assert.equal(r.status, 0, `lintian:\n${r.stdout}${r.stderr}`);
    });

    test('installs the programs and their desktop integration where Debian looks, depending on what they link', () => {
        const expected = [
            'usr/bin/quelt-ao-baker', 'usr/bin/quelt-ao-baker-cli',
            `usr/share/applications/${ID}.desktop`, `usr/share/metainfo/${ID}.metainfo.xml`,
            `usr/share/mime/packages/${ID}.xml`,
            'usr/share/man/man1/quelt-ao-baker.1.gz', 'usr/share/man/man1/quelt-ao-baker-cli.1.gz',
            'usr/share/doc/quelt-ao-baker/copyright', 'usr/share/doc/quelt-ao-baker/changelog.gz',
            'usr/share/doc/quelt-ao-baker/THIRD-PARTY-NOTICES.txt',
            ...[16, 22, 24, 32, 48, 64, 96, 128, 192, 256, 512].map((s) => `usr/share/icons/hicolor/${s}x${s}/apps/${ID}.png`)
        ];
        for (const path of expected) assert.ok(existsSync(join(root, path)), path);
        // Icons are the size their folder says (PNG header: width, height).
        for (const s of [16, 512]) {
            const png = readFileSync(join(root, `usr/share/icons/hicolor/${s}x${s}/apps/${ID}.png`));
            assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [s, s]);
        }
        const depends = execFileSync('dpkg-deb', ['-f', deb, 'Depends'], { encoding: 'utf8' });
        for (const name of ['libqt6webenginecore6 ', 'libqt6webenginecore6-bin', 'libembree3-3', 'libtbb12', 'libzip4', 'libsodium23']) {
            assert.ok(depends.includes(name), `Depends names ${name}: ${depends}`);
        }
        assert.match(execFileSync('dpkg-deb', ['-f', deb, 'Version'], { encoding: 'utf8' }), /^\d+\.\d+\.\d+\n$/);
    });

    test('has a valid desktop entry and AppStream data, and the file manager offers it for every format the window opens', () => {
        const desktop = join(root, `usr/share/applications/${ID}.desktop`);
        let r = run('desktop-file-validate', [desktop]);
        assert.equal(r.status, 0, r.stdout + r.stderr);
        assert.equal(r.stdout + r.stderr, '', 'no hints either');
        r = run('appstreamcli', ['validate', '--no-net', join(root, `usr/share/metainfo/${ID}.metainfo.xml`)]);
        assert.equal(r.status, 0, r.stdout + r.stderr);

        const entry = readFileSync(desktop, 'utf8');
        assert.match(entry, /^Exec=quelt-ao-baker %F$/m);
        const opens = new Set(/^MimeType=(.*)$/m.exec(entry)[1].split(';').filter(Boolean));

        // Debian's file types plus the package's own, compiled as the
        // system compiles them; then each extension's type must be one the
        // entry opens.
        const mime = join(work, 'mime');
        mkdirSync(join(mime, 'packages'), { recursive: true });
        copyFileSync('/usr/share/mime/packages/freedesktop.org.xml', join(mime, 'packages/freedesktop.org.xml'));
        copyFileSync(join(root, `usr/share/mime/packages/${ID}.xml`), join(mime, `packages/${ID}.xml`));
        r = run('update-mime-database', [mime]);
        assert.equal(r.status, 0, r.stdout + r.stderr);
        const globs = readFileSync(join(mime, 'globs2'), 'utf8').split('\n').map((l) => l.split(':'));
        for (const ext of [...ZIP_MODEL_FORMATS, 'zip']) {
            const types = globs.filter(([, , glob]) => glob === `*.${ext}`).map(([, type]) => type);
            assert.ok(types.some((t) => opens.has(t)), `*.${ext} is ${types.join(', ') || 'unknown'}; the entry opens none of them`);
        }
    });

    test('runs the unpacked command-line tool like the build does, with manual pages that render cleanly', () => {
        const cli = join(root, 'usr/bin/quelt-ao-baker-cli');
        const sample = join(repoRoot, 'samples/steps.obj');
        for (const [name, args] of [['convert', []], ['bake', ['--rays', '64']]]) {
            const fromPackage = join(scratch, `package-${name}.glb`);
            const fromBuild = join(scratch, `build-${name}.glb`);
            let r = run(cli, [name, sample, fromPackage, ...args], { cwd: scratch });
            assert.equal(r.status, 0, r.stderr);
            r = run(buildCli, [name, sample, fromBuild, ...args], { cwd: scratch });
            assert.equal(r.status, 0, r.stderr);
            assert.ok(readFileSync(fromPackage).equals(readFileSync(fromBuild)), `${name}: the package's output differs from the build's`);
        }
        for (const page of ['quelt-ao-baker', 'quelt-ao-baker-cli']) {
            const r = run('man', ['--warnings', '-E', 'UTF-8', '-l', join(root, `usr/share/man/man1/${page}.1.gz`)],
                { env: { ...process.env, MANWIDTH: '80', MAN_KEEP_FORMATTING: '', PAGER: 'cat' } });
            assert.equal(r.status, 0, r.stderr);
            assert.equal(r.stderr, '', page);
            assert.match(r.stdout, new RegExp(`^NAME\\n\\s+${page}\\s+-\\s+`, 'm'));
        }
    });

    test('installs the Python module for the system Python and the add-on where the 3D suite finds it', () => {
        const packages = join(root, 'usr/lib/python3/dist-packages');
        assert.ok(existsSync(join(packages, 'quelt_ao.pyi')));
        assert.ok(existsSync(join(root, 'usr/share/blender/scripts/addons/quelt_ao_bake.py')));
        const script = 'import quelt_ao, numpy; ' +
            'v = quelt_ao.occlusion(numpy.array([[0, 0, 0], [1, 0, 0], [0, 1, 0]], "f"), [0, 1, 2], rays=8); ' +
            'print(quelt_ao.__file__, v.tolist())';
        const r = run('/usr/bin/python3', ['-c', script], { env: { ...process.env, PYTHONPATH: packages }, cwd: scratch });
        assert.equal(r.status, 0, r.stderr);
        assert.ok(r.stdout.startsWith(packages), `imported from the package: ${r.stdout}`);
        assert.ok(r.stdout.includes('[1.0, 1.0, 1.0]'), r.stdout);
        const fields = (name) => execFileSync('dpkg-deb', ['-f', deb, name], { encoding: 'utf8' });
        assert.match(fields('Suggests'), /\bblender\b/);
        assert.doesNotMatch(fields('Depends'), /blender/);
    });

    test('documents every option of the command-line tool in its manual page', () => {
        const cli = join(root, 'usr/bin/quelt-ao-baker-cli');
        const manual = run('man', ['-l', join(root, 'usr/share/man/man1/quelt-ao-baker-cli.1.gz')],
            { env: { ...process.env, MANWIDTH: '200', PAGER: 'cat' } }).stdout.replace(/\u2010/g, '-');
        for (const command of ['convert', 'bake', 'simplify', 'strip']) {
            const help = run(cli, [command, '--help']).stdout;
            const options = [...help.matchAll(/^\s+(?:-h,)?(--[a-z-]+)/gm)].map((m) => m[1]).filter((o) => o !== '--help');
            assert.ok(command === 'strip' || options.length > 5, `${command}: ${help}`);
            for (const option of options) assert.ok(manual.includes(option), `${command} ${option} is not in the manual page`);
        }
    });

    test('opens a model named on the unpacked window\'s command line, from a folder without the source tree', async () => {
        const models = join(work, 'models');
        mkdirSync(models);
        copyFileSync(join(repoRoot, 'samples/steps.obj'), join(models, 'steps.obj'));
        writeFileSync(join(models, 'second.obj'), 'v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n');
        const tmp = join(work, 'tmp');
        mkdirSync(tmp);
        const app = await ShellApp.launch({
            executable: join(root, 'usr/bin/quelt-ao-baker'), cwd: scratch, tmpdir: tmp,
            args: [join(models, 'steps.obj'), join(models, 'second.obj')]
        });
        try {
            await eventually(() => xdo('getwindowname', app.window) === 'Quelt AO Baker \u2014 steps.obj', 'the model to load');
            const note = 'One model at a time: opened steps.obj, skipped second.obj';
            await eventually(() => app.evaluate((text) => document.querySelector('.viewer-toast')?.textContent === text, note),
                'the note on the skipped file');
            // A build for users publishes no test hooks.
            assert.equal(await app.evaluate(() => typeof window.aoBaker), 'undefined');
            assert.equal(await app.evaluate(() => document.getElementById('controls-panel').classList.contains('visible')), true);
        } finally {
            await app.close();
        }
        assert.equal(readdirSync(scratch).filter((f) => !f.endsWith('.glb')).length, 0, 'nothing written to the working folder');
    });
});

test('a build with test hooks cannot be packaged', () => {
    // The normal build has them (its tests point the updater at this machine).
    const build = join(repoRoot, 'build');
    const before = readdirSync(build).filter((f) => f.endsWith('.deb'));
    const r = run('cpack', ['-G', 'DEB'], { cwd: build });
    assert.notEqual(r.status, 0, 'cpack packaged a build with test hooks');
    assert.match(r.stdout + r.stderr, /This build has test hooks \(QUELT_TEST_HOOKS=ON\), which must never\s+reach\s+users/);
    assert.deepEqual(readdirSync(build).filter((f) => f.endsWith('.deb')), before);
});
