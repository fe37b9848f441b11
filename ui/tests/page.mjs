// Opens the built page in Debian's Chromium (headless, WebGL 2 on SwiftShader)
// with every request answered from disk or from memory: nothing reaches the
// network.
import { chromium } from 'playwright-core';
import { mkdtempSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, extname, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

export const CHROMIUM = '/usr/bin/chromium';
export const DIST = join(dirname(fileURLToPath(import.meta.url)), '..', 'dist');
export const ORIGIN = 'http://ao-baker.test';

const TYPES = {
    '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png',
    '.wasm': 'application/wasm', '.hdr': 'application/octet-stream', '.glb': 'model/gltf-binary'
};

/**
 * Launches Chromium on the page. `files` maps extra paths (under /fixtures/)
 * to bytes; `init` (a function and its argument, or a list of them) runs in
 * the page before any of its scripts. Returns { context, page, close, requests }.
 */
export async function openPage(files = {}, { width = 1280, height = 720, init = null, locale } = {}) {
    if (!existsSync(join(DIST, 'ao-baker.html'))) {
        throw new Error(`the page is not built: run "npm run build:ui" first (${DIST})`);
    }
    const profile = mkdtempSync(join(tmpdir(), 'ao-baker-page-'));
    const context = await chromium.launchPersistentContext(profile, {
        executablePath: CHROMIUM,
        headless: true,
        viewport: { width, height },
        locale,
        deviceScaleFactor: 1,
        args: ['--no-sandbox', '--disable-gpu', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
            '--disable-background-networking', '--disable-component-update', '--disable-sync',
            '--no-first-run', '--disable-quic']
    });
    const blocked = [];
    const errors = [];
    await context.route('**/*', async (route) => {
        const url = new URL(route.request().url());
        if (url.origin !== ORIGIN) {
            blocked.push(url.href);
            return route.abort();
        }
        const path = decodeURIComponent(url.pathname);
        if (path.startsWith('/fixtures/')) {
            const body = files[path.slice('/fixtures/'.length)];
            if (!body) return route.fulfill({ status: 404, body: 'not found' });
            return route.fulfill({ status: 200, body, contentType: TYPES[extname(path)] ?? 'application/octet-stream' });
        }
        const file = normalize(join(DIST, path === '/' ? 'ao-baker.html' : path));
        if (!file.startsWith(DIST) || !existsSync(file)) return route.fulfill({ status: 404, body: 'not found' });
        return route.fulfill({ status: 200, body: readFileSync(file), contentType: TYPES[extname(file)] ?? 'application/octet-stream' });
    });
    // As the window's builds with tests do: the page publishes window.aoBaker.
    await context.addInitScript(() => { window.__queltTestHooks = true; });
    for (const script of [].concat(init ?? [])) await context.addInitScript(script.fn, script.arg);
    const page = context.pages()[0] ?? await context.newPage();
    page.on('pageerror', (err) => errors.push(String(err)));
    page.on('console', (msg) => {
        if (msg.type() === 'error') errors.push(msg.text());
    });
    await page.goto(`${ORIGIN}/ao-baker.html`);
    await page.evaluate(() => window.aoBaker.ready);
    const close = async () => {
        await context.close();
        rmSync(profile, { recursive: true, force: true });
    };
    return { context, page, close, blocked, errors };
}

/** Waits until a viewer has drawn its last accumulation sample and stopped. */
export async function settle(page, which = 'mainViewer') {
    try {
        await page.waitForFunction((w) => {
            const v = window.aoBaker.viewports[w];
            return v && v.entities.length > 0 && !v.cameraControls.isFlying() && v.accumulator.done &&
                !v.canvasResize && !v._pendingPlacement.length;
        }, which, { timeout: 60000, polling: 100 });
    } catch (err) {
        const state = await page.evaluate((w) => {
            const v = window.aoBaker.viewports[w];
            return v && {
                entities: v.entities.length, flying: v.cameraControls.isFlying(), sample: v.accumulator.sampleIndex,
                resize: v.canvasResize, pending: v._pendingPlacement.length, frames: v.framesDrawn
            };
        }, which);
        throw new Error(`${which} did not come to rest: ${JSON.stringify(state)}`, { cause: err });
    }
}

/** Sets a control of the panel as the user would, with its input and change events. */
export function setControl(page, id, value) {
    return page.evaluate(([i, v]) => {
        const el = document.getElementById(i);
        if (el.type === 'checkbox') el.checked = v;
        else el.value = v;
        el.dispatchEvent(new Event('input', { bubbles: true }));
        el.dispatchEvent(new Event('change', { bubbles: true }));
    }, [id, value]);
}
