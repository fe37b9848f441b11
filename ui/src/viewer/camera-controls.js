import { Vec2, Vec3, Quat, KEY_W, KEY_A, KEY_S, KEY_D, KEY_Q, KEY_E, KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT, KEY_SHIFT } from 'playcanvas';
import {
    easeOutCubic, dampFactor, forwardFromAngles, anglesFromForward, zoomThroughStep, wheelPixels
} from './camera-math.mjs';
import { isTextEntryFocused } from './focus.js';

const MOVE_KEYS = [KEY_W, KEY_A, KEY_S, KEY_D, KEY_Q, KEY_E, KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT];
/** Input that arrives this soon after a flight starts does not cancel it. */
const FLIGHT_GRACE_SECONDS = 0.15;
const GAMEPAD_DEAD_ZONE = 0.2;
const FAST_MOVE_FACTOR = 3;

const X_AXIS = new Vec3(1, 0, 0);
const Y_AXIS = new Vec3(0, 1, 0);
const qYaw = new Quat();
const qPitch = new Quat();

const toArray = (v) => [v.x, v.y, v.z];
const lerp = (a, b, t) => a + (b - a) * t;

/**
 * Orbit and fly camera for one viewer. The pose is a pivot with yaw, pitch and
 * distance: in orbit mode the pivot is the focus point and the camera sits
 * `distance` behind it; in fly mode the pivot is the camera itself and the
 * focus lies `distance` ahead. User input moves a target pose and the camera
 * follows it with damping; flights and resets place the camera directly.
 *
 * Pointer input is taken only from events aimed at this viewer's canvas, so
 * that two viewers on one page never steer each other.
 */
export class CameraControls {
    orbitSpeed = 18;
    flyRotateSpeed = 10;
    pinchSpeed = 0.4;
    wheelSpeed = 0.06;
    damping = 0.97;
    moveSpeed = 1;
    zoomRange = new Vec2(0.01, Infinity);
    pitchRange = new Vec2(-90, 90);

    mode = 'orbit';
    _target = { pivot: new Vec3(0, 0, 0), yaw: 0, pitch: 0, distance: 1 };
    _current = { pivot: new Vec3(0, 0, 0), yaw: 0, pitch: 0, distance: 1 };
    _flight = null;
    _pointers = new Map();
    _pinch = null;
    _listeners = [];

    /**
     * @param {import('playcanvas').AppBase} app - the viewer's application (its keyboard is read).
     * @param {import('playcanvas').Entity} cameraEntity - the camera to drive.
     * @param {HTMLCanvasElement} canvas - pointer and wheel input come only from here.
     */
    constructor(app, cameraEntity, canvas) {
        this.app = app;
        this.entity = cameraEntity;
        this.canvas = canvas;
        const pos = cameraEntity.getPosition();
        this.reset(new Vec3(0, 0, 0), pos);
        this._listen(canvas, 'pointerdown', (e) => this._onPointerDown(e));
        this._listen(canvas, 'pointermove', (e) => this._onPointerMove(e));
        this._listen(canvas, 'pointerup', (e) => this._onPointerUp(e));
        this._listen(canvas, 'pointercancel', (e) => this._onPointerUp(e));
        this._listen(canvas, 'wheel', (e) => this._onWheel(e), { passive: false });
        this._listen(canvas, 'contextmenu', (e) => e.preventDefault());
    }

    destroy() {
        for (const [el, type, fn] of this._listeners) el.removeEventListener(type, fn);
        this._listeners.length = 0;
    }

    _listen(el, type, fn, options) {
        el.addEventListener(type, fn, options);
        this._listeners.push([el, type, fn]);
    }

    // ---- public interface -------------------------------------------------

    /** Current focus point (a new vector). */
    getCameraFocus() {
        return this._focusOf(this._current);
    }

    isFlying() {
        return this._flight !== null;
    }

    /** Places the camera at once at `position`, looking at `focus`, in orbit mode. */
    reset(focus, position) {
        this._flight = null;
        this.mode = 'orbit';
        this._setPose(this._target, focus, position);
        this._copyState(this._current, this._target);
        this._apply();
    }

    /** Flies the camera to `position`, looking at `focus`, over `seconds` with a cubic ease-out. */
    flyTo(focus, position, seconds) {
        if (!(seconds > 0)) {
            this.reset(focus, position);
            return;
        }
        const fromFocus = this.getCameraFocus();
        this._setMode('orbit');
        this._flight = {
            fromFocus,
            fromPosition: this.entity.getPosition().clone(),
            toFocus: focus.clone(),
            toPosition: position.clone(),
            duration: seconds,
            elapsed: 0
        };
    }

    /** Advances flights, keyboard and gamepad movement and damping by dt seconds. */
    update(dt) {
        if (this._flight) {
            const f = this._flight;
            f.elapsed += dt;
            const t = Math.min(1, f.elapsed / f.duration);
            const e = easeOutCubic(t);
            const focus = new Vec3().lerp(f.fromFocus, f.toFocus, e);
            const position = new Vec3().lerp(f.fromPosition, f.toPosition, e);
            if (t >= 1) {
                this.reset(f.toFocus, f.toPosition);
            } else {
                this._setPose(this._target, focus, position);
                this._copyState(this._current, this._target);
                this._apply();
            }
            // Keys held during a flight wait for it to end or are taken as a cancel below.
        }
        this._updateKeys(dt);
        this._updateGamepad(dt);
        if (this._flight) return;
        const k = dampFactor(this.damping, Math.min(dt, 0.1));
        const c = this._current;
        const t = this._target;
        c.pivot.lerp(c.pivot, t.pivot, k);
        c.yaw = lerp(c.yaw, t.yaw, k);
        c.pitch = lerp(c.pitch, t.pitch, k);
        c.distance = lerp(c.distance, t.distance, k);
        // Snap once the remaining motion is invisible, so that the viewer can come to rest.
        if (c.pivot.distance(t.pivot) < 1e-6 * Math.max(1, t.distance) && Math.abs(c.yaw - t.yaw) < 1e-5 &&
            Math.abs(c.pitch - t.pitch) < 1e-5 && Math.abs(c.distance - t.distance) < 1e-6 * Math.max(1, t.distance)) {
            this._copyState(c, t);
        }
        this._apply();
    }

    // ---- pose bookkeeping -------------------------------------------------

    _focusOf(state) {
        const fwd = forwardFromAngles(state.yaw, state.pitch);
        if (this.mode === 'orbit') return state.pivot.clone();
        return new Vec3(state.pivot.x + fwd[0] * state.distance, state.pivot.y + fwd[1] * state.distance,
            state.pivot.z + fwd[2] * state.distance);
    }

    _positionOf(state) {
        const fwd = forwardFromAngles(state.yaw, state.pitch);
        if (this.mode === 'fly') return state.pivot.clone();
        return new Vec3(state.pivot.x - fwd[0] * state.distance, state.pivot.y - fwd[1] * state.distance,
            state.pivot.z - fwd[2] * state.distance);
    }

    _setPose(state, focus, position) {
        const dir = new Vec3().sub2(focus, position);
        let distance = dir.length();
        if (distance < 1e-9) {
            // Degenerate: keep the current direction.
            dir.set(...forwardFromAngles(state.yaw, state.pitch));
            distance = 1e-9;
        } else {
            dir.mulScalar(1 / distance);
        }
        const { yaw, pitch } = anglesFromForward(toArray(dir));
        state.yaw = yaw;
        state.pitch = Math.max(this.pitchRange.x, Math.min(this.pitchRange.y, pitch));
        state.distance = distance;
        state.pivot.copy(this.mode === 'orbit' ? focus : position);
    }

    _copyState(dst, src) {
        dst.pivot.copy(src.pivot);
        dst.yaw = src.yaw;
        dst.pitch = src.pitch;
        dst.distance = src.distance;
    }

    _setMode(mode) {
        if (this.mode === mode) return;
        for (const state of [this._target, this._current]) {
            const focus = this._focusOf(state);
            const position = this._positionOf(state);
            state.pivot.copy(mode === 'orbit' ? focus : position);
        }
        this.mode = mode;
    }

    _apply() {
        const c = this._current;
        qYaw.setFromAxisAngle(Y_AXIS, c.yaw);
        qPitch.setFromAxisAngle(X_AXIS, c.pitch);
        this.entity.setRotation(new Quat().mul2(qYaw, qPitch));
        this.entity.setPosition(this._positionOf(c));
    }

    /**
     * Lets user input through. Input during the first moments of a flight is
     * dropped; later input cancels the flight where the camera is.
     */
    _acceptInput() {
        if (!this._flight) return true;
        if (this._flight.elapsed < FLIGHT_GRACE_SECONDS) return false;
        this._flight = null;
        this._copyState(this._target, this._current);
        return true;
    }

    // ---- input ------------------------------------------------------------

    _rotate(dx, dy) {
        const h = Math.max(1, this.canvas.clientHeight);
        const speed = this.mode === 'fly' ? this.flyRotateSpeed : this.orbitSpeed;
        const degPerPixel = (speed * 10) / h;
        const t = this._target;
        t.yaw -= dx * degPerPixel;
        t.pitch = Math.max(this.pitchRange.x, Math.min(this.pitchRange.y, t.pitch - dy * degPerPixel));
    }

    _pan(dx, dy) {
        const t = this._target;
        const cam = this.entity.camera;
        const h = Math.max(1, this.canvas.clientHeight);
        const worldPerPixel = (2 * t.distance * Math.tan((cam.fov * Math.PI) / 360)) / h;
        const right = this.entity.right;
        const up = this.entity.up;
        t.pivot.x += (-dx * right.x + dy * up.x) * worldPerPixel;
        t.pivot.y += (-dx * right.y + dy * up.y) * worldPerPixel;
        t.pivot.z += (-dx * right.z + dy * up.z) * worldPerPixel;
    }

    _zoom(pixels) {
        const t = this._target;
        if (this.mode === 'fly') {
            const fwd = forwardFromAngles(t.yaw, t.pitch);
            const step = -pixels * 0.002 * this.moveSpeed;
            t.pivot.x += fwd[0] * step; t.pivot.y += fwd[1] * step; t.pivot.z += fwd[2] * step;
            return;
        }
        const through = zoomThroughStep(t.distance, this.moveSpeed, pixels);
        if (through > 0) {
            const fwd = forwardFromAngles(t.yaw, t.pitch);
            t.pivot.x += fwd[0] * through; t.pivot.y += fwd[1] * through; t.pivot.z += fwd[2] * through;
            return;
        }
        this._scaleDistance(Math.exp(pixels * this.wheelSpeed * 0.02));
    }

    _scaleDistance(factor) {
        const t = this._target;
        const next = t.distance * factor;
        // Never push the distance further out of the allowed range than it already is.
        const lo = Math.min(this.zoomRange.x, t.distance);
        const hi = Math.max(this.zoomRange.y, t.distance);
        t.distance = Math.max(lo, Math.min(hi, next));
    }

    _onPointerDown(e) {
        if (e.target !== this.canvas) return;
        this._pointers.set(e.pointerId, { x: e.clientX, y: e.clientY, button: e.button, shift: e.shiftKey });
        this.canvas.setPointerCapture?.(e.pointerId);
        if (this._pointers.size === 2) this._pinch = this._pinchState();
    }

    _onPointerUp(e) {
        this._pointers.delete(e.pointerId);
        this._pinch = this._pointers.size === 2 ? this._pinchState() : null;
    }

    _pinchState() {
        const [a, b] = [...this._pointers.values()];
        return { span: Math.hypot(a.x - b.x, a.y - b.y), mx: (a.x + b.x) / 2, my: (a.y + b.y) / 2 };
    }

    _onPointerMove(e) {
        if (e.target !== this.canvas) return;
        const p = this._pointers.get(e.pointerId);
        if (!p) return;
        const dx = e.clientX - p.x;
        const dy = e.clientY - p.y;
        p.x = e.clientX;
        p.y = e.clientY;
        if (dx === 0 && dy === 0) return;
        if (!this._acceptInput()) return;
        if (this._pointers.size >= 2) {
            const next = this._pinchState();
            if (this._pinch && next.span > 0) {
                const h = Math.max(1, this.canvas.clientHeight);
                this._scaleDistance(Math.exp(((this._pinch.span - next.span) / h) * this.pinchSpeed * 5));
                this._pan(next.mx - this._pinch.mx, next.my - this._pinch.my);
            }
            this._pinch = next;
            return;
        }
        const panning = p.button === 1 || p.button === 2 || p.shift || e.shiftKey;
        if (panning && this.mode === 'orbit') this._pan(dx, dy);
        else this._rotate(dx, dy);
    }

    _onWheel(e) {
        if (e.target !== this.canvas) return;
        e.preventDefault();
        if (!this._acceptInput()) return;
        this._zoom(wheelPixels(e));
    }

    _updateKeys(dt) {
        const kb = this.app.keyboard;
        if (!kb || isTextEntryFocused()) return;
        const held = (k) => (kb.isPressed(k) ? 1 : 0);
        const x = held(KEY_D) - held(KEY_A) + held(KEY_RIGHT) - held(KEY_LEFT);
        const y = held(KEY_E) - held(KEY_Q);
        const z = held(KEY_W) - held(KEY_S) + held(KEY_UP) - held(KEY_DOWN);
        if (!MOVE_KEYS.some((k) => kb.isPressed(k))) return;
        if (!this._acceptInput()) return;
        this._setMode('fly');
        const speed = this.moveSpeed * (kb.isPressed(KEY_SHIFT) ? FAST_MOVE_FACTOR : 1) * dt;
        this._moveLocal(x * speed, y * speed, z * speed);
    }

    _moveLocal(x, y, z) {
        const t = this._target;
        const fwd = forwardFromAngles(t.yaw, t.pitch);
        const right = forwardFromAngles(t.yaw - 90, 0);
        t.pivot.x += right[0] * x + fwd[0] * z;
        t.pivot.y += y + fwd[1] * z;
        t.pivot.z += right[2] * x + fwd[2] * z;
    }

    _updateGamepad(dt) {
        const pads = typeof navigator !== 'undefined' && navigator.getGamepads ? navigator.getGamepads() : [];
        for (const pad of pads) {
            if (!pad || pad.axes.length < 4) continue;
            const dz = (v) => (Math.abs(v) < GAMEPAD_DEAD_ZONE ? 0 : v);
            const [lx, ly, rx, ry] = pad.axes.map(dz);
            if (!lx && !ly && !rx && !ry) continue;
            if (!this._acceptInput()) return;
            this._setMode('fly');
            const speed = this.moveSpeed * dt;
            this._moveLocal(lx * speed, 0, -ly * speed);
            const h = Math.max(1, this.canvas.clientHeight);
            this._rotate(rx * dt * h * 0.5, ry * dt * h * 0.5);
            return;
        }
    }
}
