// The geometry view: the lighting pass on surfaces stripped of their maps and
// colours, so that only the geometry, and the AO in vertex colours, shade a
// uniform grey. Each viewer remembers what it changed, to restore it exactly.
import { SHADERLANGUAGE_GLSL, SHADERLANGUAGE_WGSL, Color } from 'playcanvas';
import { FRONTEND_HOOK_CHUNK, VERTEX_COLOR_HOOK_GLSL, VERTEX_COLOR_HOOK_WGSL } from './viewer/lighting-pass.js';

/** Maps the geometry view clears and restores. */
export const GEOMETRY_VIEW_MAPS = [
    'diffuseMap', 'normalMap', 'aoMap', 'glossMap', 'metalnessMap', 'specularMap', 'specularityFactorMap',
    'emissiveMap', 'opacityMap', 'lightMap', 'heightMap', 'clearCoatMap', 'clearCoatNormalMap', 'clearCoatGlossMap'
];

const geometryRecords = new Map();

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

/**
 * Geometry view: the lighting pass on surfaces stripped of their maps and
 * colours, so that only the geometry, and the AO in vertex colours, shade a
 * uniform grey. Switching off restores every remembered value exactly.
 */
export function setGeometryView(viewer, on) {
    if (on) {
        viewer.setRenderMode('lighting');
        const record = new Map();
        for (const m of distinctMaterials(viewer)) {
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
        geometryRecords.set(viewer, record);
    } else {
        viewer.setRenderMode('default');
        const record = geometryRecords.get(viewer);
        if (record) {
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
            geometryRecords.delete(viewer);
        }
    }
    viewer.renderNextFrame();
}
