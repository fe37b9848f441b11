import { defineConfig } from 'vite';
import { cpSync, mkdirSync, existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const uiDir = dirname(fileURLToPath(import.meta.url));
const repoDir = join(uiDir, '..');
const threeLibs = join(repoDir, 'node_modules/three/examples/jsm/libs');

// Files shipped beside the bundle under fixed names: the viewer loads the
// decoders and the environment image by URL at run time.
const copies = [
    [join(uiDir, 'static'), 'static'],
    [join(uiDir, 'app-icon.png'), 'app-icon.png'],
    [join(threeLibs, 'draco/draco_wasm_wrapper.js'), 'lib/draco/draco.wasm.js'],
    [join(threeLibs, 'draco/draco_decoder.wasm'), 'lib/draco/draco.wasm.wasm'],
    [join(threeLibs, 'draco/draco_decoder.js'), 'lib/draco/draco.js'],
    [join(threeLibs, 'basis/basis_transcoder.js'), 'lib/basis/basis.wasm.js'],
    [join(threeLibs, 'basis/basis_transcoder.wasm'), 'lib/basis/basis.wasm.wasm'],
    // The converters' own copies, under the names the three.js loaders ask for.
    [join(threeLibs, 'draco/draco_wasm_wrapper.js'), 'lib/three-draco/draco_wasm_wrapper.js'],
    [join(threeLibs, 'draco/draco_decoder.wasm'), 'lib/three-draco/draco_decoder.wasm'],
    [join(threeLibs, 'draco/draco_decoder.js'), 'lib/three-draco/draco_decoder.js'],
    [join(threeLibs, 'rhino3dm/rhino3dm.js'), 'lib/rhino3dm/rhino3dm.js'],
    [join(threeLibs, 'rhino3dm/rhino3dm.wasm'), 'lib/rhino3dm/rhino3dm.wasm']
];

function shipFiles() {
    let outDir;
    return {
        name: 'ship-runtime-files',
        apply: 'build',
        configResolved(config) {
            outDir = config.build.outDir;
        },
        writeBundle() {
            for (const [from, to] of copies) {
                if (!existsSync(from)) throw new Error(`missing runtime file ${from}`);
                const target = join(outDir, to);
                mkdirSync(dirname(target), { recursive: true });
                cpSync(from, target, { recursive: true });
            }
        }
    };
}

// three's FBXLoader reads the list of material numbers of a material layer
// without checking it is there, so a file whose layer leaves the list out
// (some exporters write only the mapping) fails with a TypeError. Other FBX
// readers take such a layer to mean material 0 on every polygon; this patch
// makes three do the same, in the one expression, before the list is read.
// The build fails when the expression is not found exactly once, so a newer
// three that rewrites the function cannot quietly drop the fix: check whether
// it still needs the guard, then adjust or remove this patch.
const FBX_LOADER = /[\\/]three[\\/]examples[\\/]jsm[\\/]loaders[\\/]FBXLoader\.js$/;
const FBX_MATERIAL_LIST = 'const materialIndexBuffer = MaterialNode.Materials.a;';
// On the same line as the read, so every later line keeps its number.
const FBX_MATERIAL_GUARD = 'if ( MaterialNode.Materials === undefined ) return { dataSize: 1, buffer: [ 0 ], indices: [ 0 ], ' +
    "mappingType: 'AllSame', referenceType: referenceType }; ";

export function fbxMaterialListPatch() {
    let patched = false;
    return {
        name: 'fbx-material-layer-without-list',
        // The page only ever runs from the build; a dev server's pre-bundled three would bypass this hook anyway.
        apply: 'build',
        enforce: 'pre',
        transform(code, id) {
            if (!FBX_LOADER.test(id.split('?')[0])) return null;
            const found = code.split(FBX_MATERIAL_LIST).length - 1;
            if (found !== 1) {
                throw new Error(`${id}: expected "${FBX_MATERIAL_LIST}" once, found it ${found} times; ` +
                    'see the FBX material layer patch in ui/vite.config.mjs');
            }
            patched = true;
            return { code: code.replace(FBX_MATERIAL_LIST, FBX_MATERIAL_GUARD + FBX_MATERIAL_LIST), map: null };
        },
        buildEnd(error) {
            // A build that never saw the loader (moved or renamed in three) would ship it unpatched.
            if (!error && !patched) {
                throw new Error('FBXLoader.js never reached the FBX material layer patch in ui/vite.config.mjs');
            }
        }
    };
}

export default defineConfig({
    root: uiDir,
    base: './',
    publicDir: false,
    logLevel: 'warn',
    plugins: [fbxMaterialListPatch(), shipFiles()],
    build: {
        outDir: join(uiDir, 'dist'),
        emptyOutDir: true,
        // The desktop shell's web engine is Chromium 102: newer syntax is lowered.
        target: 'chrome102',
        cssTarget: 'chrome102',
        chunkSizeWarningLimit: 4096,
        rollupOptions: {
            input: join(uiDir, 'ao-baker.html'),
            onLog(level, log, handler) {
                // The engine's splat sorter names a Node module for its Node build; the page never uses it.
                if (String(log.message).includes('node:worker_threads')) return;
                handler(level, log);
            }
        }
    }
});
