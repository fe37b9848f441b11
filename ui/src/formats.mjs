// Which route a dropped file takes to become a GLB the page shows and the
// back end reads, and the small naming rules around it.

import { READABLE_EXTENSIONS } from './back-end-constants.mjs';

/** Read by the back end itself when dropped directly (a GLB the page shows as it is). */
export const BACKEND_FORMATS = READABLE_EXTENSIONS.filter((ext) => ext !== 'glb');
/** Candidates for the model entry of an archive, in no particular order. */
export const ZIP_MODEL_FORMATS = ['glb', 'gltf', 'fbx', 'obj', 'stl', 'dae', '3mf', '3dm', 'ply', 'vox'];
/** Archive entries worth keeping: models and whatever they may refer to. */
export const KEPT_ZIP_ENTRIES = [
    'gltf', 'glb', 'fbx', 'obj', 'stl', 'dae', '3dm', '3mf', 'ply', 'vox', 'json', 'sog', 'mtl', 'bin',
    'png', 'jpg', 'jpeg', 'bmp', 'tga', 'gif', 'webp', 'tif', 'tiff', 'hdr'
];
/** Companions a loader may ask the texture resolver for. */
export const TEXTURE_LIKE = ['png', 'jpg', 'jpeg', 'bmp', 'tga', 'gif', 'webp', 'tif', 'tiff', 'bin'];
/** Images the auto-assignment may decode itself (the browser cannot show TGA). */
export const AUTO_ASSIGNABLE = ['png', 'jpg', 'jpeg', 'bmp', 'webp', 'gif', 'tif', 'tiff'];

export const DRACO_EXTENSION = 'KHR_draco_mesh_compression';
/** The extensions that store a glTF's meshes in a form a plain reader cannot take. */
export const COMPRESSION_EXTENSIONS = [DRACO_EXTENSION, 'EXT_meshopt_compression', 'KHR_mesh_quantization'];

/** The last segment of a "/"- or "\"-separated path. */
export function baseName(path) {
    const parts = String(path).split(/[/\\]/);
    return parts[parts.length - 1];
}

/** Lower-case text after the last "."; a name without "." is its own extension. */
export function extensionOf(name) {
    const base = baseName(name);
    const at = base.lastIndexOf('.');
    return (at < 0 ? base : base.slice(at + 1)).toLowerCase();
}

/**
 * "backend": convert_native_to_glb; "page": converted in the page; "direct":
 * the GLB as it is. Archive entries never go to the back end, which reads
 * only files on disk. The back end decodes a compressed GLB dropped on the
 * window; an archive's is decoded here, as before, so the GLB the page
 * writes for an entry stays a plain one.
 */
export function routeFor(ext, { fromZip = false, compressed = false, lacksScene = false } = {}) {
    if (!fromZip && BACKEND_FORMATS.includes(ext)) return 'backend';
    if (ext !== 'glb' || lacksScene || (fromZip && compressed)) return 'page';
    return 'direct';
}

/**
 * Whether a GLB's JSON chunk requires a compression extension. Only the
 * required list counts when there is one: a file may carry compressed data
 * as an optional extra beside the plain one.
 */
export function glbCompressed(bytes) {
    const json = glbJson(bytes);
    const list = Array.isArray(json?.extensionsRequired) ? json.extensionsRequired : json?.extensionsUsed;
    return Array.isArray(list) && list.some((name) => COMPRESSION_EXTENSIONS.includes(name));
}

/** Whether a glTF's JSON names Draco at all: the loader wants a decoder then, even where Draco is optional. */
export function gltfUsesDraco(json) {
    return [json?.extensionsUsed, json?.extensionsRequired].some((list) => Array.isArray(list) && list.includes(DRACO_EXTENSION));
}

/**
 * Whether a GLB has no scene the viewer can show as it is: no list of scenes
 * (glTF allows that), or none where its "scene" points. The page then makes
 * one of its meshes.
 */
export function glbLacksScene(bytes) {
    const json = glbJson(bytes);
    if (!json) return false;
    return !Array.isArray(json.scenes) || !json.scenes[json.scene ?? 0];
}

/** The JSON chunk of a GLB file, or null when it cannot be read. */
export function glbJson(bytes) {
    try {
        const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
        const length = view.getUint32(12, true);
        if (20 + length > bytes.byteLength) return null;
        return JSON.parse(new TextDecoder().decode(bytes.subarray(20, 20 + length)));
    } catch {
        return null;
    }
}

/** Whether some triangle primitive of a GLB file has no normals of its own. */
export function glbLacksNormals(bytes) {
    const meshes = glbJson(bytes)?.meshes;
    if (!Array.isArray(meshes)) return false;
    return meshes.some((mesh) => Array.isArray(mesh?.primitives) && mesh.primitives.some((p) =>
        (p?.mode ?? 4) === 4 && p?.attributes && typeof p.attributes === 'object' && p.attributes.NORMAL === undefined));
}

/** Whether an OBJ text gives normals of its own (any vn statement). */
export function objHasNormals(text) {
    return /^[ \t]*vn[ \t]/m.test(text);
}

/**
 * Whether the importers can only give a model facet normals: STL's are the
 * facets', 3MF has none, nor has an OBJ without vn statements. Such a model
 * arrives without normals as far as smoothing is concerned.
 */
export function arrivesWithFacetNormals(ext, objText = '') {
    if (ext === 'stl' || ext === '3mf') return true;
    return ext === 'obj' && !objHasNormals(objText);
}

/** Whether an archive entry name is kept when expanding (folders are judged by the caller). */
export function keepZipEntry(name) {
    if (name.startsWith('__MACOSX/')) return false;
    if (name.split('/').some((segment) => segment.startsWith('.'))) return false;
    return KEPT_ZIP_ENTRIES.includes(extensionOf(name));
}

/** The model entry of an expanded archive: the first model format, else the first file. */
export function chooseModelEntry(files) {
    return files.find((f) => ZIP_MODEL_FORMATS.includes(extensionOf(f.name))) ?? files[0];
}

function folderOf(path) {
    const at = path.lastIndexOf('/');
    return at < 0 ? '' : path.slice(0, at + 1);
}

function stem(path) {
    return baseName(path).replace(/\.[^.]*$/, '');
}

/** The MTL for an OBJ: same base name in the same folder, else the only MTL, else none. */
export function chooseMtl(objName, companions) {
    const mtls = companions.filter((f) => extensionOf(f.name) === 'mtl');
    const twin = mtls.find((f) => folderOf(f.name) === folderOf(objName) &&
        stem(f.name).toLowerCase() === stem(objName).toLowerCase());
    if (twin) return twin;
    return mtls.length === 1 ? mtls[0] : null;
}

/** The name a model is shown under: its last extension replaced by ".glb". */
export function viewerFileName(modelName) {
    return modelName.includes('.') ? modelName.replace(/\.[^.]*$/, '.glb') : modelName;
}

export function windowTitle(modelName) {
    return `Quelt AO Baker \u2014 ${modelName}`;
}

/**
 * What to tell the user when several files arrive at once (a drop, or "Open
 * with" from a file manager): the window shows one model, the first; null
 * when there was only one.
 */
export function skippedFilesNote(paths) {
    if (paths.length < 2) return null;
    const skipped = paths.slice(1).map(baseName);
    const listed = skipped.length <= 3 ? skipped.join(', ') : `${skipped.slice(0, 3).join(', ')} and ${skipped.length - 3} more`;
    return `One model at a time: opened ${baseName(paths[0])}, skipped ${listed}`;
}

/** The model name of a dropped path (its last segment). */
export function modelNameOf(path) {
    return baseName(path) || 'model.glb';
}
