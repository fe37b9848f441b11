import {
    Texture, RenderTarget, RenderPassForward, RenderPassShaderQuad, ShaderUtils,
    ADDRESS_CLAMP_TO_EDGE, FILTER_LINEAR, FILTER_NEAREST, PIXELFORMAT_RGBA8, PIXELFORMAT_RGBA16F,
    PIXELFORMAT_RGBA32F, SEMANTIC_POSITION
} from 'playcanvas';
import { jitterOffsets, blendWeight, mipBias, SAMPLE_COUNT, GAMMA } from './accumulation-math.mjs';

const QUAD_VS = /* glsl */ `
    attribute vec2 aPosition;
    varying vec2 uv0;
    void main(void) {
        gl_Position = vec4(aPosition, 0.0, 1.0);
        uv0 = (aPosition + 1.0) * 0.5;
    }
`;
const QUAD_VS_WGSL = /* wgsl */ `
    attribute aPosition: vec2f;
    varying uv0: vec2f;
    @vertex fn vertexMain(input: VertexInput) -> VertexOutput {
        var output: VertexOutput;
        output.position = vec4f(input.aPosition, 0.0, 1.0);
        output.uv0 = (input.aPosition + 1.0) * 0.5;
        return output;
    }
`;

const ACCUMULATE_PS = /* glsl */ `
    uniform sampler2D sceneTexture;
    uniform sampler2D historyTexture;
    uniform float blendWeight;
    varying vec2 uv0;
    void main(void) {
        vec4 current = texture2D(sceneTexture, uv0);
        current.rgb = pow(current.rgb, vec3(${GAMMA.toFixed(1)}));
        gl_FragColor = mix(texture2D(historyTexture, uv0), current, blendWeight);
    }
`;
const ACCUMULATE_PS_WGSL = /* wgsl */ `
    var sceneTexture: texture_2d<f32>;
    var sceneTextureSampler: sampler;
    var historyTexture: texture_2d<f32>;
    var historyTextureSampler: sampler;
    uniform blendWeight: f32;
    varying uv0: vec2f;
    @fragment fn fragmentMain(input: FragmentInput) -> FragmentOutput {
        var output: FragmentOutput;
        var current = textureSample(sceneTexture, sceneTextureSampler, input.uv0);
        current = vec4f(pow(current.rgb, vec3f(${GAMMA.toFixed(1)})), current.a);
        output.color = mix(textureSample(historyTexture, historyTextureSampler, input.uv0), current, uniform.blendWeight);
        return output;
    }
`;
const PRESENT_PS = /* glsl */ `
    uniform sampler2D accumulationTexture;
    varying vec2 uv0;
    void main(void) {
        vec4 c = texture2D(accumulationTexture, uv0);
        gl_FragColor = vec4(pow(c.rgb, vec3(1.0 / ${GAMMA.toFixed(1)})), c.a);
    }
`;
const PRESENT_PS_WGSL = /* wgsl */ `
    var accumulationTexture: texture_2d<f32>;
    var accumulationTextureSampler: sampler;
    varying uv0: vec2f;
    @fragment fn fragmentMain(input: FragmentInput) -> FragmentOutput {
        var output: FragmentOutput;
        let c = textureSample(accumulationTexture, accumulationTextureSampler, input.uv0);
        output.color = vec4f(pow(c.rgb, vec3f(1.0 / ${GAMMA.toFixed(1)})), c.a);
        return output;
    }
`;

function colorTarget(device, name, format, depth) {
    const texture = new Texture(device, {
        name, width: 4, height: 4, format, mipmaps: false,
        minFilter: depth ? FILTER_LINEAR : FILTER_NEAREST,
        magFilter: depth ? FILTER_LINEAR : FILTER_NEAREST,
        addressU: ADDRESS_CLAMP_TO_EDGE, addressV: ADDRESS_CLAMP_TO_EDGE
    });
    return new RenderTarget({ colorBuffer: texture, depth, stencil: false });
}

class AccumulatePass extends RenderPassShaderQuad {
    constructor(device, accumulator) {
        super(device);
        this.accumulator = accumulator;
        this.shader = ShaderUtils.createShader(device, {
            uniqueName: 'ViewerAccumulate',
            attributes: { aPosition: SEMANTIC_POSITION },
            vertexGLSL: QUAD_VS, vertexWGSL: QUAD_VS_WGSL,
            fragmentGLSL: ACCUMULATE_PS, fragmentWGSL: ACCUMULATE_PS_WGSL
        });
        this.sceneTextureId = device.scope.resolve('sceneTexture');
        this.historyTextureId = device.scope.resolve('historyTexture');
        this.blendWeightId = device.scope.resolve('blendWeight');
    }

    before() {
        const a = this.accumulator;
        this.sceneTextureId.setValue(a.sceneTarget.colorBuffer);
        this.historyTextureId.setValue(a.history.colorBuffer);
        this.blendWeightId.setValue(blendWeight(a.sampleIndex));
    }
}

class PresentPass extends RenderPassShaderQuad {
    constructor(device, accumulator) {
        super(device);
        this.accumulator = accumulator;
        this.shader = ShaderUtils.createShader(device, {
            uniqueName: 'ViewerAccumulationPresent',
            attributes: { aPosition: SEMANTIC_POSITION },
            vertexGLSL: QUAD_VS, vertexWGSL: QUAD_VS_WGSL,
            fragmentGLSL: PRESENT_PS, fragmentWGSL: PRESENT_PS_WGSL
        });
        this.textureId = device.scope.resolve('accumulationTexture');
    }

    before() {
        this.textureId.setValue(this.accumulator.current.colorBuffer);
    }
}

/**
 * Multi-frame accumulation: while the camera rests, each drawn frame renders
 * the scene with the next sub-pixel offset of a 5 by 5 grid into an off-screen
 * target and averages it, in linear space, into an accumulation texture that
 * is shown on the canvas. With antialiasing off on the device, this is the
 * viewer's anti-aliasing.
 */
export class Accumulator {
    sampleIndex = 0;
    enabled = false;
    /** Set while something (the picker) needs the projection without jitter. */
    suspendJitter = false;
    /**
     * Set while the picture changes faster than an accumulation completes
     * (live colours): each change is drawn once, unjittered, and the frames
     * of refinement wait, as they would only take the processor from the
     * work that makes the next change.
     */
    held = false;

    constructor(app, cameraComponent) {
        this.app = app;
        this.camera = cameraComponent;
        this.device = app.graphicsDevice;
        this.offsets = jitterOffsets();
        this.textureBiasId = this.device.scope.resolve('textureBias');
        this._passes = null;
        this._historyIndex = 0;
    }

    get done() {
        return !this.enabled || this.sampleIndex >= (this.held ? 1 : SAMPLE_COUNT);
    }

    /** The next drawn frame starts a new accumulation. */
    restart() {
        this.sampleIndex = 0;
    }

    setEnabled(on) {
        if (on === this.enabled) return;
        this.enabled = on;
        this.sampleIndex = 0;
        if (on) {
            this._createPasses();
            this.camera.renderPasses = this._passes;
            this.camera.calculateProjection = (mat) => this._projection(mat);
        } else {
            this.camera.renderPasses = [];
            this.camera.calculateProjection = null;
            this._destroyPasses();
            this.textureBiasId.setValue(0);
        }
    }

    /** Recreates the passes, for when the camera's layers change. */
    rebuild() {
        if (!this.enabled) return;
        this.setEnabled(false);
        this.setEnabled(true);
    }

    /** Current jitter in pixels, [0, 0] when not accumulating. */
    get jitter() {
        if (!this.enabled || this.suspendJitter) return [0, 0];
        return this.offsets[Math.min(this.sampleIndex, SAMPLE_COUNT - 1)];
    }

    /** Called right before a frame is drawn. */
    beforeFrame() {
        if (!this.enabled) return;
        this._historyIndex = 1 - this._historyIndex;
        this._accumulatePass.renderTarget = this.current;
        this.textureBiasId.setValue(mipBias(this.sampleIndex));
    }

    /** Called right after a frame was drawn. */
    afterFrame() {
        if (this.enabled && this.sampleIndex < SAMPLE_COUNT) this.sampleIndex++;
    }

    get current() {
        return this._targets[this._historyIndex];
    }

    get history() {
        return this._targets[1 - this._historyIndex];
    }

    _projection(mat) {
        const cam = this.camera;
        mat.setPerspective(cam.fov, cam.aspectRatio, cam.nearClip, cam.farClip, cam.horizontalFov);
        const [jx, jy] = this.jitter;
        if (jx || jy) {
            mat.data[8] += (2 * jx) / this.device.width;
            mat.data[9] += (2 * jy) / this.device.height;
        }
    }

    _createPasses() {
        const { app, device } = this;
        const hdr = device.getRenderableHdrFormat([PIXELFORMAT_RGBA16F, PIXELFORMAT_RGBA32F], true) ?? PIXELFORMAT_RGBA8;
        this.sceneTarget = colorTarget(device, 'ViewerSceneColor', PIXELFORMAT_RGBA8, true);
        this._targets = [colorTarget(device, 'ViewerAccumulation0', hdr, false),
            colorTarget(device, 'ViewerAccumulation1', hdr, false)];

        const scenePass = new RenderPassForward(device, app.scene.layers, app.scene, app.renderer);
        scenePass.init(this.sceneTarget, {});
        scenePass.addLayers(app.scene.layers, this.camera, 0, true);

        this._accumulatePass = new AccumulatePass(device, this);
        this._accumulatePass.init(this._targets[0], {});
        const present = new PresentPass(device, this);
        present.init(null);
        this._passes = [scenePass, this._accumulatePass, present];
    }

    _destroyPasses() {
        if (!this._passes) return;
        for (const pass of this._passes) pass.destroy();
        for (const rt of [this.sceneTarget, ...this._targets]) {
            rt.destroyTextureBuffers();
            rt.destroy();
        }
        this._passes = null;
    }
}
