import { Vec3 } from 'playcanvas';
import { setGeometryView } from './geometry-view.js';
import { createResultViewer } from './result-viewer.js';

const DOUBLE_CLICK_MS = 300;
/** Pointer travel (CSS pixels) beyond which a press is a drag, not a click. */
const CLICK_SLOP = 5;
const HIT_FLIGHT_SECONDS = 0.35;
const MISS_FLIGHT_SECONDS = 0.5;

export const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

/** Page state of the two viewports. */
export const viewports = {
    mainViewer: null,
    mainSettings: null,
    resultViewer: null,
    resultSettings: null,
    /** "main" or "baked": the viewport the user touched last drives the other. */
    activeViewport: 'main'
};

let resultViewerPromise = null;

/** Sets up the main viewport's camera link, double-click framing and the view toggles. */
export function initViewports(mainViewer, mainSettings) {
    viewports.mainViewer = mainViewer;
    viewports.mainSettings = mainSettings;
    linkCamera(mainViewer, 'main', () => viewports.resultViewer);
    installDoubleClick(mainViewer);
    installToggles();
}

/**
 * Camera linking: touching a viewport makes it the one that drives, and
 * while it drives, the other follows its camera every frame.
 */
function linkCamera(viewer, name, other) {
    for (const type of ['pointerdown', 'wheel']) {
        viewer.canvas.addEventListener(type, () => { viewports.activeViewport = name; }, { passive: true });
    }
    viewer.app.on('update', () => {
        const follower = other();
        if (follower && viewports.activeViewport === name) syncCamera(viewer, follower);
    });
}

/** The result viewer, created on first use on `baked-canvas`. */
export function ensureResultViewer() {
    if (viewports.resultViewer) return Promise.resolve(viewports.resultViewer);
    resultViewerPromise ??= (async () => {
        const { viewer, settings } = await createResultViewer();
        linkCamera(viewer, 'baked', () => viewports.mainViewer);
        installDoubleClick(viewer);
        viewports.resultViewer = viewer;
        viewports.resultSettings = settings;
        return viewer;
    })();
    return resultViewerPromise;
}

/**
 * Puts the target camera where the source camera is, aimed at the source's
 * focus point. Runs every frame, so a target that already matches is left
 * alone: requesting a frame regardless would restart its accumulation on
 * every frame and it would never finish refining a still image.
 */
export function syncCamera(from, to) {
    const position = from.camera.getPosition().clone();
    const focus = from.cameraControls.getCameraFocus();
    const scale = Math.max(1, position.distance(focus));
    const same = to.camera.getPosition().distance(position) <= 1e-6 * scale &&
        to.cameraControls.getCameraFocus().distance(focus) <= 1e-6 * scale;
    if (same && !to.cameraControls.isFlying()) return;
    to.cameraControls.reset(focus, position);
    to.renderNextFrame();
}

/**
 * Shows the result viewport and makes both viewports project alike: the main
 * viewport measures its reference aspect again at its new, narrower shape,
 * frames its model, and hands its projection to the result viewport.
 */
export async function showResultViewport() {
    document.getElementById('baked-wrapper').style.display = 'flex';
    const main = viewports.mainViewer;
    await nextFrame();
    await nextFrame();
    main._refAspect = 0;
    main.canvasResize = true;
    main.renderNextFrame();
    await nextFrame();
    main.focus(false);
    const result = await ensureResultViewer();
    copyProjection(main, result);
    return result;
}

/** Copies reference aspect, base fov and current fov so that both viewports project identically. */
export function copyProjection(from, to) {
    to._refAspect = from._refAspect;
    to._baseFov = from._baseFov;
    to.camera.camera.fov = from.camera.camera.fov;
    to.canvasResize = true;
    to.renderNextFrame();
}

function installDoubleClick(viewer) {
    const canvas = viewer.canvas;
    let down = null;
    let lastClick = -Infinity;
    canvas.addEventListener('pointerdown', (e) => {
        down = { x: e.clientX, y: e.clientY };
    });
    canvas.addEventListener('pointerup', (e) => {
        if (!down || Math.hypot(e.clientX - down.x, e.clientY - down.y) > CLICK_SLOP) {
            down = null;
            return;
        }
        down = null;
        const now = performance.now();
        if (now - lastClick < DOUBLE_CLICK_MS) {
            lastClick = -Infinity;
            const rect = canvas.getBoundingClientRect();
            frameAt(viewer, e.clientX - rect.left, e.clientY - rect.top);
        } else {
            lastClick = now;
        }
    });
}

/** Double-click framing: halfway towards the point under the pointer, or the whole scene on a miss. */
export async function frameAt(viewer, x, y) {
    const p = await viewer.picker.pick(x, y);
    if (p) {
        const hit = new Vec3(p.x, p.y, p.z);
        const c = viewer.camera.getPosition().clone();
        const position = new Vec3().lerp(c, hit, 0.5);
        viewer.cameraControls.flyTo(hit, position, HIT_FLIGHT_SECONDS);
        viewer.renderNextFrame();
        return;
    }
    const target = viewer.getFocusSmoothTarget();
    if (target) {
        viewer.cameraControls.flyTo(target.focus, target.position, MISS_FLIGHT_SECONDS);
        viewer.renderNextFrame();
    }
}

/**
 * The view toggles, by element id, and what each switches: the one table
 * that wiring them and resetting them for a new model share.
 */
const VIEW_TOGGLES = {
    'ao-only-left': (on) => setGeometryView(viewports.mainViewer, on),
    'wireframe-left': (on) => viewports.mainSettings.set('debug.wireframe', on),
    'ao-only-right': (on) => viewports.resultViewer && setGeometryView(viewports.resultViewer, on),
    'geometry-right': (on) => viewports.resultViewer && setGeometryView(viewports.resultViewer, on),
    'wireframe-right': (on) => viewports.resultSettings?.set('debug.wireframe', on)
};

function installToggles() {
    for (const [id, apply] of Object.entries(VIEW_TOGGLES)) {
        document.getElementById(id)?.addEventListener('change', (e) => apply(e.target.checked));
    }
}

/** Every view toggle that is on goes off, so that a new model starts in the ordinary view. */
export function resetViewToggles() {
    for (const [id, apply] of Object.entries(VIEW_TOGGLES)) {
        const box = document.getElementById(id);
        if (!box?.checked) continue;
        box.checked = false;
        apply(false);
    }
}
