import {
    Application, Entity, Color, Vec3, Quat, BoundingBox, Mouse, TouchDevice, Keyboard,
    FILLMODE_NONE, RESOLUTION_FIXED, ASPECT_MANUAL, TONEMAP_LINEAR, TONEMAP_ACES, TONEMAP_ACES2,
    TONEMAP_FILMIC, TONEMAP_HEJL, TONEMAP_NEUTRAL, TONEMAP_NONE, GAMMA_SRGB, CULLFACE_NONE,
    BLEND_NONE, KEY_F, KEY_R, LAYERID_SKYBOX, SEMANTIC_COLOR, TYPE_UINT8, TYPE_UINT16, TYPE_FLOAT32
} from 'playcanvas';
import { CameraControls } from './camera-controls.js';
import { setVertexColours, showColoursOver } from './live-colours.js';
import { channelGreys, greyColours, COLOUR_CHANNELS } from './vertex-greys.mjs';
import { Accumulator } from './accumulator.js';
import { DepthPicker } from './picker.js';
import { Environment } from './environment.js';
import { Wireframe } from './wireframe.js';
import { installLightingPassHook } from './lighting-pass.js';
import { containerOptions, loadContainer } from './gltf-load.js';
import { isTextEntryFocused } from './focus.js';
import { AdaptiveResolution } from './adaptive-resolution.mjs';
import { drawingBufferSize, applyProjectionRule } from './projection.mjs';
import {
    REFERENCE_SIZE, EMPTY_SCENE_BOUNDS, normalisationScale, groundingOffset, boundsValid,
    framingTarget, clipPlanes, length
} from './placement.mjs';

const TONEMAPPING = {
    None: TONEMAP_NONE, Linear: TONEMAP_LINEAR, Filmic: TONEMAP_FILMIC, Hejl: TONEMAP_HEJL,
    ACES: TONEMAP_ACES, ACES2: TONEMAP_ACES2, Neutral: TONEMAP_NEUTRAL
};
/** Frames after a load on which a model with unusable bounds is placed again. */
const PLACEMENT_RETRIES = 5;
const FRAME_SECONDS = 0.5;
const CAMERA_EPSILON = 1e-4;
const ENVIRONMENT_EXTENSIONS = /\.(hdr|png|jpe?g|webp)$/i;
const COLOUR_TYPES = { [TYPE_UINT8]: 'uint8', [TYPE_UINT16]: 'uint16', [TYPE_FLOAT32]: 'float32' };
const ACCESSOR_COMPONENTS = { VEC3: 3, VEC4: 4 };

const vec = (a) => new Vec3(a[0], a[1], a[2]);
const arr = (v) => [v.x, v.y, v.z];
const cssColor = ({ r, g, b }) => `rgb(${Math.round(r * 255)}, ${Math.round(g * 255)}, ${Math.round(b * 255)})`;

/**
 * One 3D viewport: an engine application on one canvas with its camera,
 * camera controller, depth picker and settings store. Draws only when
 * something changed, then refines the still image over up to 25 frames.
 */
export class Viewer {
    viewerMode = 'default';
    isSharedScene = false;
    canvasResize = true;
    _refAspect = 0;
    _baseFov = 0;
    plugins = [];
    entities = [];
    renderMode = 'default';
    /** Frames drawn since construction; tests and diagnostics read it. */
    framesDrawn = 0;

    /**
     * @param {HTMLCanvasElement} canvas
     * @param {import('playcanvas').GraphicsDevice} graphicsDevice
     * @param {import('@playcanvas/observer').Observer} observer - settings store
     * @param {Record<string, string>} environments - built-in environment label -> image URL
     * @param {{ wrapper?: HTMLElement, notify?: (text: string, kind: string) => void }} [options]
     */
    constructor(canvas, graphicsDevice, observer, environments, options = {}) {
        this.canvas = canvas;
        this.observer = observer;
        this.environments = environments;
        this.wrapper = options.wrapper ?? document.getElementById('canvas-wrapper');
        this.notify = options.notify ?? ((text) => console.error(text));
        this._assets = [];
        this._renders = [];
        this._anims = [];
        this._sceneCleared = true;
        this._pendingPlacement = [];
        // What puts each mesh's own colours back while greys show over them.
        this._greyRestores = [];
        this._replacements = 0;
        this._loadStarted = null;
        this._loadedListeners = new Set();
        this._lastCameraMatrix = new Float32Array(16).fill(NaN);
        this._requested = true;
        this._adaptive = new AdaptiveResolution();

        // 1. Application with mouse, touch and window-wide keyboard input.
        const app = new Application(canvas, {
            graphicsDevice,
            mouse: new Mouse(canvas),
            touch: 'ontouchstart' in window ? new TouchDevice(canvas) : null,
            keyboard: new Keyboard(window)
        });
        this.app = app;
        app.setCanvasFillMode(FILLMODE_NONE);
        app.setCanvasResolution(RESOLUTION_FIXED, canvas.width || 1, canvas.height || 1);

        // 2. Shader hooks.
        installLightingPassHook(graphicsDevice);

        // 3. Camera and the (unused) directional light.
        const camera = new Entity('Camera');
        camera.addComponent('camera', {
            clearColor: new Color(0, 0, 0, 0),
            frustumCulling: true,
            aspectRatioMode: ASPECT_MANUAL,
            gammaCorrection: GAMMA_SRGB,
            toneMapping: TONEMAP_LINEAR
        });
        camera.setPosition(0, 1, 10);
        app.root.addChild(camera);
        this.camera = camera;
        this.cameraControls = new CameraControls(app, camera, canvas);
        this.cameraControls.zoomRange.set(0.01, Infinity);
        this.cameraControls.reset(new Vec3(0, 1, 0), new Vec3(0, 1, 10));

        const light = new Entity('Light');
        light.addComponent('light', {
            type: 'directional', castShadows: false, shadowBias: 0.2, shadowResolution: 2048,
            normalOffsetBias: 0.05
        });
        light.setEulerAngles(45, 30, 0);
        light.enabled = false;
        app.root.addChild(light);
        this.light = light;

        // 4. Rendering on demand.
        app.autoRender = false;

        // 5. Resolution follows the wrapper's size.
        this._resizeObserver = new ResizeObserver(() => {
            this.canvasResize = true;
            this.renderNextFrame();
        });
        this._resizeObserver.observe(this.wrapper);

        // 6. Keys.
        app.keyboard.on('keydown', (e) => this._onKeyDown(e));

        // 7. Accumulation, picker, environment, overlays, settings; then start.
        this.accumulator = new Accumulator(app, camera.camera);
        this._depthPicker = new DepthPicker(app, camera, this.accumulator);
        this.picker = { pick: (x, y) => this._depthPicker.pick(x, y) };
        this.environment = new Environment(app, () => this.renderNextFrame());
        this.environmentReady = Promise.resolve();
        this.wireframe = new Wireframe(app);
        this._grid = false;

        app.on('update', (dt) => this._update(dt));
        app.on('prerender', () => this._beforeFrame());
        app.on('postrender', () => this._afterFrame());
        graphicsDevice.on('devicerestored', () => this.renderNextFrame());

        this._installSettingHandlers();
        app.start();
    }

    // ---- add-ons, settings ------------------------------------------------

    use(addon) {
        this.plugins.push(addon);
        addon.init?.(this);
        return addon;
    }

    _installSettingHandlers() {
        const o = this.observer;
        const handlers = {
            'camera.fov': () => {
                // The projection rule measures its base again at the next resize.
                this._refAspect = 0;
                this.canvasResize = true;
            },
            'camera.tonemapping': (v) => {
                this.camera.camera.toneMapping = TONEMAPPING[v] ?? TONEMAP_LINEAR;
            },
            'camera.pixelScale': () => {
                this.canvasResize = true;
            },
            'camera.adaptiveResolution': () => {},
            'camera.hq': (v) => this.accumulator.setEnabled(!!v),
            'skybox.value': (v) => {
                const url = v && v !== 'None' ? (this.environments[v] ?? v) : null;
                this.environmentReady = this.environment.load(url, url ? url.split('/').pop() : undefined);
            },
            'skybox.background': (v) => {
                // With a solid background the environment lights the scene but is not drawn.
                const drawn = v !== 'Solid Color';
                const cam = this.camera.camera;
                const layers = cam.layers.filter((id) => id !== LAYERID_SKYBOX);
                cam.layers = drawn ? [...layers.slice(0, 1), LAYERID_SKYBOX, ...layers.slice(1)] : layers;
                this.environment.setBackgroundVisible(drawn);
                this.accumulator.rebuild();
            },
            'skybox.backgroundColor': (v) => {
                this.wrapper.style.backgroundColor = cssColor(v);
            },
            'skybox.intensity': (v) => this.environment.setIntensity(v),
            'skybox.rotation': (v) => this.environment.setRotation(v),
            'skybox.blur': (v) => this.environment.setBlur(v),
            'light.enabled': (v) => {
                this.light.enabled = !!v;
            },
            'debug.grid': (v) => this.setDebugGrid(!!v),
            'debug.wireframe': (v) => this.wireframe.setEnabled(!!v, this.entities),
            'debug.wireframeColor': (v) => this.wireframe.setColor(v)
        };
        const colourPaths = ['skybox.backgroundColor', 'debug.wireframeColor'];
        for (const [path, fn] of Object.entries(handlers)) {
            const apply = () => {
                fn(o.get(path));
                this.renderNextFrame();
            };
            o.on(`${path}:set`, apply);
            if (colourPaths.includes(path)) {
                for (const c of ['r', 'g', 'b']) o.on(`${path}.${c}:set`, apply);
            }
            apply();
        }
    }

    // ---- interface --------------------------------------------------------

    /** Requests one more frame and restarts the accumulation. */
    renderNextFrame() {
        this._requested = true;
        if (this.app) this.app.renderNextFrame = true;
        this.accumulator?.restart();
    }

    /**
     * While held, a change is drawn once without the anti-aliasing frames
     * that follow it; released, the picture is refined as usual.
     */
    holdAccumulation(held) {
        if (this.accumulator.held === held) return;
        this.accumulator.held = held;
        // The frame drawn while held is the first of the refinement.
        if (!held) this.app.renderNextFrame = true;
    }

    setRenderMode(mode) {
        this.renderMode = mode;
        this.camera.camera.setShaderPass(mode === 'default' ? 'forward' : `debug_${mode}`);
        this.renderNextFrame();
    }

    setDebugGrid(on) {
        this._grid = on;
        this.renderNextFrame();
    }

    /**
     * Loads files, given as { url, filename } pairs: one model (".glb" or
     * ".gltf", any other files are its companions) or an environment image.
     */
    async loadFiles(files, replaceScene = false) {
        const model = files.find((f) => /\.(glb|gltf)$/i.test(f.filename));
        if (!model) {
            const image = files.find((f) => ENVIRONMENT_EXTENSIONS.test(f.filename));
            if (image) {
                this.environmentReady = this.environment.load(image.url, image.filename);
                return this.environmentReady;
            }
            return undefined;
        }
        if (replaceScene) this.resetScene();
        // A model that replaces the scene while another such load is under
        // way wins: the earlier one, ending later, must not join it.
        const replacement = replaceScene ? ++this._replacements : this._replacements;
        this.observer.set('ui.warnings', []);
        const started = performance.now();
        const companions = new Map(files.filter((f) => f !== model).map((f) => [f.filename, f.url]));
        const warnings = [];
        let asset;
        try {
            asset = await loadContainer(this.app, model.url, model.filename,
                containerOptions(this.app, companions, warnings));
        } catch (err) {
            if (replacement === this._replacements) this.notify(String(err?.message ?? err), 'error');
            return undefined;
        }
        if (replacement !== this._replacements) {
            asset.unload();
            this.app.assets.remove(asset);
            return undefined;
        }
        this._assets.push(asset);
        const entity = asset.resource.instantiateRenderEntity();
        entity.name = this._uniqueRootName(model.filename.replace(/\.[^./]*$/, ''));
        this._prepareModel(entity);
        this.app.root.addChild(entity);
        this._startAnimations(entity, asset.resource);
        this.entities.push(entity);
        this._collectComponents();

        const first = this._sceneCleared;
        this._sceneCleared = false;
        this._pendingPlacement.push({ entity, attempts: PLACEMENT_RETRIES, frame: first });
        this._placePending();

        this.observer.set('ui.warnings', warnings);
        this._loadStarted = started;
        for (const p of this.plugins) p.onSceneLoaded?.(entity);
        this.wireframe.rebuild(this.entities);
        this.renderNextFrame();
        return entity;
    }

    /** Removes every loaded entity and asset. */
    resetScene() {
        this.showVertexGreys(null);
        for (const e of this.entities) e.destroy();
        this.entities = [];
        for (const asset of this._assets) {
            asset.unload();
            this.app.assets.remove(asset);
        }
        this._assets = [];
        this._pendingPlacement = [];
        this._collectComponents();
        this._sceneCleared = true;
        this.wireframe.rebuild([]);
        for (const p of this.plugins) p.onSceneReset?.();
        this.renderNextFrame();
    }

    /** Frames the scene, keeping the view direction unless `fixedDirection` (look along -Z). */
    focus(fixedDirection = false) {
        const target = this._framingTarget(fixedDirection);
        this.cameraControls.flyTo(target.focus, target.position, FRAME_SECONDS);
        this.renderNextFrame();
    }

    /** Framing target for the current view direction, or null with nothing loaded. */
    getFocusSmoothTarget() {
        if (!this.entities.length) return null;
        const t = this._framingTarget(false);
        return { focus: t.focus, position: t.position };
    }

    /** Union of the world bounds of every drawn mesh instance, or null when there is none. */
    getSceneBounds() {
        let box = null;
        for (const render of this._renders) {
            if (!render.enabled || !render.entity.enabled) continue;
            for (const mi of render.meshInstances) {
                const aabb = mi.aabb;
                if (!box) box = new BoundingBox(aabb.center.clone(), aabb.halfExtents.clone());
                else box.add(aabb);
            }
        }
        return box;
    }

    /**
     * Replaces the vertex colours of the last loaded model's primitives:
     * `primitives` holds { mesh, primitive, colours } with the glTF mesh and
     * primitive index and RGBA bytes per vertex. Returns how many primitives
     * took their colours (a count that does not fit is left alone).
     */
    setModelVertexColours(primitives) {
        // The colours are the model's own: greys over them would hide them.
        this.showVertexGreys(null);
        // One render per glTF mesh, one engine mesh per primitive.
        const renders = this._assets[this._assets.length - 1]?.resource?.data?.renders ?? [];
        const instances = this._renders.flatMap((r) => r.meshInstances);
        let applied = 0;
        for (const p of primitives) {
            const mesh = renders[p.mesh]?.meshes?.[p.primitive];
            if (!mesh) continue;
            const users = instances.filter((mi) => mi.mesh === mesh);
            if (setVertexColours(this.app.graphicsDevice, mesh, users, p.colours)) applied++;
        }
        this.renderNextFrame();
        return applied;
    }

    /** The names of the maps the last loaded model holds in attributes of their own. */
    vertexMapNames() {
        const maps = this._assets[this._assets.length - 1]?.resource?.data?.vertexMaps ?? [];
        return [...new Set(maps.map((m) => m.name))];
    }

    /**
     * Shows one value per vertex of the last loaded model as grey over its
     * colours: `view` is a channel ('red', 'green', 'blue', 'alpha') of its
     * colours (white where a primitive has none) or the name of a map it
     * holds in an attribute of its own (white where a primitive lacks it);
     * null shows the colours again. Returns how many primitives show greys.
     */
    showVertexGreys(view) {
        for (const restore of this._greyRestores.splice(0)) restore();
        this.renderNextFrame();
        if (!view) return 0;
        const data = this._assets[this._assets.length - 1]?.resource?.data;
        const gltf = data?.gltf;
        const instances = this._renders.flatMap((r) => r.meshInstances);
        const channel = COLOUR_CHANNELS.includes(view);
        const shown = [];
        (gltf?.meshes ?? []).forEach((gltfMesh, m) => (gltfMesh.primitives ?? []).forEach((primitive, p) => {
            const mesh = data.renders?.[m]?.meshes?.[p];
            const buffer = mesh?.vertexBuffer;
            if (!buffer) return;
            let greys;
            if (channel) {
                const element = buffer.format.elements.find((e) => e.name === SEMANTIC_COLOR);
                const accessor = gltf.accessors?.[primitive.attributes?.COLOR_0];
                const colour = element && COLOUR_TYPES[element.dataType] && {
                    offset: element.offset, stride: element.stride, type: COLOUR_TYPES[element.dataType],
                    components: ACCESSOR_COMPONENTS[accessor?.type] ?? element.numComponents
                };
                greys = channelGreys(buffer.lock(), colour || null, buffer.numVertices, view);
            } else {
                const map = data.vertexMaps?.find((e) => e.mesh === m && e.primitive === p && e.name === view);
                greys = map?.greys.length === buffer.numVertices ? map.greys : new Uint8Array(buffer.numVertices).fill(255);
            }
            const restore = showColoursOver(this.app.graphicsDevice, mesh, instances.filter((mi) => mi.mesh === mesh), greyColours(greys));
            if (restore) shown.push(restore);
        }));
        this._greyRestores = shown;
        return shown.length;
    }

    /** Caches the components the frame loop reads, so that it never walks the hierarchy. */
    _collectComponents() {
        this._renders = this.entities.flatMap((e) => e.findComponents('render'));
        this._anims = this.entities.flatMap((e) => e.findComponents('anim'));
    }

    // ---- model preparation and placement ---------------------------------

    _uniqueRootName(base) {
        const taken = new Set(this.app.root.children.map((c) => c.name));
        let name = base;
        for (let i = 1; taken.has(name); i++) name = `${base} (${i})`;
        return name;
    }

    _prepareModel(entity) {
        const seen = new Set();
        for (const render of entity.findComponents('render')) {
            for (const mi of render.meshInstances) {
                const m = mi.material;
                if (seen.has(m)) continue;
                seen.add(m);
                if (m.cull === CULLFACE_NONE) {
                    m.twoSidedLighting = true;
                    if (m.blendType !== BLEND_NONE) m.depthWrite = true;
                    m.update();
                }
            }
        }
        // Cameras and lights that come with a model would take over the viewport's own.
        for (const c of entity.findComponents('camera')) c.enabled = false;
        for (const l of entity.findComponents('light')) l.enabled = false;
    }

    /** Plays a model's animations; the component needs the entity in the scene. */
    _startAnimations(entity, resource) {
        const animations = resource.animations ?? [];
        if (animations.length) {
            entity.addComponent('anim', { activate: true, speed: 1 });
            const names = [];
            for (const a of animations) {
                // State names may not contain dots: those address nodes in the anim system.
                let name = (a.resource?.name || `Animation ${names.length + 1}`).replace(/\./g, '_');
                while (names.includes(name)) name += "'";
                names.push(name);
                entity.anim.assignAnimation(name, a.resource);
            }
            entity.animationNames = names;
            entity.anim.baseLayer.play(names[0]);
        }
    }

    /** Places every model waiting for usable bounds; gives up after the retries. */
    _placePending() {
        this._pendingPlacement = this._pendingPlacement.filter((p) => {
            if (!this.entities.includes(p.entity)) return false;
            if (this._place(p.entity)) {
                if (p.frame) this._frameAfterPlacement();
                return false;
            }
            p.attempts--;
            return p.attempts >= 0;
        });
    }

    _frameAfterPlacement() {
        const target = this._framingTarget(true);
        this.cameraControls.flyTo(target.focus, target.position, FRAME_SECONDS);
    }

    _boundsOf(entity) {
        let box = null;
        for (const render of entity.findComponents('render')) {
            for (const mi of render.meshInstances) {
                if (!box) box = new BoundingBox(mi.aabb.center.clone(), mi.aabb.halfExtents.clone());
                else box.add(mi.aabb);
            }
        }
        return box;
    }

    /** Normalises the size of a model and grounds it; false while its bounds are unusable. */
    _place(entity) {
        let box = this._boundsOf(entity);
        if (!box || !boundsValid(arr(box.center), arr(box.halfExtents))) return false;
        const size = 2 * box.halfExtents.length();
        const scale = normalisationScale(size, REFERENCE_SIZE);
        let root = entity;
        if (scale !== 1) {
            root = new Entity(entity.name, this.app);
            root.setLocalPosition(entity.getLocalPosition());
            root.setLocalRotation(entity.getLocalRotation());
            const scaleNode = new Entity('_scale', this.app);
            scaleNode.setLocalScale(scale, scale, scale);
            entity.parent.removeChild(entity);
            entity.setLocalPosition(0, 0, 0);
            entity.setLocalRotation(Quat.IDENTITY);
            root.addChild(scaleNode);
            scaleNode.addChild(entity);
            this.app.root.addChild(root);
            this.entities[this.entities.indexOf(entity)] = root;
            box = this._boundsOf(root);
        }
        const offset = groundingOffset(arr(box.center), arr(box.halfExtents));
        root.translate(offset[0], offset[1], offset[2]);
        this.renderNextFrame();
        return true;
    }

    _framingTarget(fixedDirection) {
        const box = this.getSceneBounds();
        const bounds = box && boundsValid(arr(box.center), arr(box.halfExtents))
            ? { center: arr(box.center), halfExtents: arr(box.halfExtents) }
            : EMPTY_SCENE_BOUNDS;
        const direction = fixedDirection ? [0, 0, -1] : arr(this.camera.forward);
        const cam = this.camera.camera;
        const t = framingTarget(bounds, direction, cam.fov, cam.aspectRatio || 1);
        this.cameraControls.moveSpeed = t.moveSpeed;
        this.cameraControls.zoomRange.set(t.zoomRange[0], t.zoomRange[1]);
        return { focus: vec(t.focus), position: vec(t.position) };
    }

    // ---- frame loop --------------------------------------------------------

    _onKeyDown(e) {
        if (isTextEntryFocused()) return;
        for (const p of this.plugins) {
            if (p.onKeyDown?.(e.event ?? e)) return;
        }
        if (e.key === KEY_F) {
            this.focus(false);
        } else if (e.key === KEY_R) {
            this.cameraControls.reset(new Vec3(0, 0, 0), new Vec3(2, 2, 2));
            this.renderNextFrame();
        }
    }

    _update(dt) {
        this.cameraControls.update(dt);
        let changed = false;
        for (const p of this.plugins) {
            if (p.update?.(dt)) changed = true;
        }
        if (this._pendingPlacement.length) this._placePending();

        if (this.observer.get('camera.adaptiveResolution')) {
            const fps = this.app.stats?.frame?.fps ?? 0;
            const next = this._adaptive.update(performance.now(), fps, this.observer.get('camera.pixelScale'));
            if (next !== null) this.observer.set('camera.pixelScale', next);
        }
        if (this.canvasResize) {
            this._applyResize();
            changed = true;
        }
        const m = this.camera.getWorldTransform().data;
        for (let i = 0; i < 16; i++) {
            if (!(Math.abs(m[i] - this._lastCameraMatrix[i]) <= CAMERA_EPSILON)) {
                changed = true;
                break;
            }
        }
        if (this.cameraControls.isFlying() || this._animationPlaying()) changed = true;
        if (changed || this._requested) {
            this.renderNextFrame();
        } else if (!this.accumulator.done) {
            this.app.renderNextFrame = true;
        }
        this._requested = false;
    }

    _animationPlaying() {
        return this._anims.some((a) => a.enabled && a.playing);
    }

    /** Projection rule: resolution from the displayed size, fov keeping the reference width. */
    _applyResize() {
        this.canvasResize = false;
        const { width, height } = drawingBufferSize(this.canvas.clientWidth, this.canvas.clientHeight,
            window.devicePixelRatio || 1, this.observer.get('camera.pixelScale'));
        if (width < 1 || height < 1) return;
        const device = this.app.graphicsDevice;
        if (device.width !== width || device.height !== height) device.setResolution(width, height);
        const aspect = width / height;
        const cam = this.camera.camera;
        cam.aspectRatio = aspect;
        const r = applyProjectionRule({ refAspect: this._refAspect, baseFov: this._baseFov }, aspect,
            this.observer.get('camera.fov'));
        this._refAspect = r.refAspect;
        this._baseFov = r.baseFov;
        cam.fov = r.fov;
    }

    /**
     * Calls `listener(ms)` once the first frame of each load is drawn. Unlike
     * the "scene.loadTime" setting, it fires for every load, even when two
     * take the same time. Returns the function that stops it.
     */
    onLoaded(listener) {
        this._loadedListeners.add(listener);
        return () => this._loadedListeners.delete(listener);
    }

    _beforeFrame() {
        this._updateClipPlanes();
        this.accumulator.beforeFrame();
        if (this._grid) this._drawGrid();
    }

    _afterFrame() {
        this.framesDrawn++;
        this._lastCameraMatrix.set(this.camera.getWorldTransform().data);
        this.accumulator.afterFrame();
        if (this._loadStarted !== null) {
            const ms = Math.round(performance.now() - this._loadStarted);
            this._loadStarted = null;
            this.observer.set('scene.loadTime', `${ms}ms`);
            for (const listener of this._loadedListeners) listener(ms);
        }
    }

    _updateClipPlanes() {
        const box = this.getSceneBounds();
        const bounds = box && boundsValid(arr(box.center), arr(box.halfExtents))
            ? { center: arr(box.center), halfExtents: arr(box.halfExtents) }
            : EMPTY_SCENE_BOUNDS;
        const { near, far } = clipPlanes(bounds.center, 2 * length(bounds.halfExtents),
            arr(this.camera.getPosition()), arr(this.cameraControls.getCameraFocus()), arr(this.camera.forward));
        const cam = this.camera.camera;
        cam.nearClip = near;
        cam.farClip = far;
    }

    _drawGrid() {
        const lines = [];
        const colors = [];
        const n = 10;
        const c = new Color(0.5, 0.5, 0.5, 1);
        for (let i = -n; i <= n; i++) {
            lines.push(new Vec3(i * 0.5, 0, -n * 0.5), new Vec3(i * 0.5, 0, n * 0.5));
            lines.push(new Vec3(-n * 0.5, 0, i * 0.5), new Vec3(n * 0.5, 0, i * 0.5));
            colors.push(c, c, c, c);
        }
        this.app.drawLines(lines, colors);
    }
}
