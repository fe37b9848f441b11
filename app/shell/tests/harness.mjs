// Starts the desktop application under the virtual X server that the test
// runs in, attaches Playwright to its page through the web engine's remote
// debugging port, and loads the page's bridge module into the page so that
// the tests call the shell exactly as the page does.
import { execFileSync, spawn } from 'node:child_process';
import { createServer } from 'node:net';
import http from 'node:http';
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');

let chromium;
try {
    ({ chromium } = await import('playwright-core'));
} catch (error) {
    throw new Error(`playwright-core is missing: run "npm ci" in ${repoRoot} first (${error.message})`);
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `check` until it returns something truthy. The limit only keeps a
// broken build from hanging the run; nothing here measures speed.
export async function eventually(check, what, limitMs = 60000) {
    const end = Date.now() + limitMs;
    for (;;) {
        const value = await check();
        if (value) return value;
        if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
        await sleep(50);
    }
}

export function freePort() {
    return new Promise((resolvePort, reject) => {
        const server = createServer();
        server.on('error', reject);
        server.listen(0, '127.0.0.1', () => {
            const { port } = server.address();
            server.close(() => resolvePort(port));
        });
    });
}

// xdotool on the test's display. The window shell's native parts (menu,
// dialogs, drag and drop) live outside the page and are driven through it.
export function xdo(...args) {
    return execFileSync('xdotool', args, { encoding: 'utf8', timeout: 30000 }).trim();
}

// `pid` picks the window of one process when several run at once.
export function findWindow(title, pid) {
    const owner = pid === undefined ? [] : ['--all', '--pid', String(pid)];
    return eventually(() => {
        try {
            return xdo('search', '--onlyvisible', ...owner, '--name', `^${title}$`).split('\n')[0];
        } catch {
            return null;
        }
    }, `a window titled "${title}"`);
}

export function windowGone(title) {
    return eventually(() => {
        try {
            xdo('search', '--onlyvisible', '--name', `^${title}$`);
            return false;
        } catch {
            return true;
        }
    }, `the window "${title}" to close`);
}

export function pressIn(windowId, ...keys) {
    xdo('windowfocus', '--sync', windowId);
    for (const key of keys) xdo('key', '--clearmodifiers', key);
}

// A small HTTP server on 127.0.0.1 standing in for the update host.
export async function startUpdateHost() {
    const routes = new Map();
    const server = http.createServer((req, res) => {
        const route = routes.get(req.url);
        if (!route) {
            res.writeHead(404).end('not found');
            return;
        }
        res.writeHead(route.status, { 'Content-Length': route.body.length }).end(route.body);
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    const base = `http://127.0.0.1:${server.address().port}`;
    return {
        url: (path) => base + path,
        route: (path, status, body) => routes.set(path, { status, body: Buffer.from(body) }),
        close: () => new Promise((r) => server.close(r))
    };
}

const bridgeSource = readFileSync(join(repoRoot, 'ui/src/bridge.js'), 'utf8');

export class ShellApp {
    // env: the web engine's test settings (never the shipped application's).
    // The remembered choices live beside the temporary folder, never in the
    // home of whoever runs the tests.
    static async launch({ executable, cwd, tmpdir, args = [], updateEndpoint, configHome = join(tmpdir, '..', 'config-home') }) {
        const port = await freePort();
        const child = spawn(executable, args, {
            cwd,
            env: {
                ...process.env,
                TMPDIR: tmpdir,
                XDG_CONFIG_HOME: configHome,
                QTWEBENGINE_CHROMIUM_FLAGS: '--ignore-gpu-blocklist',
                QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
                QUELT_TEST_UPDATE_ENDPOINT: updateEndpoint
            },
            stdio: ['ignore', 'pipe', 'pipe']
        });
        const app = new ShellApp(child);
        await eventually(async () => {
            if (app.exitCode !== undefined) throw new Error(`the application exited (${app.exitCode}):\n${app.log}`);
            try {
                return (await fetch(`http://127.0.0.1:${port}/json/version`)).ok;
            } catch {
                return false;
            }
        }, 'the remote debugging port');
        app.browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`, { noDefaults: true });
        app.page = await eventually(() => app.browser.contexts().flatMap((c) => c.pages())
            .find((p) => p.url().startsWith('quelt://localhost/ao-baker.html')), 'the embedded page');
        await app.page.waitForLoadState('domcontentloaded');
        await app.page.evaluate(async (source) => {
            const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
            window.__bridge = await import(url);
        }, bridgeSource);
        // A model opened at start may have put its name in the title already.
        app.window = await findWindow('Quelt AO Baker( \u2014 .*)?', child.pid);
        return app;
    }

    constructor(child) {
        this.child = child;
        this.log = '';
        this.exitCode = undefined;
        child.stdout.on('data', (d) => { this.log += d; });
        child.stderr.on('data', (d) => { this.log += d; });
        this.exited = new Promise((r) => child.on('exit', (code, signal) => {
            this.exitCode = code ?? signal;
            r(this.exitCode);
        }));
    }

    get running() {
        return this.exitCode === undefined;
    }

    // Chooses `path` in the window's save dialog, as the user would: the
    // only way the page gains a path it may export to.
    async chooseSavePath(path) {
        await this.page.evaluate((p) => {
            window.__saveAnswer = window.__bridge.save({ title: 'Export GLB', defaultPath: p });
        }, path);
        pressIn(await findWindow('Export GLB', this.child.pid), 'Return');
        const chosen = await this.page.evaluate(() => window.__saveAnswer);
        if (chosen !== path) throw new Error(`the save dialog answered ${chosen}, not ${path}`);
    }

    evaluate(fn, arg) {
        return this.page.evaluate(fn, arg);
    }

    // Calls a command through the bridge: { ok: true, value } or
    // { ok: false, error, type } where type is what the page receives.
    invoke(name, args) {
        return this.page.evaluate(([n, a]) => window.__bridge.invoke(n, a).then(
            (value) => ({ ok: true, value }),
            (error) => ({ ok: false, error: String(error), type: typeof error })), [name, args]);
    }

    async close() {
        if (this.browser) await this.browser.close().catch(() => {});
        if (this.running) {
            this.child.kill('SIGTERM');
            await this.exited;
        }
    }
}
