// Live AO: with "Live" on, a change of a bake setting starts a series of
// passes of the model on the left, coarse first, whose colours are written
// into the result viewport's meshes as they come; the last pass is a full
// bake and writes the result file. Intensity is applied to the last pass's
// occlusion without casting rays. Every series has a generation number: a
// newer one stops the older in the back end, and a late answer of an older
// one is never shown.
import { $ } from './dom.js';
import { pageState } from './page-state.js';
import * as shell from './shell.js';
import { AO_MIN, bakeArgs, isCancellation } from './panel-logic.mjs';
import { LIVE_INTERVAL_MS, LIVE_FIRST_PASS_LIMIT_S, decodeColours, livePassRays, liveTooSlowText } from './live-logic.mjs';
import { viewports, showResultViewport, syncCamera, nextFrame } from './viewports.js';
import { showToast } from './notifications.js';
import { holdChannelView } from './channel-view.js';

// The settings a series follows: those of the rays, and the maps the final
// pass writes.
const RAY_SETTINGS = [
    'ao-rays', 'ao-radius', 'cavity-strength', 'ao-smooth', 'ao-ground',
    'ao-place-nodes', 'ao-seamless', 'ao-area-samples', 'ao-max-error', 'ao-model',
    'ao-target', 'ao-sixteen-bit', 'ao-thickness', 'ao-curvature'
];

const live = {
    generation: 0,
    shown: -1,          // generation whose colours the result viewport shows
    finalDone: -1,      // generation whose final pass wrote its file
    model: '',          // the input the result viewport holds for Live
    lastStart: -Infinity,
    running: 0,         // series waiting for the back end
    timer: null,
    controls: null,     // the panel's current control values
    onFinal: null       // the panel's reaction to a written result
};

const isOn = () => $('ao-live').checked;
const inputPath = () => pageState.simplifiedPath || pageState.workingPath;
const canRun = () => isOn() && inputPath() && !pageState.jobBusy && !pageState.loadBusy;

function colourPrimitives(answer) {
    return (answer?.primitives ?? []).map((p) => ({ mesh: p.mesh, primitive: p.primitive, colours: decodeColours(p.colors) }));
}

/** The result viewport shows the model on the left, ready for colours. */
async function prepareResultModel(input) {
    if (live.model === input && viewports.resultViewer?.entities.length) return;
    const result = await showResultViewport();
    const url = pageState.simplifiedPath ? shell.resultFileUrl(pageState.simplifiedPath) : pageState.workingUrl;
    await result.loadFiles([{ url, filename: 'live.glb' }], true);
    await nextFrame();
    syncCamera(viewports.mainViewer, result);
    live.model = input;
}

/**
 * While passes follow each other, the result viewport draws each one once:
 * its anti-aliasing frames would take the processor from the next pass.
 */
function holdResultRefinement(held) {
    viewports.resultViewer?.holdAccumulation(held);
}

async function runSeries(generation) {
    try {
        await runPasses(generation);
    } finally {
        // The last pass is refined; a newer series holds the viewport on, a
        // stopped one has let it go.
        if (generation === live.generation) holdResultRefinement(false);
    }
}

async function runPasses(generation) {
    const input = inputPath();
    try {
        await prepareResultModel(input);
    } catch (err) {
        showToast(`Live AO failed: ${String(err)}`, 'error');
        return;
    }
    if (generation !== live.generation) return;
    $('baked-wrapper').style.display = 'flex';
    $('label-original').textContent = pageState.simplifiedPath ? 'Simplified' : 'Original';
    $('label-result').textContent = 'Live AO';
    const viewer = viewports.resultViewer;
    holdResultRefinement(true);
    const vertices = viewer.entities.flatMap((e) => e.findComponents('render'))
        .flatMap((r) => r.meshInstances).reduce((sum, mi) => sum + (mi.mesh.vertexBuffer?.numVertices ?? 0), 0);
    const controls = live.controls();
    const series = livePassRays(controls.rays, vertices);
    let remeasured = false;
    for (let i = 0; i < series.length; i++) {
        const final = i === series.length - 1;
        const args = { ...bakeArgs(live.controls(), pageState), inputPath: input, generation, aoRays: series[i] };
        if (final) args.final = true;
        let answer;
        try {
            answer = await shell.invoke('live_ao_pass', args);
        } catch (err) {
            if (!isCancellation(err) && generation === live.generation) showToast(`Live AO failed: ${String(err)}`, 'error');
            return;
        }
        if (generation !== live.generation) return;
        holdChannelView();
        viewer.setModelVertexColours(colourPrimitives(answer));
        live.shown = generation;
        // For the live benchmark: when each pass reached the screen, and what it cost the back end.
        const detail = { rays: series[i], seconds: answer.seconds };
        viewer.app.once('frameend', () => performance.mark(final ? 'quelt:live:final' : 'quelt:live:pass', { detail }));
        if (i === 0 && !final && answer.seconds > LIVE_FIRST_PASS_LIMIT_S) {
            // One slow pass may be the machine busy for a moment (the result
            // viewport's first frames, say): the coarse pass is measured once
            // more before Live ends for this model.
            if (!remeasured) {
                remeasured = true;
                i--;
                continue;
            }
            // The pass has answered: nothing runs in the back end to stop.
            $('ao-live').checked = false;
            stopLive();
            shell.setPreference('live', false).catch(() => {});
            showToast(liveTooSlowText(answer.seconds));
            return;
        }
        if (final) {
            live.finalDone = generation;
            $('label-result').textContent = 'Baked AO';
            live.onFinal?.(answer.path);
            // Intensity moved while the last pass ran: its file is rewritten.
            if (Number(live.controls().intensity) !== args.aoIntensity) await recolour(true);
        }
    }
}

/** Starts a series now, or once the interval since the last one has passed. */
export function requestLiveSeries() {
    if (!canRun()) return;
    const wait = live.lastStart + LIVE_INTERVAL_MS - performance.now();
    if (wait > 0) {
        live.timer ??= setTimeout(() => {
            live.timer = null;
            requestLiveSeries();
        }, wait);
        return;
    }
    live.lastStart = performance.now();
    performance.mark('quelt:live:change');
    const generation = ++live.generation;
    live.running++;
    runSeries(generation).finally(() => live.running--);
}

/** Intensity on the last pass's occlusion; with `write`, after a final pass, its file too. */
async function recolour(write) {
    const generation = live.generation;
    if (!canRun() || live.shown !== generation) return;
    const writing = write && live.finalDone === generation;
    try {
        const answer = await shell.invoke('live_ao_colours', {
            generation, aoIntensity: Number(live.controls().intensity), aoMin: AO_MIN, ...(writing ? { write: true } : {})
        });
        if (generation !== live.generation) return;
        holdChannelView();
        viewports.resultViewer?.setModelVertexColours(colourPrimitives(answer));
        if (writing) live.onFinal?.(answer.path);
    } catch {
        // The occlusion is gone (Cancel, a bake): the colours stay as they are.
    }
}

/**
 * The result viewport shows a model other than the one Live put there (a
 * written result): the next series loads its model again.
 */
export function liveModelReplaced() {
    live.model = '';
}

/**
 * No series runs on and no late answer is shown: a bake, a simplification, a
 * new model, Live switched off. With `inBackEnd` the running pass is stopped
 * there too (a bake or a simplification stops it itself when it starts).
 */
export function stopLive({ inBackEnd = false } = {}) {
    clearTimeout(live.timer);
    live.timer = null;
    live.generation++;
    live.model = '';
    holdResultRefinement(false);
    if (inBackEnd && live.running > 0) shell.invoke('cancel_bake').catch(() => {});
}

/**
 * Wires the Live box and the settings it follows. `controls` reads the
 * panel's values; `onFinal(path)` hears of every result file a series wrote.
 */
export function initLive(controls, onFinal, remember) {
    live.controls = controls;
    live.onFinal = onFinal;
    remember('ao-live', 'live', (on) => (on ? requestLiveSeries() : stopLive({ inBackEnd: true })));
    // Sliders report while they move; boxes and lists when they change.
    for (const id of RAY_SETTINGS) $(id).addEventListener($(id).type === 'range' ? 'input' : 'change', requestLiveSeries);
    $('ao-intensity').addEventListener('input', () => recolour(false));
    $('ao-intensity').addEventListener('change', () => recolour(true));
}
