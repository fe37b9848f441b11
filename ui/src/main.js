import { prepareEngine } from './viewer/engine-setup.js';
import { Viewer } from './viewer/viewer.js';
import { createSettings, BUILT_IN_ENVIRONMENTS } from './viewer/settings.js';
import { AnimationAddon } from './viewer/animation-addon.js';
import { createViewerDevice, setUpViewer } from './viewer-factory.js';
import { showToast } from './notifications.js';
import {
    viewports, initViewports, ensureResultViewer, showResultViewport, syncCamera, frameAt, nextFrame
} from './viewports.js';
import { setGeometryView } from './geometry-view.js';
import { installFetchShim } from './bridge.js';
import { initPanel } from './panel.js';
import { initLoading } from './loading.js';
import { initExport, checkForUpdates } from './export.js';
import { pageState } from './page-state.js';

async function start() {
    // The shell's web engine serves its own URL schemes to XMLHttpRequest
    // only; fetch() learns them before anything is loaded.
    installFetchShim();
    prepareEngine();
    const canvas = document.getElementById('application-canvas');
    const wrapper = document.getElementById('canvas-wrapper');
    const settings = createSettings();
    const device = await createViewerDevice(canvas);
    const viewer = new Viewer(canvas, device, settings, BUILT_IN_ENVIRONMENTS, { wrapper, notify: showToast });
    setUpViewer(viewer, settings);
    viewer.use(new AnimationAddon());
    initViewports(viewer, settings);
    initPanel();
    initExport();
    initLoading(viewer);
    await viewer.environmentReady;
    window.__viewerReady = true;
    checkForUpdates(true);
}

// The tests reach the viewports and the page state through this handle; it
// is published only where the test harness or a window built with tests
// asks for it before the page runs.
const page = {
    viewports,
    ensureResultViewer,
    showResultViewport,
    setGeometryView,
    syncCamera,
    frameAt,
    nextFrame,
    pageState,
    ready: null
};
if (globalThis.__queltTestHooks === true) window.aoBaker = page;
page.ready = start().then(() => true);
