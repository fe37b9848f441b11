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

export default defineConfig({
    root: uiDir,
    base: './',
    publicDir: false,
    logLevel: 'warn',
    plugins: [shipFiles()],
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
