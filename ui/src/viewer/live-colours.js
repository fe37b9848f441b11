// Vertex colours of a loaded model replaced in place: the live passes' colours
// reach the meshes the result viewport already shows, without a reload, and
// "Show" puts greys over a model's colours and takes them off again.
import { SEMANTIC_COLOR, SHADERDEF_VCOLOR, TYPE_UINT8, VertexBuffer, VertexFormat } from 'playcanvas';

function colourElement(format) {
    const e = format.elements.find((el) => el.name === SEMANTIC_COLOR);
    return e && e.dataType === TYPE_UINT8 && e.numComponents === 4 ? e : null;
}

/**
 * A copy of the mesh's vertex buffer with a four-byte colour stream (white),
 * for a model that arrived without vertex colours or with colours of another
 * type. Every other stream keeps its bytes.
 */
function withColourStream(device, old) {
    const kept = old.format.elements.filter((e) => e.name !== SEMANTIC_COLOR);
    const format = new VertexFormat(device, [
        ...kept.map((e) => ({ semantic: e.name, components: e.numComponents, type: e.dataType, normalize: e.normalize, asInt: e.asInt })),
        { semantic: SEMANTIC_COLOR, components: 4, type: TYPE_UINT8, normalize: true }
    ]);
    const buffer = new VertexBuffer(device, format, old.numVertices);
    const from = new Uint8Array(old.lock());
    const to = new Uint8Array(buffer.lock());
    to.fill(255);
    for (const target of format.elements) {
        const source = kept.find((e) => e.name === target.name);
        if (!source) continue;
        for (let v = 0; v < old.numVertices; v++) {
            const s = source.offset + v * source.stride;
            to.set(from.subarray(s, s + source.size), target.offset + v * target.stride);
        }
    }
    old.unlock();
    return buffer;
}

/**
 * Writes RGBA bytes, one quadruple per vertex, into the mesh's colour stream
 * (made first when the mesh has none). False when the count does not match
 * the mesh: the colours belong to another model.
 */
export function setVertexColours(device, mesh, meshInstances, colours) {
    let buffer = mesh.vertexBuffer;
    if (!buffer || colours.length !== buffer.numVertices * 4) return false;
    let element = colourElement(buffer.format);
    if (!element) {
        buffer = withColourStream(device, buffer);
        mesh.vertexBuffer = buffer;
        element = colourElement(buffer.format);
        // The shader was chosen for a mesh without colours.
        for (const mi of meshInstances) mi._updateShaderDefs(mi._shaderDefs | SHADERDEF_VCOLOR);
    }
    writeColours(buffer, element, colours);
    return true;
}

function writeColours(buffer, element, colours) {
    const bytes = new Uint8Array(buffer.lock());
    const { offset, stride } = element;
    for (let v = 0, o = offset; v < buffer.numVertices; v++, o += stride) {
        const c = v * 4;
        bytes[o] = colours[c];
        bytes[o + 1] = colours[c + 1];
        bytes[o + 2] = colours[c + 2];
        bytes[o + 3] = colours[c + 3];
    }
    buffer.unlock();
}

/**
 * Shows RGBA bytes, one quadruple per vertex, in place of the mesh's colours
 * without touching them: the mesh draws a copy of its vertex buffer until
 * the function returned is called, which puts the mesh back as it was
 * (its colours of any type, or none). Null when the count does not match.
 */
export function showColoursOver(device, mesh, meshInstances, colours) {
    const original = mesh.vertexBuffer;
    if (!original || colours.length !== original.numVertices * 4) return null;
    const defs = meshInstances.map((mi) => [mi, mi._shaderDefs]);
    const copy = withColourStream(device, original);
    writeColours(copy, colourElement(copy.format), colours);
    mesh.vertexBuffer = copy;
    for (const mi of meshInstances) mi._updateShaderDefs(mi._shaderDefs | SHADERDEF_VCOLOR);
    return () => {
        mesh.vertexBuffer = original;
        for (const [mi, shaderDefs] of defs) mi._updateShaderDefs(shaderDefs);
        copy.destroy();
    };
}
