// Dropped files: from a native path to a model in the main viewport, with the
// back end able to read it for baking and simplifying.
import { $, show } from './dom.js';
import { pageState } from './page-state.js';
import * as shell from './shell.js';
import { resetPanelForModel, rememberChoice } from './panel.js';
import { stopLive } from './live-ao.js';
import { SMOOTH_NORMALS_DEGREES } from './panel-logic.mjs';
import { viewports, resetViewToggles, nextFrame } from './viewports.js';
import {
    extensionOf, routeFor, glbCompressed, glbLacksScene, glbLacksNormals, arrivesWithFacetNormals, chooseModelEntry, modelNameOf,
    viewerFileName, windowTitle, baseName, skippedFilesNote
} from './formats.mjs';
import { expandZip } from './zip.mjs';
import { showToast } from './notifications.js';
import { resetChannelView } from './channel-view.js';

const DROP_INTERVAL_MS = 1000;
const SPINNER_LIMIT_MS = 15000;
const FAILURE_SHOWN_MS = 5000;

let spinnerTimer = null;

// The studio link shows with the empty state, and only when this build has
// an address for it: a link is never shown dead.
let studioAddress = '';
const showStudioLink = (on) => show('studio-link', on && studioAddress !== '');

async function initStudioLink() {
    const url = await shell.studioUrl().catch(() => '');
    if (typeof url !== 'string' || !/^https:\/\//.test(url)) return;
    studioAddress = url;
    const link = $('studio-link');
    link.href = url;
    link.addEventListener('click', (e) => {
        e.preventDefault();
        shell.openUrl(url).catch(() => {});
    });
    showStudioLink(!$('empty-state').classList.contains('hidden'));
}

// One timer for whatever the spinner shows: a failure's own timer, left
// running, would hide the message of the next drop.
export function showSpinner(text, shownMs = SPINNER_LIMIT_MS) {
    $('spinner-status').textContent = text;
    $('desktop-spinner').classList.add('visible');
    clearTimeout(spinnerTimer);
    spinnerTimer = setTimeout(hideSpinner, shownMs);
}

export function hideSpinner() {
    $('desktop-spinner').classList.remove('visible');
    $('spinner-status').textContent = '';
    clearTimeout(spinnerTimer);
    spinnerTimer = null;
}

/** An in-memory file: an object URL and the name it had (for archive entries, the path inside). */
const memoryFile = (name, blob) => ({ name, url: URL.createObjectURL(blob) });

/** The view toggles off, and the result viewport's toggle boxes hidden: a new model starts plain. */
function resetToggles() {
    resetViewToggles();
    resetChannelView();
    for (const id of ['toggles-right', 'ao-only-right-group', 'geometry-right-group', 'wireframe-right-group']) show(id, false);
}

async function loadDropped(path) {
    let modelName = modelNameOf(path);
    let ext = extensionOf(modelName);
    const fileUrl = shell.convertFileSrc(path);
    // A model that the back end reads itself is only checked here, not read
    // into the page: a large scan would cross into the page for nothing. Its
    // text is read below only where it decides what happens to the model.
    // The check runs beside the back end's import and is awaited before its
    // answer is used, so an unreadable file still fails with its status.
    const readByBackEnd = routeFor(ext) === 'backend';
    const checked = fetch(fileUrl, readByBackEnd ? { method: 'HEAD' } : undefined).then((response) => {
        if (!response.ok) throw new Error(`Failed to load: ${response.status}`);
        return response;
    });
    checked.catch(() => {});
    const blob = readByBackEnd ? null : await (await checked).blob();
    performance.mark('quelt:load:read');
    let model = blob ? memoryFile(modelName, blob) : { name: modelName, url: fileUrl };
    model.blob = blob;
    let companions = [model];
    let workingPath = path;
    let fromZip = false;

    if (ext === 'zip') {
        showSpinner('Extracting...');
        const entries = expandZip(new Uint8Array(await blob.arrayBuffer()));
        if (!entries.length) throw new Error('No model files found in ZIP');
        companions = entries.map((e) => Object.assign(memoryFile(e.name, new Blob([e.bytes])), { bytes: e.bytes }));
        model = chooseModelEntry(companions);
        modelName = baseName(model.name);
        ext = extensionOf(model.name);
        fromZip = true;
    }

    let bytes = null;
    const modelBytes = async () => {
        bytes ??= model.bytes ?? new Uint8Array(await (model.blob ?? await (await fetch(fileUrl)).blob()).arrayBuffer());
        return bytes;
    };
    const compressed = ext === 'glb' && glbCompressed(await modelBytes());
    const lacksScene = ext === 'glb' && glbLacksScene(await modelBytes());
    const smoothing = $('smooth-normals').checked;
    // With "Smooth normals" on, a model without normals of its own is
    // smoothed by the back end, and that model is the one baked.
    const smoothed = async (inputPath) => {
        const converted = await shell.invoke('convert_native_to_glb', { inputPath, smoothNormals: SMOOTH_NORMALS_DEGREES });
        workingPath = converted;
        return shell.resultFileUrl(converted);
    };
    let shown = model.url;
    switch (routeFor(ext, { fromZip, compressed, lacksScene })) {
    case 'backend': {
        showSpinner('Importing...');
        const objText = async () => (ext === 'obj' ? new TextDecoder('latin1').decode(await modelBytes()) : '');
        if (smoothing) {
            await checked;
            if (arrivesWithFacetNormals(ext, await objText())) {
                shown = await smoothed(path);
                break;
            }
        }
        const conversion = shell.invoke('convert_native_to_glb', { inputPath: path });
        conversion.catch(() => {});
        await checked;
        const converted = await conversion;
        performance.mark('quelt:load:imported');
        shown = shell.resultFileUrl(converted);
        break;
    }
    case 'page': {
        showSpinner('Importing...');
        // The loaders are big; most drops never need them.
        const { convertToGlb } = await import('./convert.js');
        const glb = await convertToGlb(model, companions, { keepMissingNormals: smoothing });
        if (!glb || glb.length === 0) throw new Error(`Conversion produced empty result for ${ext}`);
        workingPath = await shell.invoke('write_temp_glb', { data: glb });
        shown = smoothing && glbLacksNormals(glb)
            ? await smoothed(workingPath)
            : URL.createObjectURL(new Blob([glb], { type: 'model/gltf-binary' }));
        break;
    }
    default:
        if (fromZip) workingPath = await shell.invoke('write_temp_glb', { data: await modelBytes() });
        if (smoothing && glbLacksNormals(await modelBytes())) shown = await smoothed(workingPath);
    }

    // Where the time of a load goes, for the window's load benchmark: marks on
    // the page's performance timeline, nothing else.
    performance.mark('quelt:load:converted');
    showSpinner('Rendering...');
    const main = viewports.mainViewer;
    await main.loadFiles([{ url: shown, filename: viewerFileName(modelName) }], true);
    performance.mark('quelt:load:parsed');
    main.app.once('frameend', () => performance.mark('quelt:load:drawn'));
    await nextFrame();
    main.focus(false);

    pageState.sourcePath = path;
    pageState.workingPath = workingPath;
    pageState.workingUrl = shown;
    resetPanelForModel();
    resetToggles();
    await shell.setTitle(windowTitle(modelName));
}

let lastDrop = -Infinity;

/**
 * Loads the first dropped path; drops that come too soon, while one loads or
 * while a bake or simplification runs are dropped, not queued. (A job that
 * finished after a new model had replaced its own would show and export its
 * result as the new model's.)
 */
export async function handleDrop(paths) {
    const now = performance.now();
    if (now - lastDrop < DROP_INTERVAL_MS) return;
    lastDrop = now;
    if (pageState.loadBusy || pageState.jobBusy || globalThis.__viewerReady !== true || !paths?.length) return;
    pageState.loadBusy = true;
    // No job runs now (drops wait for them), so only a live pass is stopped.
    stopLive({ inBackEnd: true });
    performance.clearMarks();
    performance.mark('quelt:load:start');
    try {
        show('empty-state', false);
        showStudioLink(false);
        $('controls-panel').classList.add('visible');
        for (const id of ['toggles-left', 'ao-only-left-group', 'wireframe-left-group']) show(id, true);
        showSpinner('Loading...');
        $('baked-wrapper').style.display = 'none';
        $('label-original').textContent = '';
        await loadDropped(paths[0]);
        const note = skippedFilesNote(paths);
        if (note) showToast(note);
    } catch (err) {
        hideSpinner();
        show('empty-state', true);
        showStudioLink(true);
        $('controls-panel').classList.remove('visible');
        show('toggles-left', false);
        showSpinner(`Import failed: ${String(err).slice(0, 100)}`, FAILURE_SHOWN_MS);
    } finally {
        pageState.loadBusy = false;
    }
}

/**
 * The loaded model again, as a changed "Smooth normals" asks: loaded anew
 * from its file, its results gone. Not while something else runs.
 */
async function reloadModel() {
    const path = pageState.sourcePath;
    if (!path || pageState.loadBusy || pageState.jobBusy) return;
    lastDrop = -Infinity;
    await handleDrop([path]);
}

/** Files arrive only as native paths from the shell; the web view's own drops are refused. */
export function initLoading(mainViewer) {
    rememberChoice('smooth-normals', 'smoothNormals', () => reloadModel());
    initStudioLink();
    const app = $('app');
    for (const type of ['dragover', 'drop']) {
        app.addEventListener(type, (e) => {
            e.preventDefault();
            e.stopPropagation();
        }, true);
    }
    mainViewer.onLoaded(() => hideSpinner());
    const overlay = $('drop-overlay');
    return Promise.resolve()
        .then(() => shell.onDragDropEvent((event) => {
            const payload = event?.payload ?? {};
            if (payload.type === 'over') overlay.style.display = 'flex';
            else if (payload.type === 'leave') overlay.style.display = 'none';
            else if (payload.type === 'drop') {
                overlay.style.display = 'none';
                handleDrop(payload.paths);
            }
        }))
        .catch(() => {
            // Without the shell nothing can be dropped; the page still shows models.
        });
}
