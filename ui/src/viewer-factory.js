import { createGraphicsDevice, DEVICETYPE_WEBGL2 } from 'playcanvas';

/** WebGL 2 device for a viewer canvas: no antialiasing (accumulation does it), no stencil. */
export function createViewerDevice(canvas) {
    return createGraphicsDevice(canvas, {
        deviceTypes: [DEVICETYPE_WEBGL2],
        antialias: false,
        depth: true,
        stencil: false,
        alpha: true,
        xrCompatible: false,
        powerPreference: 'high-performance'
    });
}

/** What both viewports of this page share after construction. */
export function setUpViewer(viewer, settings) {
    viewer.viewerMode = 'preview';
    viewer.isSharedScene = true;
    settings.set('debug.grid', false);
    viewer.setDebugGrid(false);
    settings.set('skybox.value', 'Glass Hall');
}
