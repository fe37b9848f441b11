// What the user is told when a file the page converts cannot be read: a
// sentence about the file. The loaders fail on malformed files with whatever
// their code ran into (a TypeError deep in a parser says nothing to the user),
// while the page's own checks already speak in sentences.

const FORMAT_NAMES = {
    fbx: 'FBX', obj: 'OBJ', stl: 'STL', ply: 'PLY', dae: 'COLLADA', '3dm': 'Rhino 3DM', '3mf': '3MF',
    glb: 'glTF', gltf: 'glTF', vox: 'MagicaVoxel'
};

/** The name a format goes by in messages. */
export function formatName(ext) {
    return FORMAT_NAMES[ext] ?? ext.toUpperCase();
}

/**
 * The error to show for a failure while reading a model of extension `ext`:
 * the page's own errors as they are, anything a loader or the language threw
 * (its own error types, three's "THREE.…" messages, values that are not
 * errors) as one sentence about the file.
 */
export function readFailure(err, ext) {
    const own = err instanceof Error && err.constructor === Error && !/^THREE\./.test(err.message);
    if (own) return err;
    return new Error(`This ${formatName(ext)} file is malformed or uses features the reader does not support`);
}
