// Saving and dragging out the latest result, and the dialogs the native menu opens.
import { $ } from './dom.js';
import { pageState } from './page-state.js';
import * as shell from './shell.js';
import { defaultExportPath, dragOutPath, compressionOf, compressionPreferences } from './panel-logic.mjs';
import { licensesText } from './licenses.mjs';

const UPDATE_TIMEOUT_MS = 10000;

/** What the export makes of the result: whether it strips the textures, and how it compresses. */
function exportChoices() {
    return { aoOnly: $('export-ao-only').checked, compress: $('export-compress').value };
}

export async function exportResult() {
    if (!pageState.resultPath) return;
    let outputPath = null;
    try {
        // A save dialog that cannot open fails the export like a failed write.
        outputPath = await shell.save({
            defaultPath: defaultExportPath(pageState.sourcePath, pageState.lastJob),
            filters: [{ name: 'GLB Model', extensions: ['glb'] }]
        });
        if (!outputPath) return;
        const { aoOnly, compress } = exportChoices();
        await shell.invoke('export_glb', { tempPath: pageState.resultPath, outputPath, stripTextures: aoOnly, compress });
    } catch (err) {
        await shell.message(`Export failed:\n\n${String(err)}`, { title: 'Export Error', kind: 'error' }).catch(() => {});
        return;
    }
    await shell.message(`Saved to:\n${outputPath}`, { title: 'Export Complete' }).catch(() => {});
}

/** The 64 by 64 PNG shown under the pointer while a result is dragged out. */
export async function dragIconPng() {
    const canvas = document.createElement('canvas');
    canvas.width = 64;
    canvas.height = 64;
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = '#5b9bd5';
    ctx.beginPath();
    ctx.roundRect(0, 0, 64, 64, 10);
    ctx.fill();
    ctx.fillStyle = '#fff';
    ctx.font = 'bold 14px -apple-system, sans-serif';
    ctx.textAlign = 'center';
    ctx.fillText('GLB', 32, 38);
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
    return new Uint8Array(await blob.arrayBuffer());
}

export async function dragOut(event) {
    event.preventDefault();
    if (!pageState.resultPath) return;
    try {
        const iconPath = await shell.invoke('write_temp_icon', { data: await dragIconPng() });
        const result = pageState.resultPath;
        const { aoOnly, compress } = exportChoices();
        // The drag carries a file, so what the export would change is written to a copy first.
        const file = dragOutPath(result, { aoOnly, compress });
        if (file !== result) await shell.invoke('export_glb', { tempPath: result, outputPath: file, stripTextures: aoOnly, compress });
        await shell.startDrag([file], iconPath);
    } catch {
        // A drag that cannot start simply does not happen.
    }
}

function failureText(err) {
    if (err && typeof err.message === 'string') return err.message;
    const text = String(err);
    if (text !== '[object Object]') return text;
    try {
        return JSON.stringify(err);
    } catch {
        return text;
    }
}

export async function checkForUpdates(silent) {
    let release;
    let timer;
    try {
        release = await Promise.race([
            shell.checkForUpdate(),
            new Promise((_, reject) => { timer = setTimeout(() => reject(new Error('timeout')), UPDATE_TIMEOUT_MS); })
        ]);
    } catch {
        if (!silent) {
            await shell.message('Could not check for updates. Please try again later.', { title: 'Update Error', kind: 'error' });
        }
        return;
    } finally {
        clearTimeout(timer);
    }
    if (!release) {
        if (!silent) {
            await shell.message("You're running the latest version of Quelt AO Baker.", { title: 'No Updates Available', kind: 'info' });
        }
        return;
    }
    const notes = release.notes || release.body;
    // A copy installed where it cannot replace itself (by a package manager)
    // is never updated in place: the user learns where the new version is.
    if (release.installable === false) {
        const where = release.downloadUrl ? ` from ${release.downloadUrl}` : '';
        await shell.message(`A new version (v${release.version}) is available.${notes ? `\n\n${notes}` : ''}\n\n`
            + `This copy of Quelt AO Baker cannot update itself. Get the new version${where}, or install it the way this one was installed.`,
        { title: 'Quelt AO Baker Update', kind: 'info' });
        return;
    }
    const question = `A new version (v${release.version}) is available. Update now?${notes ? `\n\n${notes}` : ''}`;
    const yes = await shell.ask(question, { title: 'Quelt AO Baker Update', kind: 'info', okLabel: 'Update', cancelLabel: 'Later' });
    if (!yes) return;
    try {
        await release.downloadAndInstall();
        await shell.relaunch();
    } catch (err) {
        await shell.message(`Update failed to install.\n\n${failureText(err)}`, { title: 'Update Error', kind: 'error' });
    }
}

export function showLicenses() {
    return shell.message(licensesText(), { title: 'Licenses' });
}

/** The compression starts as the shell keeps it (none when nothing is kept) and is kept on every change. */
function rememberCompression() {
    const choice = $('export-compress');
    const stored = shell.preferences().then((values) => {
        choice.value = compressionOf(values);
    }).catch(() => {});
    choice.addEventListener('change', () => {
        for (const [key, value] of Object.entries(compressionPreferences(choice.value))) {
            shell.setPreference(key, value).catch(() => {});
        }
    });
    return stored;
}

export function initExport() {
    rememberCompression();
    $('btn-export').addEventListener('click', () => exportResult());
    $('drag-file').addEventListener('dragstart', (e) => dragOut(e));
    window.__showLicenses = showLicenses;
    window.__appCheckForUpdates = () => checkForUpdates(false);
}
