// COLLADA documents as three's loader needs them. The loader takes an
// <asset> and a <scene> naming an existing visual scene for granted and
// fails on a file without them with a TypeError; files written by hand or by
// small exporters leave them out or empty.

const childOf = (parent, name) => Array.from(parent.children).find((c) => c.nodeName === name) ?? null;

/**
 * The document's text for the loader: as it is when it has what the loader
 * needs, else with an empty <asset> added and the scene pointed at the first
 * visual scene. Throws a sentence about the file when it is no COLLADA
 * document or has no visual scene to show.
 */
export function colladaForLoader(text) {
    const doc = new DOMParser().parseFromString(text, 'application/xml');
    if (doc.getElementsByTagName('parsererror').length) throw new Error('This COLLADA file is not well-formed XML');
    const root = doc.documentElement;
    if (root?.nodeName !== 'COLLADA') throw new Error('This file is not a COLLADA document');
    let changed = false;
    const add = (parent, name, before = null) => {
        changed = true;
        return parent.insertBefore(doc.createElementNS(root.namespaceURI, name), before);
    };
    if (!childOf(root, 'asset')) add(root, 'asset', root.firstElementChild);
    const library = childOf(root, 'library_visual_scenes');
    const ids = Array.from(library?.children ?? [])
        .filter((c) => c.nodeName === 'visual_scene' && c.getAttribute('id'))
        .map((c) => c.getAttribute('id'));
    if (!ids.length) throw new Error('This COLLADA file has no visual scene');
    const scene = childOf(root, 'scene') ?? add(root, 'scene');
    const instance = childOf(scene, 'instance_visual_scene') ?? add(scene, 'instance_visual_scene', scene.firstElementChild);
    const url = instance.getAttribute('url') ?? '';
    if (!url.startsWith('#') || !ids.includes(url.slice(1))) {
        instance.setAttribute('url', `#${ids[0]}`);
        changed = true;
    }
    return changed ? new XMLSerializer().serializeToString(doc) : text;
}
