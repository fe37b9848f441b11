import { Asset, Texture, PIXELFORMAT_RGBA8, FILTER_NEAREST, FILTER_NEAREST_MIPMAP_NEAREST } from 'playcanvas';
import { MeshoptDecoder } from 'three/examples/jsm/libs/meshopt_decoder.module.js';
import { collectVertexMaps } from './vertex-greys.mjs';

const isDataUri = (uri) => /^data:/i.test(uri);

function placeholderTexture(device, name) {
    const texture = new Texture(device, {
        name, width: 2, height: 2, format: PIXELFORMAT_RGBA8, mipmaps: false,
        minFilter: FILTER_NEAREST, magFilter: FILTER_NEAREST
    });
    const pixels = texture.lock();
    for (let i = 0; i < 4; i++) pixels.set([255, 0, 255, 255], i * 4);
    texture.unlock();
    return texture;
}

/**
 * Container-asset options for one model load. `companions` maps file names
 * to URLs of files supplied with the model; external images without one get
 * a magenta placeholder and a warning, external buffers without one fail the
 * load. Meshopt-compressed buffer views are decoded here. The maps a bake
 * wrote into attributes of their own, which the engine leaves out, are kept
 * as greys in the resources' `vertexMaps` (see collectVertexMaps).
 */
export function containerOptions(app, companions, warnings) {
    const device = app.graphicsDevice;
    const lookup = (uri) => companions.get(uri) ?? companions.get(decodeURIComponent(uri.split('/').pop()));
    // Every view's bytes until the resources are made: only then is it known
    // which views the maps are in, and they are copied out as greys.
    const views = new Map();

    return {
        image: {
            processAsync(gltfImage, callback) {
                const uri = gltfImage.uri;
                if (!uri || isDataUri(uri)) {
                    callback(null, null);
                    return;
                }
                const url = lookup(uri);
                if (url) {
                    const asset = new Asset(uri, 'texture', { url, filename: uri }, { srgb: true });
                    asset.once('load', () => callback(null, asset));
                    asset.once('error', (err) => callback(err));
                    app.assets.add(asset);
                    app.assets.load(asset);
                    return;
                }
                warnings.push(`External texture not found: '${uri}'`);
                const asset = new Asset(`${uri} (missing)`, 'texture', null);
                asset.resource = placeholderTexture(device, `missing-${uri}`);
                asset.loaded = true;
                app.assets.add(asset);
                callback(null, asset);
            }
        },
        texture: {
            postprocess(gltfTexture, textureAsset) {
                const texture = textureAsset?.resource;
                if (!texture) return;
                const nearest = texture.minFilter === FILTER_NEAREST || texture.minFilter === FILTER_NEAREST_MIPMAP_NEAREST;
                if (!nearest) texture.anisotropy = device.maxAnisotropy;
            }
        },
        buffer: {
            processAsync(gltfBuffer, callback) {
                const uri = gltfBuffer.uri;
                if (uri === undefined) {
                    // A meshopt fallback buffer has no data of its own: every view on it is decoded.
                    if (gltfBuffer.extensions?.EXT_meshopt_compression?.fallback) {
                        callback(null, new Uint8Array(gltfBuffer.byteLength || 0));
                    } else {
                        callback(null, null);
                    }
                    return;
                }
                if (isDataUri(uri)) {
                    callback(null, null);
                    return;
                }
                const url = lookup(uri);
                if (!url) {
                    callback(`External buffer not found: '${uri}'`);
                    return;
                }
                fetch(url).then((r) => {
                    if (!r.ok) throw new Error(`Failed to load buffer '${uri}': ${r.status}`);
                    return r.arrayBuffer();
                }).then((b) => callback(null, new Uint8Array(b)), (err) => callback(String(err)));
            }
        },
        bufferView: {
            processAsync(gltfBufferView, buffers, callback) {
                const ext = gltfBufferView.extensions?.EXT_meshopt_compression;
                if (!ext) {
                    callback(null, null);
                    return;
                }
                Promise.all([MeshoptDecoder.ready, buffers[ext.buffer]]).then(([, buffer]) => {
                    const source = new Uint8Array(buffer.buffer, buffer.byteOffset + (ext.byteOffset || 0), ext.byteLength);
                    const result = new Uint8Array(ext.count * ext.byteStride);
                    MeshoptDecoder.decodeGltfBuffer(result, ext.count, ext.byteStride, source, ext.mode, ext.filter);
                    callback(null, result);
                }, (err) => callback(String(err)));
            },
            postprocess(gltfBufferView, bytes) {
                views.set(gltfBufferView, bytes);
            }
        },
        global: {
            postprocess(gltf, resources) {
                resources.vertexMaps = collectVertexMaps(gltf, views);
                views.clear();
            }
        }
    };
}

/** Loads a GLB as a container asset; resolves with the asset. */
export function loadContainer(app, url, filename, options) {
    return new Promise((resolve, reject) => {
        const asset = new Asset(filename, 'container', { url, filename }, null, options);
        asset.once('load', () => resolve(asset));
        asset.once('error', (err) => {
            app.assets.remove(asset);
            reject(err instanceof Error ? err : new Error(String(err)));
        });
        app.assets.add(asset);
        app.assets.load(asset);
    });
}
