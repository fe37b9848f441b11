import {
    Material, BLEND_NONE, BLENDEQUATION_ADD, BLENDMODE_ONE, BLENDMODE_ONE_MINUS_SRC_ALPHA,
    basisInitialize, dracoInitialize
} from 'playcanvas';

let prepared = false;

/**
 * Page-wide engine set-up, done once before the first viewer: where the
 * texture transcoder and mesh decoder live, and how blended materials write
 * alpha (`blendCoverageIntoAlpha`).
 */
export function prepareEngine() {
    if (prepared) return;
    prepared = true;

    // No build of the Basis transcoder without WebAssembly is published, so
    // it names no fallback; the Draco decoder has its plain-JavaScript one.
    basisInitialize({
        glueUrl: 'lib/basis/basis.wasm.js',
        wasmUrl: 'lib/basis/basis.wasm.wasm',
        lazyInit: true
    });
    dracoInitialize({
        jsUrl: 'lib/draco/draco.wasm.js',
        wasmUrl: 'lib/draco/draco.wasm.wasm',
        fallbackUrl: 'lib/draco/draco.js',
        lazyInit: true
    });

    blendCoverageIntoAlpha();
}

/**
 * The engine's one patch: every material whose blend type is set to anything
 * but none also blends alpha with the factors one and one minus source alpha.
 * The canvas is transparent and composed over its wrapper's background
 * colour, so a blended surface must add its coverage to the destination
 * alpha rather than blend alpha like colour.
 */
function blendCoverageIntoAlpha() {
    const descriptor = Object.getOwnPropertyDescriptor(Material.prototype, 'blendType');
    Object.defineProperty(Material.prototype, 'blendType', {
        configurable: true,
        enumerable: descriptor.enumerable,
        get: descriptor.get,
        set(type) {
            descriptor.set.call(this, type);
            if (type !== BLEND_NONE) {
                this.blendState.setAlphaBlend(BLENDEQUATION_ADD, BLENDMODE_ONE, BLENDMODE_ONE_MINUS_SRC_ALPHA);
            }
        }
    });
}
