import {
    Asset, EnvLighting, Quat, TEXTUREPROJECTION_EQUIRECT, TEXTURETYPE_DEFAULT, TEXTURETYPE_RGBM,
    PIXELFORMAT_RGBA8
} from 'playcanvas';

/**
 * Image-based lighting of one viewer: an equirectangular image becomes a
 * prefiltered lighting atlas (and, only when the background is drawn, a
 * skybox cubemap). A newer request supersedes one still loading; every
 * request's promise resolves once the environment that won is in place.
 */
export class Environment {
    _requestId = 0;
    _source = null;
    _atlas = null;
    _skybox = null;
    drawBackground = false;

    constructor(app, onChange) {
        this.app = app;
        this.onChange = onChange;
        this._settled = Promise.resolve();
    }

    /** Loads the image at `url` (or removes the environment for null). */
    load(url, filename) {
        const id = ++this._requestId;
        const done = url ? this._loadTexture(url, filename) : Promise.resolve(null);
        const result = done.then((texture) => {
            if (id !== this._requestId) {
                texture?.destroy();
                return this._settled;
            }
            this._install(texture);
            return undefined;
        }, (err) => {
            if (id === this._requestId) {
                console.error(`Environment failed to load: ${err}`);
                this._install(null);
            }
            return id === this._requestId ? undefined : this._settled;
        });
        this._settled = result;
        return result;
    }

    setBackgroundVisible(on) {
        this.drawBackground = on;
        this._updateSkybox();
    }

    _loadTexture(url, filename) {
        const { assets } = this.app;
        return new Promise((resolve, reject) => {
            const asset = new Asset(filename || url, 'texture', { url, filename: filename || url }, { mipmaps: false });
            asset.once('load', () => {
                const texture = asset.resource;
                // Keep the texture, drop the asset: the viewer owns what it built from it.
                assets.remove(asset);
                resolve(texture);
            });
            asset.once('error', (err) => {
                assets.remove(asset);
                reject(err);
            });
            // Every request decodes afresh: the viewer destroys what it replaces.
            this.app.loader.clearCache(url, 'texture');
            assets.add(asset);
            assets.load(asset);
        });
    }

    _install(texture) {
        const { scene } = this.app;
        this._source?.destroy();
        this._atlas?.destroy();
        this._source = texture;
        this._atlas = null;
        if (texture) {
            texture.projection = TEXTUREPROJECTION_EQUIRECT;
            // An 8-bit image without an encoding of its own carries RGBM-encoded HDR.
            if (texture.format === PIXELFORMAT_RGBA8 && texture.type === TEXTURETYPE_DEFAULT) {
                texture.type = TEXTURETYPE_RGBM;
            }
            const lighting = EnvLighting.generateLightingSource(texture);
            this._atlas = EnvLighting.generateAtlas(lighting);
            lighting.destroy();
        }
        scene.envAtlas = this._atlas;
        this._updateSkybox();
        this.onChange?.();
    }

    _updateSkybox() {
        const { scene } = this.app;
        this._skybox?.destroy();
        this._skybox = this._source && this.drawBackground ? EnvLighting.generateSkyboxCubemap(this._source) : null;
        scene.skybox = this._skybox;
    }

    setIntensity(v) {
        this.app.scene.skyboxIntensity = v;
    }

    setRotation(deg) {
        this.app.scene.skyboxRotation = new Quat().setFromEulerAngles(0, deg, 0);
    }

    setBlur(mip) {
        this.app.scene.skyboxMip = mip;
    }
}
