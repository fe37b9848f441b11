// The controls under the viewports: bake and simplify jobs, their progress
// and cancellation, and the result viewport they fill.
import { $, show } from './dom.js';
import { pageState } from './page-state.js';
import * as shell from './shell.js';
import {
    bakeArgs, simplifyArgs, isCancellation, percentText, cavityText, triangleCountText, progressUpdate,
    maxErrorOf, MAX_AO_ERROR, aoModelOf, aoModelPreference
} from './panel-logic.mjs';
import { mapChoices, mapArgs, unavailableChoices, storedMapChoices, DEFAULT_MAPS, MAP_PREFERENCES } from './vertex-maps.mjs';
import { viewports, showResultViewport, syncCamera, nextFrame } from './viewports.js';
import { setGeometryView } from './geometry-view.js';
import { initLive, stopLive, liveModelReplaced } from './live-ao.js';
import { initChannelView, resultShown, holdChannelView, resetChannelView } from './channel-view.js';

const POLL_MS = 50;
const RESULT_LIMIT_MS = 15000;
const CANCEL_COOLDOWN_MS = 2000;


/** Resolves true once the viewer holds a loaded entity, false when the limit passes first. */
function waitForEntity(getViewer, limitMs) {
    const until = performance.now() + limitMs;
    return new Promise((resolve) => {
        const poll = () => {
            const viewer = getViewer();
            if (viewer && viewer.entities.length > 0) resolve(true);
            else if (performance.now() >= until) resolve(false);
            else setTimeout(poll, POLL_MS);
        };
        poll();
    });
}

function setBar(width) {
    $('progress-bar-fill').style.width = `${width}%`;
}

function setStatus(text) {
    $('progress-text').textContent = text;
}

/** Applies one progress message; the row shows the latest message whichever job sent it. */
export function applyProgress(message) {
    const update = progressUpdate(message);
    if (!update) return;
    if (update.width !== undefined) setBar(update.width);
    if (update.percent !== undefined) $('progress-percent').textContent = update.percent;
    if (update.text !== undefined) setStatus(update.text);
}

export function controlValues() {
    return {
        rays: $('ao-rays').value,
        radius: $('ao-radius').value,
        intensity: $('ao-intensity').value,
        cavity: $('cavity-strength').value,
        smooth: $('ao-smooth').checked,
        ground: $('ao-ground').checked,
        placeNodes: $('ao-place-nodes').checked,
        seamless: $('ao-seamless').checked,
        areaSamples: $('ao-area-samples').checked,
        maxError: $('ao-max-error').value,
        model: $('ao-model').value,
        aoTarget: $('ao-target').value,
        thickness: $('ao-thickness').value,
        curvature: $('ao-curvature').value,
        sixteenBit: $('ao-sixteen-bit').checked,
        strength: $('simplify-ratio').value,
        algorithm: $('simplify-algorithm').value
    };
}

const JOBS = {
    bake: { button: 'btn-bake', idle: 'Bake AO', busy: 'Baking...', title: 'Bake Error', lead: 'AO baking failed:' },
    simplify: { button: 'btn-simplify', idle: 'Simplify', busy: 'Simplifying...', title: 'Simplify Error', lead: 'Simplification failed:' }
};

async function runJob(kind, flow) {
    // Not while a dropped model loads: the job would work on the model it replaces.
    if (!pageState.workingPath || pageState.jobBusy || pageState.loadBusy) return;
    const job = JOBS[kind];
    stopLive();
    pageState.jobBusy = true;
    const button = $(job.button);
    button.disabled = true;
    button.textContent = job.busy;
    show('btn-cancel', true);
    $('progress-row').classList.add('visible');
    setBar(0);
    $('progress-percent').textContent = '';
    setStatus('Starting...');
    try {
        await flow();
    } catch (err) {
        const text = String(err);
        if (isCancellation(text)) {
            setStatus('Cancelled');
            setBar(0);
            $('progress-percent').textContent = '';
        } else {
            setStatus(`Error: ${text}`);
            await shell.message(`${job.lead}\n\n${text}`, { title: job.title, kind: 'error' }).catch(() => {});
        }
    } finally {
        pageState.jobBusy = false;
        button.disabled = false;
        button.textContent = job.idle;
        show('btn-cancel', false);
    }
}

/** In the background: once the result model is there, look at it from where the main camera is. */
function alignResultCamera() {
    waitForEntity(() => viewports.resultViewer, RESULT_LIMIT_MS).then(async (found) => {
        if (!found) return;
        await nextFrame();
        await nextFrame();
        syncCamera(viewports.mainViewer, viewports.resultViewer);
        viewports.resultViewer.renderNextFrame();
    });
}

/**
 * Starts loading a result into the result viewport; the promise ends with
 * the load (the entity, or nothing when it failed). The job is done once
 * loading has started: parsing a large result must not keep the buttons
 * disabled, and a result that fails to load shows the viewer's own
 * notification.
 */
function loadResult(path, filename) {
    const url = shell.resultFileUrl(path);
    return viewports.resultViewer.loadFiles([{ url, filename }], true).catch(() => undefined);
}

/** Loads a baked result, whose colours and maps "Show" then offers. */
function loadBakedResult(path) {
    holdChannelView();
    loadResult(path, 'baked.glb').then((entity) => {
        if (entity) resultShown();
    });
}

function showResultLabels(left, right) {
    $('baked-wrapper').style.display = 'flex';
    $('label-original').textContent = left;
    $('label-result').textContent = right;
}

async function bakeFlow() {
    const result = await shell.invoke('bake_ao', bakeArgs(controlValues(), pageState));
    pageState.resultPath = result;
    pageState.lastJob = 'bake';
    setStatus('Loading result...');
    showResultLabels(pageState.simplifiedPath ? 'Simplified' : 'Original', 'Baked AO');
    if (pageState.simplifiedPath) {
        const url = shell.resultFileUrl(pageState.simplifiedPath);
        // Loaded once this resolves; a failed load has shown its own notice.
        await viewports.mainViewer.loadFiles([{ url, filename: 'simplified.glb' }], true);
    }
    await showResultViewport();
    loadBakedResult(result);
    alignResultCamera();
    showBakedResultControls();
    if ($('ao-only-right').checked) {
        waitForEntity(() => viewports.resultViewer, RESULT_LIMIT_MS).then(async (found) => {
            if (!found) return;
            await nextFrame();
            setGeometryView(viewports.resultViewer, true);
        });
    }
    setStatus('Done!');
    setBar(100);
}

/** The export and view controls of a baked result. */
function showBakedResultControls() {
    show('btn-export', true);
    show('export-ao-only-group', true);
    show('export-compress', true);
    show('drag-file', true);
    show('toggles-right', true);
    show('ao-only-right-group', true);
    show('wireframe-right-group', true);
    show('geometry-right-group', false);
}

/**
 * A file written by a live series is the result, as a bake's would be. Live
 * colours are AO multiplied into the model's colours in bytes: a file with
 * other maps, AO elsewhere or 16-bit values is shown as it was written.
 */
function liveResultWritten(path) {
    pageState.resultPath = path;
    pageState.lastJob = 'bake';
    showBakedResultControls();
    const { aoTarget, thickness, curvature, sixteenBit } = controlValues();
    if (Object.keys(mapArgs({ target: aoTarget, thickness, curvature }, sixteenBit)).length === 0) {
        resultShown();
        return;
    }
    liveModelReplaced();
    loadBakedResult(path);
    alignResultCamera();
}

async function simplifyFlow() {
    const record = await shell.invoke('simplify_mesh', simplifyArgs(controlValues(), pageState));
    pageState.simplifiedPath = record.path;
    pageState.resultPath = record.path;
    pageState.lastJob = 'simplify';
    setStatus('Loading result...');
    showResultLabels('Original', 'Simplified');
    $('tri-count').textContent = triangleCountText(record.original_triangles, record.simplified_triangles);
    await showResultViewport();
    resetChannelView();
    loadResult(record.path, 'simplified.glb');
    alignResultCamera();
    show('btn-export', true);
    show('export-compress', true);
    show('drag-file', true);
    show('export-ao-only-group', false);
    show('toggles-right', true);
    show('geometry-right-group', true);
    show('wireframe-right-group', true);
    show('ao-only-right-group', false);
    setStatus('Done!');
    setBar(100);
}

function cancel() {
    const button = $('btn-cancel');
    if (button.disabled) return;
    shell.invoke('cancel_bake').catch(() => {});
    button.disabled = true;
    button.textContent = 'Cancelling...';
    setTimeout(() => {
        button.disabled = false;
        button.textContent = 'Cancel';
    }, CANCEL_COOLDOWN_MS);
}

/** Value texts follow their sliders; they keep what the user set across models. */
function installValueTexts() {
    const follow = (slider, label, text) => $(slider).addEventListener('input', (e) => {
        $(label).textContent = text(e.target.value);
    });
    follow('ao-radius', 'radius-value', percentText);
    follow('ao-intensity', 'intensity-value', (v) => v);
    follow('cavity-strength', 'cavity-value', cavityText);
    follow('simplify-ratio', 'simplify-ratio-value', percentText);
}

/**
 * The choices remembered across starts, as the shell keeps them: each box
 * starts as stored (off when nothing is) and stores every change. `changed`
 * hears of a change after it is stored.
 */
export function rememberChoice(id, key, changed = () => {}) {
    const box = $(id);
    const stored = shell.preferences().then((values) => {
        box.checked = values?.[key] === true;
    }).catch(() => {});
    box.addEventListener('change', () => {
        shell.setPreference(key, box.checked).catch(() => {}).then(() => changed(box.checked));
    });
    return stored;
}

/**
 * The max error and the AO model, remembered the same way. The max error
 * shows what a bake would take of what was typed, and the shell keeps that.
 */
function rememberBakeValues() {
    const maxError = $('ao-max-error');
    const model = $('ao-model');
    maxError.max = String(MAX_AO_ERROR);
    const stored = shell.preferences().then((values) => {
        maxError.value = String(maxErrorOf(values?.maxError));
        model.value = aoModelOf(values);
    }).catch(() => {});
    maxError.addEventListener('change', () => {
        maxError.value = String(maxErrorOf(maxError.value));
        shell.setPreference('maxError', Number(maxError.value)).catch(() => {});
    });
    model.addEventListener('change', () => {
        shell.setPreference('classicModel', aoModelPreference(model.value)).catch(() => {});
    });
    return stored;
}

/**
 * Where the maps go: "Write to" for AO, and the channels of thickness and
 * curvature. The three are kept consistent as one (no channel taken twice,
 * AO in a channel or nowhere beside other maps), a choice that would break
 * that is not offered, and the shell keeps them.
 */
function rememberMaps() {
    const selects = { target: $('ao-target'), thickness: $('ao-thickness'), curvature: $('ao-curvature') };
    const showChoices = (choices) => {
        const unavailable = unavailableChoices(choices);
        for (const [choice, el] of Object.entries(selects)) {
            el.value = choices[choice];
            for (const option of el.options) option.disabled = unavailable[choice].includes(option.value);
        }
    };
    showChoices(DEFAULT_MAPS);
    const stored = shell.preferences().then((values) => showChoices(storedMapChoices(values))).catch(() => {});
    for (const el of Object.values(selects)) {
        el.addEventListener('change', () => {
            const choices = mapChoices(Object.fromEntries(Object.entries(selects).map(([choice, s]) => [choice, s.value])));
            showChoices(choices);
            for (const [choice, key] of Object.entries(MAP_PREFERENCES)) shell.setPreference(key, choices[choice]).catch(() => {});
        });
    }
    rememberChoice('ao-sixteen-bit', 'sixteenBit');
    return stored;
}

/** Wires the panel and follows the back end's progress for the life of the page. */
export function initPanel() {
    installValueTexts();
    rememberChoice('ao-ground', 'ground');
    rememberChoice('ao-place-nodes', 'placeNodes');
    rememberChoice('ao-seamless', 'seamless');
    rememberChoice('ao-area-samples', 'areaSamples');
    rememberBakeValues();
    rememberMaps();
    initChannelView();
    initLive(controlValues, liveResultWritten, rememberChoice);
    $('btn-bake').addEventListener('click', () => runJob('bake', bakeFlow));
    $('btn-simplify').addEventListener('click', () => runJob('simplify', simplifyFlow));
    $('btn-cancel').addEventListener('click', cancel);
    return Promise.resolve()
        .then(() => shell.listen('ao-progress', (event) => applyProgress(event?.payload)))
        .catch(() => {
            // Without a shell there is no back end to report progress.
        });
}

/** Returns the panel to the state of a freshly loaded model. */
export function resetPanelForModel() {
    pageState.resultPath = '';
    pageState.simplifiedPath = '';
    pageState.lastJob = '';
    $('tri-count').textContent = '';
    show('btn-export', false);
    show('export-ao-only-group', false);
    show('export-compress', false);
    show('drag-file', false);
    $('progress-row').classList.remove('visible');
    const bake = $('btn-bake');
    bake.disabled = false;
    bake.textContent = 'Bake AO';
}
