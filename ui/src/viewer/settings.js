import { Observer } from '@playcanvas/observer';

/** Environment maps the viewer knows by label. */
export const BUILT_IN_ENVIRONMENTS = Object.freeze({
    'Glass Hall': 'static/skybox/glass_hall_2k.hdr'
});

/**
 * Initial values of a viewer's settings store. Features this application
 * keeps switched off still have their entries so that every handler has a
 * value to apply.
 */
export function initialSettings() {
    return {
        camera: {
            fov: 40,
            tonemapping: 'Linear',
            pixelScale: 1,
            adaptiveResolution: true,
            hq: true
        },
        skybox: {
            value: 'None',
            background: 'Solid Color',
            backgroundColor: { r: 0.271, g: 0.271, b: 0.271 },
            intensity: 1,
            rotation: 0,
            blur: 0
        },
        light: {
            enabled: false,
            color: { r: 1, g: 1, b: 1 },
            intensity: 1,
            follow: false,
            shadow: false
        },
        debug: {
            grid: true,
            wireframe: false,
            wireframeColor: { r: 0.529, g: 0.529, b: 0.965 },
            bounds: false,
            skeleton: false,
            axes: false,
            normals: 0,
            stats: false
        },
        effects: {
            enabled: false
        },
        shadowCatcher: {
            enabled: false
        },
        scene: {
            loadTime: null
        },
        ui: {
            warnings: []
        },
        xr: {
            supported: false,
            active: false
        }
    };
}

export function createSettings() {
    return new Observer(initialSettings());
}
