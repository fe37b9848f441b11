import { ShaderChunks, SHADERLANGUAGE_GLSL, SHADERLANGUAGE_WGSL } from 'playcanvas';

/**
 * The lit shader runs this chunk after the material's inputs are evaluated
 * and before lighting is computed. In the lighting pass of the geometry view
 * the surface becomes a uniform grey, so that only the environment's light
 * and the geometry show.
 */
export const FRONTEND_HOOK_CHUNK = 'debugProcessFrontendPS';

const PAGE_HOOK_GLSL = /* glsl */ `
#ifdef DEBUG_LIGHTING_PASS
    litArgs_albedo = vec3(0.5);
    litArgs_emission = vec3(0.0);
    litArgs_metalness = 0.0;
#endif
`;
const PAGE_HOOK_WGSL = /* wgsl */ `
#ifdef DEBUG_LIGHTING_PASS
    litArgs_albedo = vec3f(0.5);
    litArgs_emission = vec3f(0.0);
    litArgs_metalness = 0.0;
#endif
`;

/**
 * Per-material variant: the grey is shaded by the vertex colour, which
 * carries baked AO. In the emission pass the vertex colour is the output
 * itself, raised so that the pass's gamma gives back the stored value: a
 * map shown as grey reads as its numbers (128 of 255 shows as 128).
 */
export const VERTEX_COLOR_HOOK_GLSL = /* glsl */ `
#ifdef DEBUG_LIGHTING_PASS
    #ifdef STD_DIFFUSE_VERTEX
        litArgs_albedo = vec3(0.5) * clamp(vVertexColor.rgb, 0.0, 1.0);
    #else
        litArgs_albedo = vec3(0.5);
    #endif
    litArgs_emission = vec3(0.0);
    litArgs_metalness = 0.0;
#endif
#ifdef DEBUG_EMISSION_PASS
    #ifdef STD_DIFFUSE_VERTEX
        litArgs_emission = pow(clamp(vVertexColor.rgb, 0.0, 1.0), vec3(2.2));
    #else
        litArgs_emission = vec3(1.0);
    #endif
#endif
`;
export const VERTEX_COLOR_HOOK_WGSL = /* wgsl */ `
#ifdef DEBUG_LIGHTING_PASS
    #ifdef STD_DIFFUSE_VERTEX
        litArgs_albedo = vec3f(0.5) * clamp(vVertexColor.rgb, vec3f(0.0), vec3f(1.0));
    #else
        litArgs_albedo = vec3f(0.5);
    #endif
    litArgs_emission = vec3f(0.0);
    litArgs_metalness = 0.0;
#endif
#ifdef DEBUG_EMISSION_PASS
    #ifdef STD_DIFFUSE_VERTEX
        litArgs_emission = pow(clamp(vVertexColor.rgb, vec3f(0.0), vec3f(1.0)), vec3f(2.2));
    #else
        litArgs_emission = vec3f(1.0);
    #endif
#endif
`;

/** Installs the page-wide lighting-pass hook on a device's shader chunks. */
export function installLightingPassHook(device) {
    ShaderChunks.get(device, SHADERLANGUAGE_GLSL).set(FRONTEND_HOOK_CHUNK, PAGE_HOOK_GLSL);
    ShaderChunks.get(device, SHADERLANGUAGE_WGSL).set(FRONTEND_HOOK_CHUNK, PAGE_HOOK_WGSL);
}
