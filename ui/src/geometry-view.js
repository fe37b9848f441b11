// The geometry view: the lighting pass on surfaces stripped of their maps and
// colours, so that only the geometry, and the AO in vertex colours, shade a
// uniform grey; and the grey view, the vertex colours unlit on the same
// surfaces. Each viewer remembers what it changed, to restore it exactly.
import { SHADERLANGUAGE_GLSL, SHADERLANGUAGE_WGSL, Color } from 'playcanvas';
import { FRONTEND_HOOK_CHUNK, VERTEX_COLOR_HOOK_GLSL, VERTEX_COLOR_HOOK_WGSL } from './viewer/lighting-pass.js';

/** Maps the geometry view clears and restores. */
export const GEOMETRY_VIEW_MAPS = [
    'diffuseMap', 'normalMap', 'aoMap', 'glossMap', 'metalnessMap', 'specularMap', 'specularityFactorMap',
    'emissiveMap', 'opacityMap', 'lightMap', 'heightMap', 'clearCoatMap', 'clearCoatNormalMap', 'clearCoatGlossMap'
];

// Per viewer: whether the geometry view and the grey view are on, and what
// each material had before either stripped it.
const views = new Map();

function distinctMaterials(viewer) {
    const materials = new Set();
    for (const root of viewer.entities) {
        for (const render of root.findComponents('render')) {
            for (const mi of render.meshInstances) materials.add(mi.material);
        }
    }
    return materials;
}

const cloneValue = (v) => (v && typeof v.clone === 'function' ? v.clone() : v);

/** Strips the materials the record does not hold yet; a model loaded since brings new ones. */
function strip(viewer, record) {
    const materials = distinctMaterials(viewer);
    // Materials of a model the viewer no longer shows are gone with it.
    for (const m of record.keys()) if (!materials.has(m)) record.delete(m);
    for (const m of materials) {
        if (record.has(m)) continue;
        const saved = { maps: {} };
        for (const name of GEOMETRY_VIEW_MAPS) {
            if (m[name]) {
                saved.maps[name] = m[name];
                m[name] = null;
            }
        }
        for (const name of ['emissive', 'specular']) {
            if (m[name] !== undefined) {
                saved[name] = cloneValue(m[name]);
                m[name] = new Color(0, 0, 0);
            }
        }
        saved.metalness = m.metalness;
        m.metalness = 0;
        saved.useMetalness = m.useMetalness;
        m.useMetalness = false;
        saved.diffuseVertexColor = m.diffuseVertexColor;
        m.diffuseVertexColor = true;
        m.getShaderChunks(SHADERLANGUAGE_GLSL).set(FRONTEND_HOOK_CHUNK, VERTEX_COLOR_HOOK_GLSL);
        m.getShaderChunks(SHADERLANGUAGE_WGSL).set(FRONTEND_HOOK_CHUNK, VERTEX_COLOR_HOOK_WGSL);
        m.shaderChunksVersion = '2.8';
        m.clearVariants();
        m.update();
        record.set(m, saved);
    }
}

function restore(record) {
    for (const [m, saved] of record) {
        for (const [name, map] of Object.entries(saved.maps)) m[name] = map;
        if ('emissive' in saved) m.emissive = saved.emissive;
        if ('specular' in saved) m.specular = saved.specular;
        m.metalness = saved.metalness;
        m.useMetalness = saved.useMetalness;
        m.diffuseVertexColor = saved.diffuseVertexColor;
        m.getShaderChunks(SHADERLANGUAGE_GLSL).delete(FRONTEND_HOOK_CHUNK);
        m.getShaderChunks(SHADERLANGUAGE_WGSL).delete(FRONTEND_HOOK_CHUNK);
        m.clearVariants();
        m.update();
    }
}

function update(viewer, change) {
    const state = { geometry: false, grey: false, record: new Map(), ...views.get(viewer), ...change };
    if (state.geometry || state.grey) {
        strip(viewer, state.record);
        // The grey view shows the values themselves, unlit; it wins over the geometry view.
        viewer.setRenderMode(state.grey ? 'emission' : 'lighting');
        views.set(viewer, state);
    } else {
        viewer.setRenderMode('default');
        restore(state.record);
        views.delete(viewer);
    }
    viewer.renderNextFrame();
}

/**
 * Geometry view: the lighting pass on surfaces stripped of their maps and
 * colours, so that only the geometry, and the AO in vertex colours, shade a
 * uniform grey. Switching off restores every remembered value exactly. On
 * again after a new model has loaded, it strips that model's materials too.
 */
export function setGeometryView(viewer, on) {
    update(viewer, { geometry: on });
}

/**
 * Grey view: the vertex colours shown as they are stored, unlit, on the
 * same stripped surfaces, for greys that stand for one value per vertex.
 * Off, the geometry view shows again if it is on.
 */
export function setGreyView(viewer, on) {
    update(viewer, { grey: on });
}
