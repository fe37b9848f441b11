import { MeshInstance, StandardMaterial, Color, RENDERSTYLE_WIREFRAME, LAYERID_WORLD, SHADERLANGUAGE_GLSL, SHADERLANGUAGE_WGSL } from 'playcanvas';
import { FRONTEND_HOOK_CHUNK } from './lighting-pass.js';

/**
 * Wireframe overlay: a line-drawing copy of every drawn mesh instance with an
 * unlit material in the wireframe colour. The model's own materials get a
 * depth bias while it is on so that the lines win the depth test, and get
 * their previous bias back when it goes off.
 */
export class Wireframe {
    enabled = false;
    _instances = [];
    _biased = new Map();

    constructor(app) {
        this.app = app;
        this.material = new StandardMaterial();
        this.material.name = 'viewer-wireframe';
        this.material.useLighting = false;
        this.material.useSkybox = false;
        this.material.diffuse = new Color(0, 0, 0);
        this.material.emissive = new Color(0.529, 0.529, 0.965);
        // The lines keep their colour in the lighting pass of the geometry view.
        this.material.getShaderChunks(SHADERLANGUAGE_GLSL).set(FRONTEND_HOOK_CHUNK, '');
        this.material.getShaderChunks(SHADERLANGUAGE_WGSL).set(FRONTEND_HOOK_CHUNK, '');
        this.material.shaderChunksVersion = '2.8';
        this.material.update();
    }

    setColor({ r, g, b }) {
        this.material.emissive = new Color(r, g, b);
        this.material.update();
    }

    setEnabled(on, roots) {
        this.enabled = on;
        this.rebuild(roots);
    }

    /** Recreates the overlay for the given model roots (after a load, or when toggled). */
    rebuild(roots) {
        this._clear();
        if (!this.enabled) return;
        const layer = this.app.scene.layers.getLayerById(LAYERID_WORLD);
        for (const root of roots) {
            for (const render of root.findComponents('render')) {
                if (!render.entity.enabled || !render.enabled) continue;
                for (const src of render.meshInstances) {
                    const mi = new MeshInstance(src.mesh, this.material, src.node);
                    mi.renderStyle = RENDERSTYLE_WIREFRAME;
                    mi.skinInstance = src.skinInstance;
                    mi.morphInstance = src.morphInstance;
                    mi.castShadow = false;
                    mi.pick = false;
                    this._instances.push(mi);
                    const m = src.material;
                    if (!this._biased.has(m)) {
                        this._biased.set(m, [m.depthBias, m.slopeDepthBias]);
                        m.depthBias = 1;
                        m.slopeDepthBias = 1;
                    }
                }
            }
        }
        layer.addMeshInstances(this._instances);
    }

    _clear() {
        if (this._instances.length) {
            this.app.scene.layers.getLayerById(LAYERID_WORLD).removeMeshInstances(this._instances);
            this._instances = [];
        }
        for (const [m, [bias, slope]] of this._biased) {
            m.depthBias = bias;
            m.slopeDepthBias = slope;
        }
        this._biased.clear();
    }
}
