import { Vec3, SHADERLANGUAGE_GLSL, SHADERLANGUAGE_WGSL, Color } from 'playcanvas';
import { Viewer } from './viewer/viewer.js';
import { createSettings, BUILT_IN_ENVIRONMENTS } from './viewer/settings.js';
import { FRONTEND_HOOK_CHUNK, VERTEX_COLOR_HOOK_GLSL, VERTEX_COLOR_HOOK_WGSL } from './viewer/lighting-pass.js';
import { createViewerDevice, setUpViewer } from './viewer-factory.js';
import { showToast } from './notifications.js';

const DOUBLE_CLICK_MS = 300;
/** Pointer travel (CSS pixels) beyond which a press is a drag, not a click. */
const CLICK_SLOP = 5;
const HIT_FLIGHT_SECONDS = 0.35;
const MISS_FLIGHT_SECONDS = 0.5;

/** Maps the geometry view clears and restores. */
export const GEOMETRY_VIEW_MAPS = [
    'diffuseMap', 'normalMap', 'aoMap', 'glossMap', 'metalnessMap', 'specularMap', 'specularityFactorMap',
    'emissiveMap', 'opacityMap', 'lightMap', 'heightMap', 'clearCoatMap', 'clearCoatNormalMap', 'clearCoatGlossMap'
];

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

const geometryRecords = new Map();
let resultViewerPromise = null;

/** Sets up the main viewport's camera link, double-click framing and the view toggles. */
export function initViewports(mainViewer, mainSettings) {
    viewports.mainViewer = mainViewer;
    viewports.mainSettings = mainSettings;
    const canvas = mainViewer.canvas;
    for (const type of ['pointerdown', 'wheel']) {
        canvas.addEventListener(type, () => { viewports.activeViewport = 'main'; }, { passive: true });
    }
    mainViewer.app.on('update', () => {
        if (viewports.resultViewer && viewports.activeViewport === 'main') syncCamera(mainViewer, viewports.resultViewer);
    });
    installDoubleClick(mainViewer);
    installToggles();
}

/** The result viewer, created on first use on `baked-canvas`. */
export function ensureResultViewer() {
    if (viewports.resultViewer) return Promise.resolve(viewports.resultViewer);
    resultViewerPromise ??= (async () => {
        const canvas = document.getElementById('baked-canvas');
        const wrapper = document.getElementById('baked-canvas-wrapper');
        const settings = createSettings();
        const device = await createViewerDevice(canvas);
        const viewer = new Viewer(canvas, device, settings, BUILT_IN_ENVIRONMENTS, { wrapper, notify: showToast });
        setUpViewer(viewer, settings);
        for (const type of ['pointerdown', 'wheel']) {
            canvas.addEventListener(type, () => { viewports.activeViewport = 'baked'; }, { passive: true });
        }
        installDoubleClick(viewer);
        viewer.app.on('update', () => {
            if (viewports.activeViewport === 'baked') syncCamera(viewer, viewports.mainViewer);
        });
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

function distinctMaterials(viewer) {
    const materials = new Set();
    for (const root of viewer.entities) {
        for (const render of root.findComponents('render')) {
            for (const mi of render.meshInstances) materials.add(mi.material);
        }
    }
    return materials;
}

const cloneValue = (v) => (v && typeof v.clone === 'function' ? v.clone() : v);

/**
 * Geometry view: the lighting pass on surfaces stripped of their maps and
 * colours, so that only the geometry, and the AO in vertex colours, shade a
 * uniform grey. Switching off restores every remembered value exactly.
 */
export function setGeometryView(viewer, on) {
    if (on) {
        viewer.setRenderMode('lighting');
        const record = new Map();
        for (const m of distinctMaterials(viewer)) {
            const saved = { maps: {} };
            for (const name of GEOMETRY_VIEW_MAPS) {
                if (m[name]) {
                    saved.maps[name] = m[name];
                    m[name] = null;
                }
            }
            for (const name of ['emissive', 'specular']) {
                if (m[name] !== undefined) {
                    saved[name] = cloneValue(m[name]);
                    m[name] = new Color(0, 0, 0);
                }
            }
            saved.metalness = m.metalness;
            m.metalness = 0;
            saved.useMetalness = m.useMetalness;
            m.useMetalness = false;
            saved.diffuseVertexColor = m.diffuseVertexColor;
            m.diffuseVertexColor = true;
            m.getShaderChunks(SHADERLANGUAGE_GLSL).set(FRONTEND_HOOK_CHUNK, VERTEX_COLOR_HOOK_GLSL);
            m.getShaderChunks(SHADERLANGUAGE_WGSL).set(FRONTEND_HOOK_CHUNK, VERTEX_COLOR_HOOK_WGSL);
            m.shaderChunksVersion = '2.8';
            m.clearVariants();
            m.update();
            record.set(m, saved);
        }
        geometryRecords.set(viewer, record);
    } else {
        viewer.setRenderMode('default');
        const record = geometryRecords.get(viewer);
        if (record) {
            for (const [m, saved] of record) {
                for (const [name, map] of Object.entries(saved.maps)) m[name] = map;
                if ('emissive' in saved) m.emissive = saved.emissive;
                if ('specular' in saved) m.specular = saved.specular;
                m.metalness = saved.metalness;
                m.useMetalness = saved.useMetalness;
                m.diffuseVertexColor = saved.diffuseVertexColor;
                m.getShaderChunks(SHADERLANGUAGE_GLSL).delete(FRONTEND_HOOK_CHUNK);
                m.getShaderChunks(SHADERLANGUAGE_WGSL).delete(FRONTEND_HOOK_CHUNK);
                m.clearVariants();
                m.update();
            }
            geometryRecords.delete(viewer);
        }
    }
    viewer.renderNextFrame();
}

function installToggles() {
    const on = (id, fn) => document.getElementById(id)?.addEventListener('change', (e) => fn(e.target.checked));
    on('ao-only-left', (checked) => setGeometryView(viewports.mainViewer, checked));
    on('wireframe-left', (checked) => viewports.mainSettings.set('debug.wireframe', checked));
    for (const id of ['ao-only-right', 'geometry-right']) {
        on(id, (checked) => {
            if (viewports.resultViewer) setGeometryView(viewports.resultViewer, checked);
        });
    }
    on('wireframe-right', (checked) => viewports.resultSettings?.set('debug.wireframe', checked));
}
