// Control values to command arguments, and the texts the panel shows.

import { DEFAULT_AO_MIN, DEFAULT_SMOOTH_NORMALS_DEGREES, MAX_AO_ERROR } from './back-end-constants.mjs';
import { mapArgs } from './vertex-maps.mjs';

export const AO_MIN = DEFAULT_AO_MIN;

export { MAX_AO_ERROR };

/** The AO models bake_ao takes, the first its default. */
export const AO_MODELS = ['falloff', 'classic'];

/**
 * The max error a typed text asks for: what the back end takes, so that a
 * value out of range or no number at all never fails a bake (0 is off).
 */
export function maxErrorOf(text) {
    const value = Number(text);
    if (!(value > 0)) return 0;
    return Math.min(value, MAX_AO_ERROR);
}

/**
 * Arguments of bake_ao; a simplified model is baked in preference to the
 * loaded one. The ground, the other ways of baking and the maps are asked
 * for only when they are not the default, so that with them at their
 * defaults the call is what it always was.
 */
export function bakeArgs(controls, state) {
    const maxError = maxErrorOf(controls.maxError);
    return {
        inputPath: state.simplifiedPath || state.workingPath,
        aoRays: parseInt(controls.rays, 10),
        aoRadius: Number(controls.radius) / 100,
        aoIntensity: Number(controls.intensity),
        aoMin: AO_MIN,
        cavityStrength: Number(controls.cavity) / 100,
        aoSmooth: Boolean(controls.smooth),
        ...(controls.ground ? { aoGround: true } : {}),
        ...(controls.placeNodes ? { aoPlaceNodes: true } : {}),
        ...(controls.seamless ? { aoSeamless: true } : {}),
        ...(controls.areaSamples ? { aoAreaSamples: true } : {}),
        ...(maxError > 0 ? { aoMaxError: maxError } : {}),
        ...(AO_MODELS.includes(controls.model) && controls.model !== AO_MODELS[0] ? { aoModel: controls.model } : {}),
        ...mapArgs({ target: controls.aoTarget, thickness: controls.thickness, curvature: controls.curvature }, controls.sixteenBit)
    };
}

/** The angle up to which the window's "Smooth normals" shades edges smoothly. */
export const SMOOTH_NORMALS_DEGREES = DEFAULT_SMOOTH_NORMALS_DEGREES;

/** Arguments of simplify_mesh: always the loaded model, never an earlier simplification. */
export function simplifyArgs(controls, state) {
    return {
        inputPath: state.workingPath,
        targetRatio: 1 - Number(controls.strength) / 100,
        algorithm: controls.algorithm
    };
}

/** Percentage shown for an "advance" message: the bar leaves 100% for the end of the job. */
export function progressPercent(percent) {
    return Math.min(95, Math.round(percent));
}

/**
 * The word that marks a stopped job in the back end's answers ("AO baking
 * failed: Cancelled" for a superseded live pass, kLiveCancelled there).
 */
export const CANCELLED = 'Cancelled';

/** A user cancellation, not a failure; the word is matched case-sensitively. */
export function isCancellation(error) {
    return String(error).includes(CANCELLED);
}

export function percentText(value) {
    return `${value}%`;
}

export function cavityText(value) {
    return Number(value) === 0 ? 'Off' : `${value}%`;
}

export function triangleCountText(original, simplified, locale) {
    const format = new Intl.NumberFormat(locale);
    return `${format.format(original)} \u2192 ${format.format(simplified)} triangles`;
}

/** Default save path: the source's last extension replaced by the job's suffix. */
export function defaultExportPath(sourcePath, lastJob) {
    const suffix = lastJob === 'simplify' ? '_simplified.glb' : '_ao.glb';
    if (!sourcePath) return `model${suffix}`;
    return sourcePath.replace(/\.\w+$/, suffix);
}

/** The compressions export_glb takes, the first for none. */
export const COMPRESSIONS = ['none', 'meshopt', 'draco'];

/**
 * The file dragged out for a result: the result itself, or, when the export
 * changes it (textures stripped, compressed), a copy written beside it.
 */
export function dragOutPath(resultPath, { aoOnly = false, compress = 'none' } = {}) {
    const suffix = (aoOnly ? '_aoonly' : '') + (compress === 'none' ? '' : `_${compress}`);
    return suffix ? resultPath.replace(/(\.glb)?$/, `${suffix}.glb`) : resultPath;
}

/**
 * The shell keeps only yes-or-no choices, so the export's compression is
 * kept as two: whether to compress, and whether with Draco rather than
 * meshopt. Every pair of stored values names a choice; nothing stored is none.
 */
export function compressionOf(preferences) {
    if (preferences?.compressExport !== true) return 'none';
    return preferences.compressDraco === true ? 'draco' : 'meshopt';
}

/** The two stored choices for a compression, as compressionOf reads them. */
export function compressionPreferences(compress) {
    return { compressExport: compress !== 'none', compressDraco: compress === 'draco' };
}

/**
 * The AO model as the shell keeps it, a yes-or-no choice like the
 * compression's: whether it is the classic one. Nothing stored is falloff.
 */
export function aoModelOf(preferences) {
    return preferences?.classicModel === true ? 'classic' : 'falloff';
}

/** The stored choice for an AO model, as aoModelOf reads it. */
export function aoModelPreference(model) {
    return model === 'classic';
}

/** The state of the progress row after one progress message, or null to leave it. */
export function progressUpdate(message) {
    switch (message?.type) {
    case 'log': return { text: message.message };
    case 'start': return { width: 0, percent: '0%', text: message.stage };
    case 'advance': {
        const p = progressPercent(message.percent);
        return { width: p, percent: `${p}%` };
    }
    case 'finish': return { width: 100, percent: '100%', text: 'Finalizing...' };
    default: return null;
    }
}
