// The page's one door to the desktop shell. Page code calls these instead of
// the bridge so that a stand-in shell (window.__aoBakerShell, with the same
// functions) can take its place where the page runs without the desktop
// application, as in the browser tests.
import * as bridge from './bridge.js';

const shell = () => globalThis.__aoBakerShell ?? bridge;

export const invoke = (name, args) => shell().invoke(name, args);
export const listen = (channel, handler) => shell().listen(channel, handler);
export const onDragDropEvent = (handler) => shell().onDragDropEvent(handler);
export const convertFileSrc = (path) => shell().convertFileSrc(path);
export const message = (text, options) => shell().message(text, options);
export const ask = (text, options) => shell().ask(text, options);
export const save = (options) => shell().save(options);
export const startDrag = (paths, iconPath) => shell().startDrag(paths, iconPath);
export const setTitle = (title) => shell().setTitle(title);
export const openUrl = (url) => shell().openUrl(url);
export const checkForUpdate = () => shell().checkForUpdate();
export const relaunch = () => shell().relaunch();
// A stand-in shell without a studio address has no studio link.
export const studioUrl = () => (shell().studioUrl?.() ?? Promise.resolve(''));
// A stand-in shell may keep no preferences: then every choice starts off.
export const preferences = () => (shell().preferences?.() ?? Promise.resolve({}));
export const setPreference = (key, value) => (shell().setPreference?.(key, value) ?? Promise.resolve());

/**
 * The URL the viewers load a file the back end wrote from: the file scheme
 * itself, so that a model of a few hundred MB goes from the file to the
 * loader once, not first into a blob and then out of it again. Results are
 * loaded without a status check.
 */
export function resultFileUrl(path) {
    return convertFileSrc(path);
}
