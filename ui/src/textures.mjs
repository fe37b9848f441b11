// Finding the textures a model refers to among the files that came with it,
// and guessing the slots of loose images when the model names none.
import { baseName, extensionOf, TEXTURE_LIKE, AUTO_ASSIGNABLE } from './formats.mjs';

const FALLBACK_EXTENSIONS = ['.png', '.jpg', '.jpeg', '.webp', '.bmp', '.gif', '.tga.png', '.tga.jpg'];

/** Exporters disagree on case, blanks and ".jpeg"; this folds those differences away. */
export function normalizeTextureName(name) {
    return name.toLowerCase().replace(/[\s-]+/g, '_').replace(/\.jpeg$/, '.jpg');
}

/** Every key a companion is found under. */
export function resolverKeys(path) {
    const base = baseName(path);
    const keys = [path, base, normalizeTextureName(base)];
    const double = /^(.+\.[^.]+)\.[^.]+$/.exec(base);
    if (double) keys.push(double[1], normalizeTextureName(double[1]));
    return keys;
}

/** The names a requested URL is looked up under, first hit wins. */
export function lookupKeys(url) {
    const last = baseName(url);
    let decoded = last;
    try {
        decoded = decodeURIComponent(last);
    } catch {
        // A stray "%" is a literal character in a file name.
    }
    const normalized = normalizeTextureName(decoded);
    const keys = [url, last, decoded, normalized, normalizeTextureName(last)];
    const bare = normalized.replace(/\.[^.]*$/, '');
    for (const ext of FALLBACK_EXTENSIONS) keys.push(bare + ext);
    return keys;
}

/**
 * A URL modifier for a loading manager: texture-like companions (pairs of
 * name and url) stand in for the files the model names. Unknown URLs pass.
 */
export function makeTextureResolver(companions) {
    const table = new Map();
    for (const file of companions) {
        if (!TEXTURE_LIKE.includes(extensionOf(file.name))) continue;
        for (const key of resolverKeys(file.name)) table.set(key, file.url);
    }
    return (url) => {
        for (const key of lookupKeys(url)) {
            if (table.has(key)) return table.get(key);
        }
        return url;
    };
}

/** Slots for name matching; the first pattern that matches wins, else base colour. */
export const NAMED_SLOT_PATTERNS = [
    ['normalMap', /normal|_n\b|_nrm|nrml/i],
    ['aoMap', /occlusion|\bao\b|_ao|_occ/i],
    ['emissiveMap', /emissive|emission|glow/i],
    ['roughnessMap', /rough/i],
    ['metalnessMap', /metallic|metalness|_met|_metal/i],
    ['bumpMap', /bump|height|disp/i]
];

/** Slots for the fallback, where an image must say what it is. */
export const FALLBACK_SLOT_PATTERNS = [
    ['map', /albedo|diffuse|color|basecolor|base_color|_d\b|_col\b/i],
    ['normalMap', /normal|_n\b|_nrm\b|normalmap/i],
    ['roughnessMap', /roughness|_r\b|_rough\b/i],
    ['metalnessMap', /metallic|metalness|_m\b|_met\b|_metal\b/i],
    ['aoMap', /occlusion|\bao\b|_ao\b|ambient/i]
];

const SPECULAR = /spec/i;
const GENERIC_KEYS = new Set(['lambert', 'default', 'material', 'mat', 'none', 'phong', 'blinn', 'standardsurface']);

/** The slot an image goes to when matched by material name, or null for specular maps. */
export function namedSlot(fileName) {
    if (SPECULAR.test(fileName)) return null;
    for (const [slot, pattern] of NAMED_SLOT_PATTERNS) {
        if (pattern.test(fileName)) return slot;
    }
    return 'map';
}

/** The key an image name must contain to belong to a material, or null for generic names. */
export function materialKey(name) {
    const key = String(name ?? '').toLowerCase().replace(/[_\s-]/g, '')
        .replace(/(mat|material|shader|mtl)\d*$/, '').replace(/\d+$/, '');
    if (key.length < 3 || GENERIC_KEYS.has(key)) return null;
    return key;
}

export function imageKey(path) {
    return baseName(path).toLowerCase().replace(/\.[^.]*$/, '').replace(/[_\s-]/g, '');
}

export function isAutoAssignable(path) {
    return AUTO_ASSIGNABLE.includes(extensionOf(path));
}

/** Images matched to one material by name, as [file, slot] in companion order. */
export function namedCandidates(materialName, images) {
    const key = materialKey(materialName);
    if (!key) return [];
    const out = [];
    for (const file of images) {
        if (!imageKey(file.name).includes(key)) continue;
        const slot = namedSlot(baseName(file.name));
        if (slot) out.push([file, slot]);
    }
    return out;
}

/** For each fallback slot, the first image whose name says it belongs there. */
export function fallbackChoice(images) {
    const chosen = new Map();
    for (const [slot, pattern] of FALLBACK_SLOT_PATTERNS) {
        const file = images.find((f) => pattern.test(baseName(f.name)));
        if (file) chosen.set(slot, file);
    }
    return chosen;
}

/**
 * Whether a texture's image holds pixels to export. An image that failed to
 * load has no size; a decoded one (TGA) that failed keeps the placeholder
 * size of one by one but no data, which the exporter would index all the same.
 */
export function hasPixels(image) {
    if (!image || !image.width || !image.height) return false;
    if ('data' in image) return Boolean(image.data?.length);
    return true;
}
