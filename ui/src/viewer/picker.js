import { Picker, Mat4, LAYERID_WORLD } from 'playcanvas';
import { unprojectDepth } from './unproject.mjs';

/**
 * Depth picker: draws the world layer into an off-screen target where every
 * fragment stores its depth as the bytes of a 32-bit float, reads the pixel
 * under the pointer and turns it back into a world point.
 */
export class DepthPicker {
    constructor(app, cameraEntity, accumulator) {
        this.app = app;
        this.camera = cameraEntity;
        this.accumulator = accumulator;
        this.picker = new Picker(app, 1, 1, true);
    }

    /**
     * World point under (x, y), given in CSS pixels of the canvas, or null
     * when nothing is drawn there.
     */
    async pick(x, y) {
        const { app } = this;
        const device = app.graphicsDevice;
        const canvas = device.canvas;
        const width = device.width;
        const height = device.height;
        const px = (x * width) / Math.max(1, canvas.clientWidth);
        const py = (y * height) / Math.max(1, canvas.clientHeight);
        if (!(px >= 0 && py >= 0 && px < width && py < height)) return null;

        const cam = this.camera.camera;
        const world = app.scene.layers.getLayerById(LAYERID_WORLD);
        this.picker.resize(width, height);
        this.accumulator.suspendJitter = true;
        let depth;
        const projection = new Mat4().setPerspective(cam.fov, cam.aspectRatio, cam.nearClip, cam.farClip, cam.horizontalFov);
        const cameraWorld = this.camera.getWorldTransform().clone();
        try {
            this.picker.prepare(cam, app.scene, [world]);
            depth = await this.picker.getPointDepthAsync(Math.floor(px), Math.floor(py));
        } finally {
            this.accumulator.suspendJitter = false;
        }
        if (depth === null || depth === undefined) return null;
        const inverse = projection.clone().invert();
        const p = unprojectDepth(px, py, width, height, depth, Array.from(inverse.data), Array.from(cameraWorld.data));
        return p ? { x: p[0], y: p[1], z: p[2] } : null;
    }

    destroy() {
        this.picker.destroy();
    }
}
