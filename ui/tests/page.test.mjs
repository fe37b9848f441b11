// The viewer and the two linked viewports in Debian's Chromium: generated
// models are loaded into the built page and checked through the viewer's
// state and the pixels a person would see.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { openPage, settle, CHROMIUM } from './page.mjs';
import { glb, box, quad, merge, png, decodePng } from './glb.mjs';

const SCREENSHOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'docs', 'screenshots', 'viewports.png');
const BACKGROUND = [69, 69, 69];
/** Height of the band at the top of a viewport where the view toggles sit. */
const TOGGLE_BAND = 40;

/** True when two screenshots of a viewport are identical below the toggle band. */
function samePicture(a, b) {
    const from = TOGGLE_BAND * a.width * 4;
    return a.width === b.width && Buffer.compare(Buffer.from(a.pixels.subarray(from)), Buffer.from(b.pixels.subarray(from))) === 0;
}

/** A cube whose bounding-box diagonal is `size`, standing away from the origin. */
const cubeOfDiagonal = (size, at = [10, 5, -3]) => {
    const s = size / Math.sqrt(3);
    return glb(box(at, [at[0] + s, at[1] + s, at[2] + s]));
};

/**
 * A small still life: a plate with three blocks. `ao` gives it vertex colours
 * that darken where surfaces meet, the way a bake does.
 */
function stillLife(ao) {
    const blocks = [[[-0.9, 0, -0.5], [-0.2, 0.7, 0.2]], [[0.1, 0, -0.6], [0.6, 1.2, -0.1]], [[0.2, 0, 0.2], [0.8, 0.35, 0.8]]];
    const occlusion = (p) => {
        if (!ao) return null;
        let k = 1;
        for (const [mn, mx] of blocks) {
            const dx = Math.max(mn[0] - p[0], 0, p[0] - mx[0]);
            const dz = Math.max(mn[2] - p[2], 0, p[2] - mx[2]);
            const outside = Math.hypot(dx, dz);
            // Ground near a block, and block sides near the ground, get darker.
            if (p[1] < 1e-6) k = Math.min(k, 0.35 + 0.65 * Math.min(1, outside / 0.35));
            else if (outside < 1e-6) k = Math.min(k, 0.4 + 0.6 * Math.min(1, p[1] / 0.5));
        }
        return [k, k, k];
    };
    const plate = (() => {
        const n = 24;
        const part = { positions: [], normals: [], colors: ao ? [] : null, indices: [] };
        for (let j = 0; j <= n; j++) {
            for (let i = 0; i <= n; i++) {
                const p = [-1.3 + (2.6 * i) / n, 0, -1.1 + (2.2 * j) / n];
                part.positions.push(...p);
                part.normals.push(0, 1, 0);
                if (ao) part.colors.push(...occlusion(p));
            }
        }
        for (let j = 0; j < n; j++) {
            for (let i = 0; i < n; i++) {
                const a = j * (n + 1) + i;
                part.indices.push(a, a + n + 1, a + n + 2, a, a + n + 2, a + 1);
            }
        }
        return part;
    })();
    const parts = blocks.map(([mn, mx]) => box(mn, mx, ao ? occlusion : null));
    return glb(merge(plate, ...parts), { material: { pbrMetallicRoughness: { baseColorFactor: [0.85, 0.82, 0.78, 1], metallicFactor: 0, roughnessFactor: 0.7 } } });
}

/** Two quads side by side facing the camera: dark vertex colours on the left, light on the right. */
function twoTone() {
    const texture = png(4, 4, (x, y) => ((x + y) % 2 ? [230, 120, 40, 255] : [40, 160, 230, 255]));
    const dark = quad([-1, 0], [-0.05, 1], 0, 2, [0.2, 0.2, 0.2]);
    const light = quad([0.05, 0], [1, 1], 0, 2, [1, 1, 1]);
    return glb(merge(dark, light), {
        image: texture,
        material: { emissiveFactor: [0.2, 0.1, 0], pbrMetallicRoughness: { metallicFactor: 0.6, roughnessFactor: 0.5 } }
    });
}

const files = {
    'cube100.glb': cubeOfDiagonal(100),
    'cube2.glb': cubeOfDiagonal(2),
    'cube05.glb': cubeOfDiagonal(0.5),
    'plain.glb': stillLife(false),
    'baked.glb': stillLife(true),
    'two-tone.glb': twoTone(),
    'bouncing.glb': glb(box([0, 0, 0], [1, 1, 1]), {
        animation: { name: 'bounce', times: [0, 2, 4], translations: [[0, 0, 0], [0, 1, 0], [0, 0, 0]] }
    })
};

// Skipped only outside CI: a CI run without the browser must fail, not pass quietly.
const skip = existsSync(CHROMIUM) || process.env.CI ? false : `${CHROMIUM} is missing (Debian package chromium)`;

describe('page in Chromium', { skip, timeout: 300000 }, () => {
    let page, close, errors, blocked;

    before(async () => {
        ({ page, close, errors, blocked } = await openPage(files));
        // Pixel comparisons need a fixed resolution, and the empty-state overlay is the loading flow's business.
        await page.evaluate(() => {
            window.aoBaker.viewports.mainSettings.set('camera.adaptiveResolution', false);
            // What loading a model shows and hides.
            document.getElementById('empty-state').style.display = 'none';
            document.getElementById('studio-link').style.display = 'none';
            document.getElementById('controls-panel').classList.add('visible');
            document.getElementById('toggles-left').classList.remove('hidden');
        });
    });

    after(async () => {
        await close?.();
        assert.deepEqual(blocked, [], 'the page tried to reach the network');
        assert.deepEqual(errors.filter((e) => !/GL Driver Message/.test(e)), []);
    });

    const load = async (name, which = 'mainViewer') => {
        await page.evaluate(async ([n, w]) => {
            await window.aoBaker.viewports[w].loadFiles([{ url: `/fixtures/${n}`, filename: n }], true);
        }, [name, which]);
        await settle(page, which);
    };

    const bounds = (which = 'mainViewer') => page.evaluate((w) => {
        const b = window.aoBaker.viewports[w].getSceneBounds();
        return { center: [b.center.x, b.center.y, b.center.z], half: [b.halfExtents.x, b.halfExtents.y, b.halfExtents.z] };
    }, which);

    const shot = async (selector) => decodePng(await page.locator(selector).screenshot());

    const cameraState = (which) => page.evaluate((w) => {
        const v = window.aoBaker.viewports[w];
        const p = v.camera.getPosition();
        const f = v.cameraControls.getCameraFocus();
        return { position: [p.x, p.y, p.z], focus: [f.x, f.y, f.z], fov: v.camera.camera.fov, refAspect: v._refAspect };
    }, which);

    const near = (a, b, eps, what) => a.forEach((v, i) => assert.ok(Math.abs(v - b[i]) <= eps, `${what}: ${a} vs ${b}`));

    it('normalises the size of a model, grounds it on Y = 0 and centres it', async () => {
        const cases = [
            // file, bounding-box diagonal after placement
            ['cube100.glb', 2.1],
            ['cube2.glb', 2],
            ['cube05.glb', 2.1]
        ];
        for (const [name, diagonal] of cases) {
            await load(name);
            const b = await bounds();
            const size = 2 * Math.hypot(...b.half);
            assert.ok(Math.abs(size - diagonal) < 1e-4, `${name}: diagonal ${size}`);
            assert.ok(Math.abs(b.center[1] - b.half[1]) < 1e-4, `${name}: lowest point ${b.center[1] - b.half[1]}`);
            near([b.center[0], b.center[2]], [0, 0], 1e-4, `${name}: centre`);
        }
        const names = await page.evaluate(() => window.aoBaker.viewports.mainViewer.entities.map((e) => [e.name, e.children[0]?.name]));
        assert.deepEqual(names, [['cube05', '_scale']]);
    });

    it('draws the model framed over the background colour', async () => {
        await load('cube100.glb');
        const img = await shot('#canvas-wrapper');
        const isBackground = (p) => p.slice(0, 3).every((c, i) => Math.abs(c - BACKGROUND[i]) <= 1);
        for (const [x, y] of [[2, 2], [2, img.height - 3], [img.width - 3, img.height - 3]]) {
            assert.ok(isBackground(img.at(x, y)), `corner ${x},${y} is ${img.at(x, y)}`);
        }
        // Rows under the view toggles (top right) are left out.
        let minX = Infinity, maxX = -1, minY = Infinity, maxY = -1;
        for (let y = TOGGLE_BAND; y < img.height; y++) {
            for (let x = 0; x < img.width; x++) {
                if (!isBackground(img.at(x, y))) {
                    minX = Math.min(minX, x); maxX = Math.max(maxX, x); minY = Math.min(minY, y); maxY = Math.max(maxY, y);
                }
            }
        }
        // Framed: the whole model is in view, centred, and fills a good part of it.
        assert.ok(minX > 0 && minY > TOGGLE_BAND && maxX < img.width - 1 && maxY < img.height - 1, `model touches the edge: ${[minX, minY, maxX, maxY]}`);
        assert.ok(Math.abs((minX + maxX) / 2 - img.width / 2) < img.width * 0.05, 'not centred horizontally');
        assert.ok((maxY - minY) > img.height * 0.3, `model too small: ${maxY - minY} of ${img.height}`);
    });

    it('accumulates 25 frames at rest and then stops drawing', async () => {
        await load('cube2.glb');
        const first = await page.evaluate(() => {
            const v = window.aoBaker.viewports.mainViewer;
            v.renderNextFrame();
            return v.framesDrawn;
        });
        await settle(page);
        await page.waitForTimeout(1000);
        const last = await page.evaluate(() => window.aoBaker.viewports.mainViewer.framesDrawn);
        assert.equal(last - first, 25);
    });

    it('picks the surface under the pointer and frames on double-click', async () => {
        await load('cube2.glb');
        const rect = await page.evaluate(() => {
            const r = document.getElementById('application-canvas').getBoundingClientRect();
            return { x: r.x, y: r.y, w: r.width, h: r.height };
        });
        const b = await bounds();
        const hit = await page.evaluate(async ([x, y]) => window.aoBaker.viewports.mainViewer.picker.pick(x, y), [rect.w / 2, rect.h / 2]);
        // The camera looks along -Z at the centre: the hit lies on the front face.
        assert.ok(Math.abs(hit.z - (b.center[2] + b.half[2])) < 0.01, `hit ${JSON.stringify(hit)}`);
        assert.equal(await page.evaluate(() => window.aoBaker.viewports.mainViewer.picker.pick(2, 2)), null);

        const before = await cameraState('mainViewer');
        await page.mouse.dblclick(rect.x + rect.w / 2, rect.y + rect.h / 2);
        await page.waitForFunction(() => window.aoBaker.viewports.mainViewer.cameraControls.isFlying());
        await settle(page);
        const afterHit = await cameraState('mainViewer');
        near(afterHit.focus, [hit.x, hit.y, hit.z], 0.01, 'focus after double-click on the model');
        near(afterHit.position, before.position.map((c, i) => (c + afterHit.focus[i]) / 2), 0.01, 'halfway');

        await page.mouse.dblclick(rect.x + 3, rect.y + 3);
        await page.waitForFunction(() => window.aoBaker.viewports.mainViewer.cameraControls.isFlying());
        await settle(page);
        near((await cameraState('mainViewer')).focus, b.center, 1e-3, 'focus after double-click on the background');
    });

    it('ignores the framing key while a select element has focus', async () => {
        await load('cube2.glb');
        await page.focus('#ao-rays');
        await page.keyboard.press('f');
        assert.equal(await page.evaluate(() => window.aoBaker.viewports.mainViewer.cameraControls.isFlying()), false);
        await page.evaluate(() => document.activeElement.blur());
        await page.keyboard.press('f');
        assert.equal(await page.evaluate(() => window.aoBaker.viewports.mainViewer.cameraControls.isFlying()), true);
        await settle(page);
    });

    const showResult = () => page.evaluate(async () => {
        await window.aoBaker.showResultViewport();
        window.aoBaker.viewports.resultSettings.set('camera.adaptiveResolution', false);
    });

    it('flies with the movement keys and returns to orbiting when framing', async () => {
        await load('cube2.glb');
        const before = await cameraState('mainViewer');
        await page.keyboard.down('w');
        await page.waitForTimeout(400);
        await page.keyboard.up('w');
        await settle(page);
        const flown = await cameraState('mainViewer');
        assert.equal(await page.evaluate(() => window.aoBaker.viewports.mainViewer.cameraControls.mode), 'fly');
        // Moved forward along the view direction (-Z), still looking the same way.
        assert.ok(flown.position[2] < before.position[2] - 0.05, `did not move forward: ${flown.position} vs ${before.position}`);
        near(flown.position.slice(0, 2), before.position.slice(0, 2), 1e-4, 'sideways drift');
        await page.keyboard.press('f');
        await settle(page);
        assert.equal(await page.evaluate(() => window.aoBaker.viewports.mainViewer.cameraControls.mode), 'orbit');
        near((await cameraState('mainViewer')).focus, (await bounds()).center, 1e-3, 'focus after framing');
    });

    it('links the two cameras, driven by the viewport touched last', async () => {
        await load('plain.glb');
        await showResult();
        await load('baked.glb', 'resultViewer');
        await settle(page);
        // Projection alignment: the narrower main viewport measured its reference again.
        const main0 = await cameraState('mainViewer');
        const result0 = await cameraState('resultViewer');
        assert.ok(Math.abs(main0.fov - 40) < 1e-9, `main fov ${main0.fov}`);
        assert.equal(result0.refAspect, main0.refAspect);
        // The result viewport is one pixel narrower (its border): the same rule gives nearly the same fov.
        assert.ok(Math.abs(result0.fov - main0.fov) < 0.05, `fov ${result0.fov} vs ${main0.fov}`);

        const rectOf = (id) => page.evaluate((i) => {
            const r = document.getElementById(i).getBoundingClientRect();
            return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
        }, id);
        const drag = async (id, dx, dy) => {
            const c = await rectOf(id);
            await page.mouse.move(c.x, c.y);
            await page.mouse.down();
            await page.mouse.move(c.x + dx / 2, c.y + dy / 2, { steps: 3 });
            await page.mouse.move(c.x + dx, c.y + dy, { steps: 3 });
            await page.mouse.up();
            await settle(page, 'mainViewer');
            await settle(page, 'resultViewer');
        };
        const same = async (what) => {
            const m = await cameraState('mainViewer');
            const r = await cameraState('resultViewer');
            near(m.position, r.position, 1e-4, `${what}: positions`);
            near(m.focus, r.focus, 1e-4, `${what}: focus`);
            return m;
        };

        await drag('baked-canvas', 120, 30);
        assert.equal(await page.evaluate(() => window.aoBaker.viewports.activeViewport), 'baked');
        const afterResultDrag = await same('after rotating the result viewport');
        assert.ok(Math.hypot(...afterResultDrag.position.map((v, i) => v - main0.position[i])) > 0.1, 'the cameras did not move');

        await drag('application-canvas', -200, 0);
        assert.equal(await page.evaluate(() => window.aoBaker.viewports.activeViewport), 'main');
        const afterMainDrag = await same('after rotating the main viewport');
        assert.ok(Math.hypot(...afterMainDrag.position.map((v, i) => v - afterResultDrag.position[i])) > 0.1);

        const c = await rectOf('baked-canvas');
        await page.mouse.move(c.x, c.y);
        await page.mouse.wheel(0, -200);
        await settle(page, 'resultViewer');
        await settle(page, 'mainViewer');
        assert.equal(await page.evaluate(() => window.aoBaker.viewports.activeViewport), 'baked');
        const afterWheel = await same('after zooming the result viewport');
        const dist = (s) => Math.hypot(...s.position.map((v, i) => v - s.focus[i]));
        assert.ok(dist(afterWheel) < dist(afterMainDrag), 'the wheel did not zoom in');
    });

    it('shades the geometry view by the vertex colours and restores every material value', async () => {
        await load('two-tone.glb');
        const snapshot = () => page.evaluate(() => {
            const seen = new Set();
            const out = [];
            for (const r of window.aoBaker.viewports.mainViewer.entities[0].findComponents('render')) {
                for (const mi of r.meshInstances) {
                    const m = mi.material;
                    if (seen.has(m)) continue;
                    seen.add(m);
                    out.push({
                        diffuseMap: m.diffuseMap?.name ?? null, emissive: [m.emissive.r, m.emissive.g, m.emissive.b],
                        specular: [m.specular.r, m.specular.g, m.specular.b], metalness: m.metalness,
                        useMetalness: m.useMetalness, diffuseVertexColor: m.diffuseVertexColor,
                        chunks: [...m.getShaderChunks().keys()]
                    });
                }
            }
            return out;
        });
        const materialsBefore = await snapshot();
        const before = await shot('#application-canvas');

        await page.evaluate(() => window.aoBaker.setGeometryView(window.aoBaker.viewports.mainViewer, true));
        await settle(page);
        const geometry = await shot('#application-canvas');
        const state = await snapshot();
        assert.equal(state[0].diffuseMap, null);
        assert.equal(state[0].diffuseVertexColor, true);
        // Sample the middle of each quad: projected at the same height, left and right of the centre.
        const find = (img, fromLeft) => {
            const y = Math.floor(img.height / 2);
            const xs = [...Array(img.width).keys()].filter((x) => img.at(x, y).slice(0, 3).some((c, i) => Math.abs(c - BACKGROUND[i]) > 3));
            const left = xs[0], right = xs[xs.length - 1];
            const x = fromLeft ? Math.round(left + (right - left) * 0.22) : Math.round(left + (right - left) * 0.78);
            return img.at(x, Math.floor(img.height * 0.5));
        };
        const dark = find(geometry, true);
        const light = find(geometry, false);
        for (const p of [dark, light]) {
            // Grey, up to the slight tint of the environment's light.
            assert.ok(Math.max(...p.slice(0, 3)) - Math.min(...p.slice(0, 3)) <= 6, `not grey: ${p}`);
        }
        assert.ok(light[0] > dark[0] + 40, `dark ${dark} vs light ${light}`);
        // Texture and emission are gone in the geometry view.
        assert.notDeepEqual(find(before, false).slice(0, 3), light.slice(0, 3));

        await page.evaluate(() => window.aoBaker.setGeometryView(window.aoBaker.viewports.mainViewer, false));
        await settle(page);
        const restored = await shot('#application-canvas');
        assert.deepEqual(await snapshot(), materialsBefore);
        assert.ok(samePicture(restored, before), 'the picture differs after switching the geometry view off');
    });

    it('draws the wireframe overlay in its colour and removes it again', async () => {
        await load('cube2.glb');
        const before = await shot('#application-canvas');
        const bluish = (img) => {
            let n = 0;
            for (let i = 0; i < img.pixels.length; i += 4) {
                const [r, g, b] = img.pixels.subarray(i, i + 3);
                if (b > r + 40 && b > g + 40) n++;
            }
            return n;
        };
        await page.check('#wireframe-left');
        await settle(page);
        assert.equal(await page.evaluate(() => window.aoBaker.viewports.mainSettings.get('debug.wireframe')), true);
        assert.ok(bluish(await shot('#application-canvas')) > 200, 'no wireframe lines drawn');
        await page.uncheck('#wireframe-left');
        await settle(page);
        assert.ok(samePicture(await shot('#application-canvas'), before), 'the picture differs after switching the wireframe off');
    });

    it('offers playback controls for a model with animations', async () => {
        await page.evaluate(async () => {
            await window.aoBaker.viewports.mainViewer.loadFiles([{ url: '/fixtures/bouncing.glb', filename: 'bouncing.glb' }], true);
        });
        const bar = page.locator('#canvas-wrapper .anim-bar');
        await bar.waitFor({ state: 'visible' });
        assert.equal(await page.locator('.anim-track option').allTextContents().then((t) => t.join()), 'bounce');
        assert.equal(await page.locator('.anim-object').isVisible(), false, 'one animated object needs no selector');
        assert.deepEqual(await page.locator('.anim-speed option').allTextContents(), ['0.25x', '0.5x', '1x', '1.5x', '2x']);
        assert.equal(await page.locator('.anim-speed').inputValue(), '1');
        // Playing: frames keep coming while the model moves.
        const frames = await page.evaluate(() => window.aoBaker.viewports.mainViewer.framesDrawn);
        await page.waitForTimeout(500);
        assert.ok(await page.evaluate(() => window.aoBaker.viewports.mainViewer.framesDrawn) > frames + 2);
        // The space bar pauses; the scrubber sets the time.
        await page.keyboard.press('Space');
        assert.equal(await page.evaluate(() => window.aoBaker.viewports.mainViewer.entities[0].findComponents('anim')[0].playing), false);
        await page.locator('.anim-scrubber').fill('0.25');
        await page.waitForFunction(() => document.querySelector('.anim-time').textContent === '1.0s / 4.0s');
        // Clearing the scene hides the bar.
        await page.evaluate(() => window.aoBaker.viewports.mainViewer.resetScene());
        assert.equal(await bar.isVisible(), false);
    });

    it('shows a model and its baked result side by side (screenshot)', async () => {
        await load('plain.glb');
        await showResult();
        await load('baked.glb', 'resultViewer');
        await page.evaluate(() => {
            // The state the panel leaves after a bake.
            document.getElementById('label-original').textContent = 'Original';
            document.getElementById('label-result').textContent = 'Baked AO';
            document.getElementById('toggles-left').classList.remove('hidden');
            for (const id of ['toggles-right', 'ao-only-right-group', 'wireframe-right-group']) {
                document.getElementById(id).classList.remove('hidden');
            }
            const { mainViewer } = window.aoBaker.viewports;
            window.aoBaker.viewports.activeViewport = 'main';
            // A three-quarter view from above, framed.
            const f = mainViewer.cameraControls.getCameraFocus();
            mainViewer.cameraControls.reset(f, f.clone().add({ x: 2.2, y: 2.0, z: 3.4 }));
            mainViewer.focus(false);
        });
        await page.waitForFunction(() => !window.aoBaker.viewports.mainViewer.cameraControls.isFlying());
        await settle(page, 'mainViewer');
        await settle(page, 'resultViewer');
        mkdirSync(dirname(SCREENSHOT), { recursive: true });
        writeFileSync(SCREENSHOT, await page.screenshot());
        // Both viewports show the same framing: the model spans the same pixels in each.
        const extent = (img) => {
            let minX = Infinity, maxX = -1, minY = Infinity, maxY = -1;
            // A two-pixel frame is left out: element screenshots may catch the neighbouring borders.
            for (let y = TOGGLE_BAND; y < img.height - 2; y++) {
                for (let x = 2; x < img.width - 2; x++) {
                    if (img.at(x, y).slice(0, 3).some((c, i) => Math.abs(c - BACKGROUND[i]) > 8)) {
                        minX = Math.min(minX, x); maxX = Math.max(maxX, x); minY = Math.min(minY, y); maxY = Math.max(maxY, y);
                    }
                }
            }
            return [minX, minY, maxX, maxY];
        };
        const left = extent(await shot('#application-canvas'));
        const right = extent(await shot('#baked-canvas'));
        left.forEach((v, i) => assert.ok(Math.abs(v - right[i]) <= 2, `extents differ: ${left} vs ${right}`));

        // The baked result in the geometry view: grey, shaded by its AO.
        await page.check('#ao-only-right');
        await settle(page, 'resultViewer');
        writeFileSync(SCREENSHOT.replace('.png', '-geometry.png'), await page.screenshot());
        await page.uncheck('#ao-only-right');
        await settle(page, 'resultViewer');
    });
});
