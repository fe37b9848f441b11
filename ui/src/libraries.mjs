// Where the page gets the decoders some formats need. By default they are
// the copies shipped beside the page, so conversion works offline; a setting
// may name a remote folder instead, and then each file is fetched once and
// run only if its SHA-256 digest is the one we know for that release.

export const LIBRARIES = {
    // The Draco decoders of release 1.5.7, as three.js 0.182.0 ships them.
    draco: {
        path: './lib/three-draco/',
        digests: {
            'draco_wasm_wrapper.js': 'e8049906ef3f8f75d3456c22a3f31bfdfe5b5b5bd09ccdec613b9e9a49d554d8',
            'draco_decoder.wasm': 'c55a594e8ffd18426d36b27fea9618af3df5e173640a3e56d46f09d76f0574f2',
            'draco_decoder.js': '30e4d486fa020737af10e3c56197693e5b904bdc05b8bfa5d7b06751dec6da04'
        }
    },
    // rhino3dm 8.4.0.
    rhino: {
        path: './lib/rhino3dm/',
        digests: {
            'rhino3dm.js': 'd596c47905b9c5b63c418de158f26e3f71b1957aed19478e135e05801c6fcb85',
            'rhino3dm.wasm': '6b2db3e30f39828d53aedcd8d55def981c2ad438747cc2cacd6a2f2d0f77acfc'
        }
    }
};

/** Whether a library folder lies outside the page, so its files must prove themselves. */
export function isRemote(path) {
    return /^https?:\/\//i.test(path);
}

export async function sha256Hex(bytes) {
    const digest = await globalThis.crypto.subtle.digest('SHA-256', bytes);
    return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
}

/**
 * A URL modifier that serves a remote library's files from verified copies in
 * memory. Local folders need none. Throws when a file cannot be fetched or
 * differs from the release we know.
 */
export async function verifiedLibrary(library, { fetchFn = globalThis.fetch, makeUrl = (b) => URL.createObjectURL(new Blob([b])) } = {}) {
    if (!isRemote(library.path)) return null;
    const base = library.path.endsWith('/') ? library.path : `${library.path}/`;
    const urls = new Map();
    for (const [file, digest] of Object.entries(library.digests)) {
        const response = await fetchFn(base + file);
        if (!response.ok) throw new Error(`Failed to load ${base + file}: ${response.status}`);
        const bytes = new Uint8Array(await response.arrayBuffer());
        if (await sha256Hex(bytes) !== digest) throw new Error(`${base + file} does not match its known digest`);
        urls.set(base + file, makeUrl(bytes));
    }
    return (url) => urls.get(url) ?? url;
}
