// The result viewport's viewer: made on first use on "baked-canvas", with
// settings of its own. Linking its camera to the main one is the viewports'.
import { Viewer } from './viewer/viewer.js';
import { createSettings, BUILT_IN_ENVIRONMENTS } from './viewer/settings.js';
import { createViewerDevice, setUpViewer } from './viewer-factory.js';
import { showToast } from './notifications.js';

export async function createResultViewer() {
    const canvas = document.getElementById('baked-canvas');
    const wrapper = document.getElementById('baked-canvas-wrapper');
    const settings = createSettings();
    const device = await createViewerDevice(canvas);
    const viewer = new Viewer(canvas, device, settings, BUILT_IN_ENVIRONMENTS, { wrapper, notify: showToast });
    setUpViewer(viewer, settings);
    return { viewer, settings };
}
