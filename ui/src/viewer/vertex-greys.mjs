// One value per vertex as a grey, for the result viewport's "Show": a channel
// of the colours as the engine holds them, or a map the bake wrote into an
// attribute of its own, which the engine does not load.

/** The attributes the bake writes a map into when it leaves the colours alone. */
export const VERTEX_MAP_ATTRIBUTES = ['_OCCLUSION', '_THICKNESS', '_CURVATURE'];

/** The channels of a colour, in their order. */
export const COLOUR_CHANNELS = ['red', 'green', 'blue', 'alpha'];

const COMPONENTS = { SCALAR: 1, VEC2: 2, VEC3: 3, VEC4: 4 };
// componentType: the array type and what a normalized value is divided by.
const COMPONENT_TYPES = {
    5121: [Uint8Array, 255],
    5123: [Uint16Array, 65535],
    5126: [Float32Array, 1]
};

const toGrey = (value) => Math.round(Math.min(1, Math.max(0, value)) * 255);

/**
 * The greys of one component of every element of an accessor, or null when
 * it cannot be read here (sparse, without a view, of an integer type that is
 * not normalized, or cut short). `view` holds the bytes of its buffer view.
 */
export function accessorGreys(accessor, view, component = 0) {
    const width = COMPONENTS[accessor?.type];
    const [Type, scale] = COMPONENT_TYPES[accessor?.componentType] ?? [];
    if (!width || !Type || !view || accessor.sparse || (scale !== 1 && accessor.normalized !== true)) return null;
    const size = Type.BYTES_PER_ELEMENT;
    const stride = view.byteStride ?? width * size;
    const start = accessor.byteOffset ?? 0;
    const count = accessor.count;
    if (count > 0 && start + (count - 1) * stride + width * size > view.byteLength) return null;
    const data = new DataView(view.buffer, view.byteOffset, view.byteLength);
    const read = { 1: (o) => data.getUint8(o), 2: (o) => data.getUint16(o, true), 4: (o) => data.getFloat32(o, true) }[size];
    const greys = new Uint8Array(count);
    if (component >= width) return greys.fill(255);
    for (let i = 0, o = start + component * size; i < count; i++, o += stride) greys[i] = toGrey(read(o) / scale);
    return greys;
}

/**
 * The maps in attributes of their own, per primitive, as greys: a list of
 * { mesh, primitive, name, greys }. `views` gives the bytes of a glTF buffer
 * view object, as the loader had them.
 */
export function collectVertexMaps(gltf, views) {
    const maps = [];
    (gltf?.meshes ?? []).forEach((mesh, m) => (mesh.primitives ?? []).forEach((primitive, p) => {
        for (const name of VERTEX_MAP_ATTRIBUTES) {
            const accessor = gltf.accessors?.[primitive.attributes?.[name]];
            const greys = accessor && accessorGreys(accessor, views.get(gltf.bufferViews?.[accessor.bufferView]));
            if (greys) maps.push({ mesh: m, primitive: p, name, greys });
        }
    }));
    return maps;
}

/**
 * The greys of one channel of a vertex buffer's colours: `colour` is the
 * stream ({ offset, stride, type: 'uint8' | 'uint16' | 'float32',
 * components }, components as the file has them), or null for a mesh
 * without colours, which are white.
 */
export function channelGreys(bytes, colour, count, channel) {
    const greys = new Uint8Array(count);
    const component = COLOUR_CHANNELS.indexOf(channel);
    if (!colour || component >= colour.components) return greys.fill(255);
    const data = new DataView(bytes);
    const [read, scale, size] = {
        uint8: [(o) => data.getUint8(o), 255, 1],
        uint16: [(o) => data.getUint16(o, true), 65535, 2],
        float32: [(o) => data.getFloat32(o, true), 1, 4]
    }[colour.type];
    for (let v = 0, o = colour.offset + component * size; v < count; v++, o += colour.stride) greys[v] = toGrey(read(o) / scale);
    return greys;
}

/** Greys as the colours of a colour stream: RGB grey, A opaque. */
export function greyColours(greys) {
    const colours = new Uint8Array(greys.length * 4).fill(255);
    greys.forEach((g, v) => colours.fill(g, v * 4, v * 4 + 3));
    return colours;
}
