// Conversion of the formats the back end does not read into GLB bytes, with
// the three.js loaders, inside the page.
import {
    LoadingManager, Scene, Group, Mesh, MeshStandardMaterial, TextureLoader, SRGBColorSpace
} from 'three';
import { FBXLoader } from 'three/examples/jsm/loaders/FBXLoader.js';
import { OBJLoader } from 'three/examples/jsm/loaders/OBJLoader.js';
import { MTLLoader } from 'three/examples/jsm/loaders/MTLLoader.js';
import { STLLoader } from 'three/examples/jsm/loaders/STLLoader.js';
import { ColladaLoader } from 'three/examples/jsm/loaders/ColladaLoader.js';
import { Rhino3dmLoader } from 'three/examples/jsm/loaders/3DMLoader.js';
import { ThreeMFLoader } from 'three/examples/jsm/loaders/3MFLoader.js';
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js';
import { DRACOLoader } from 'three/examples/jsm/loaders/DRACOLoader.js';
import { MeshoptDecoder } from 'three/examples/jsm/libs/meshopt_decoder.module.js';
import { VOXLoader, buildMesh } from 'three/examples/jsm/loaders/VOXLoader.js';
import { PLYLoader } from 'three/examples/jsm/loaders/PLYLoader.js';
import { GLTFExporter } from 'three/examples/jsm/exporters/GLTFExporter.js';
import { mergeVertices } from 'three/examples/jsm/utils/BufferGeometryUtils.js';
import { extensionOf, chooseMtl, arrivesWithFacetNormals, glbJson, gltfUsesDraco } from './formats.mjs';
import { makeTextureResolver, isAutoAssignable, namedCandidates, fallbackChoice, hasPixels } from './textures.mjs';
import { LIBRARIES, verifiedLibrary } from './libraries.mjs';
import { plyHeader, plySurfaceKind, plyStripIndices, stripTriangles, plyForLoader } from './ply-strips.mjs';
import { xmlText } from './xml-text.mjs';
import { colladaForLoader } from './collada.js';
import { readFailure, formatName } from './read-failures.mjs';

const GREY = 0x808080;
const TEXTURE_SLOTS = [
    'map', 'normalMap', 'aoMap', 'emissiveMap', 'alphaMap', 'bumpMap', 'displacementMap', 'roughnessMap',
    'metalnessMap', 'envMap', 'lightMap', 'specularMap'
];
const COLOUR_SLOTS = new Set(['map', 'emissiveMap']);

const bytesOf = async (file) => (await fetch(file.url)).arrayBuffer();
const textOf = async (file) => (await fetch(file.url)).text();

/**
 * A loading manager whose URLs go through the given modifiers in turn, and a
 * promise of the moment everything it started has loaded.
 */
function makeManager(...modifiers) {
    const manager = new LoadingManager();
    const active = modifiers.filter(Boolean);
    manager.setURLModifier((url) => active.reduce((u, modify) => modify(u), url));
    let started = false;
    let finished = false;
    let wake = null;
    manager.onStart = () => { started = true; };
    manager.onLoad = () => {
        finished = true;
        wake?.();
    };
    manager.settled = () => (!started || finished ? Promise.resolve() : new Promise((resolve) => { wake = resolve; }));
    return manager;
}

const plainMaterial = (vertexColors = false) => new MeshStandardMaterial({
    color: vertexColors ? 0xffffff : GREY, vertexColors, roughness: 0.8, metalness: 0
});

function meshOf(geometry) {
    const colours = Boolean(geometry.getAttribute('color'));
    return new Mesh(geometry, plainMaterial(colours));
}

/**
 * A PLY surface: its faces as the loader reads them, or its triangle strips
 * turned into triangles. A file with neither is a point cloud, which cannot
 * be baked; drawing its points as triangles would only show noise.
 */
function plyGeometry(buffer) {
    const bytes = new Uint8Array(buffer);
    const header = plyHeader(bytes);
    const kind = plySurfaceKind(header);
    if (kind === 'none') throw new Error('PLY file has no faces or triangle strips');
    const geometry = new PLYLoader().parse(plyForLoader(bytes, header).buffer);
    if (kind === 'strips') {
        const vertexCount = geometry.getAttribute('position').count;
        geometry.setIndex(stripTriangles(plyStripIndices(bytes, header), vertexCount));
    }
    return geometry;
}

/**
 * The scene of a glTF file. A file may leave its scenes out (glTF allows it,
 * and test files often do): then its root nodes, and the meshes no node
 * places, make one scene.
 */
async function gltfScene({ scene, parser }) {
    if (scene) return scene;
    const { nodes = [], meshes = [] } = parser.json;
    const children = new Set(nodes.flatMap((n) => n?.children ?? []));
    const placed = new Set(nodes.map((n) => n?.mesh));
    const roots = nodes.map((_, i) => i).filter((i) => !children.has(i));
    const loose = meshes.map((_, i) => i).filter((i) => !placed.has(i));
    const group = new Group();
    for (const node of await Promise.all(roots.map((i) => parser.getDependency('node', i)))) group.add(node);
    for (const mesh of await Promise.all(loose.map((i) => parser.getDependency('mesh', i)))) group.add(mesh);
    return group;
}

/**
 * A glTF or GLB, with the Draco decoder at hand when the file names Draco;
 * `json` is its JSON, read beforehand. The meshopt decoder is always given:
 * the page carries it already (the viewer's), and the loader only calls
 * on it for a file that names meshopt.
 */
async function loadGltf(data, json, resolver) {
    const draco = gltfUsesDraco(json);
    // The library's modifier first: its URLs are never companions.
    const manager = makeManager(draco ? await verifiedLibrary(LIBRARIES.draco) : null, resolver);
    const loader = new GLTFLoader(manager).setMeshoptDecoder(MeshoptDecoder);
    const decoder = draco ? new DRACOLoader(manager).setDecoderPath(LIBRARIES.draco.path) : null;
    if (decoder) loader.setDRACOLoader(decoder);
    try {
        const gltf = await loader.parseAsync(data, '');
        await manager.settled();
        return { root: await gltfScene(gltf), animations: gltf.animations ?? [] };
    } finally {
        decoder?.dispose();
    }
}

async function loadModel(model, companions) {
    const ext = extensionOf(model.name);
    const resolver = makeTextureResolver(companions);
    switch (ext) {
    case 'fbx': {
        const manager = makeManager(resolver);
        const group = new FBXLoader(manager).parse(await bytesOf(model), '');
        await manager.settled();
        return { root: group, animations: group.animations ?? [] };
    }
    case 'obj': {
        const manager = makeManager(resolver);
        const loader = new OBJLoader(manager);
        const mtl = chooseMtl(model.name, companions);
        if (mtl) {
            const materials = new MTLLoader(manager).parse(await textOf(mtl), '');
            materials.preload();
            loader.setMaterials(materials);
        }
        const text = await textOf(model);
        const group = loader.parse(text);
        await manager.settled();
        return { root: group, animations: [], facetNormals: arrivesWithFacetNormals('obj', text) };
    }
    case 'stl': {
        const mesh = meshOf(new STLLoader().parse(await bytesOf(model)));
        mesh.rotation.x = -Math.PI / 2;
        return { root: mesh, animations: [], facetNormals: true };
    }
    case 'ply':
        return { root: meshOf(plyGeometry(await bytesOf(model))), animations: [] };
    case 'dae': {
        const manager = makeManager(resolver);
        const text = colladaForLoader(xmlText(new Uint8Array(await bytesOf(model))));
        const collada = new ColladaLoader(manager).parse(text, '');
        if (!collada) throw new Error('This COLLADA file is not well-formed XML');
        await manager.settled();
        return { root: collada.scene, animations: collada.scene.animations ?? [] };
    }
    case '3dm': {
        const manager = makeManager(await verifiedLibrary(LIBRARIES.rhino));
        const loader = new Rhino3dmLoader(manager);
        loader.setLibraryPath(LIBRARIES.rhino.path);
        const bytes = await bytesOf(model);
        try {
            const object = await new Promise((resolve, reject) => loader.parse(bytes, resolve, reject));
            return { root: object, animations: [] };
        } finally {
            loader.dispose();
        }
    }
    case '3mf': {
        const group = new ThreeMFLoader().parse(await bytesOf(model));
        group.rotation.x = -Math.PI / 2;
        group.traverse((node) => {
            if (!node.isMesh) return;
            let geometry = node.geometry.index ? node.geometry.toNonIndexed() : node.geometry;
            for (const name of Object.keys(geometry.attributes)) {
                if (name !== 'position') geometry.deleteAttribute(name);
            }
            geometry.clearGroups();
            geometry.computeVertexNormals();
            node.geometry = geometry;
            node.material = plainMaterial();
        });
        return { root: group, animations: [], facetNormals: true };
    }
    case 'glb': {
        const bytes = await bytesOf(model);
        return loadGltf(bytes, glbJson(new Uint8Array(bytes)), resolver);
    }
    case 'gltf': {
        const text = await textOf(model);
        return loadGltf(text, JSON.parse(text), resolver);
    }
    case 'vox': {
        const result = new VOXLoader().parse(await bytesOf(model));
        if (result.scene) return { root: result.scene, animations: [] };
        const group = new Group();
        for (const chunk of result.chunks ?? result) group.add(buildMesh(chunk));
        return { root: group, animations: [] };
    }
    default:
        throw new Error(`Unsupported format: .${ext}`);
    }
}

/** Materials the exporter writes faithfully; any other kind is rebuilt as a standard material. */
function standardised(source) {
    if (source.isMeshStandardMaterial || source.isMeshPhysicalMaterial || source.isMeshBasicMaterial) return source;
    const m = new MeshStandardMaterial();
    if (source.color) m.color.copy(source.color);
    for (const slot of ['map', 'normalMap', 'aoMap', 'emissiveMap', 'alphaMap', 'envMap', 'lightMap', 'bumpMap', 'displacementMap']) {
        if (source[slot]) m[slot] = source[slot];
    }
    if (source.normalScale) m.normalScale.copy(source.normalScale);
    if (source.aoMapIntensity !== undefined) m.aoMapIntensity = source.aoMapIntensity;
    if (source.emissive) m.emissive.copy(source.emissive);
    if (source.emissiveIntensity !== undefined) m.emissiveIntensity = source.emissiveIntensity;
    if (source.bumpMap) m.bumpScale = source.bumpScale || 1;
    m.roughness = typeof source.shininess === 'number' ? Math.max(0, 1 - Math.sqrt(source.shininess / 100)) : 0.8;
    m.metalness = 0;
    m.transparent = source.transparent;
    m.opacity = source.opacity;
    m.side = source.side;
    m.alphaTest = source.alphaTest;
    m.name = source.name;
    m.flatShading = Boolean(source.flatShading);
    return m;
}

function meshMaterials(scene) {
    const out = new Set();
    scene.traverse((node) => {
        if (!node.isMesh) return;
        for (const m of [].concat(node.material)) if (m) out.add(m);
    });
    return out;
}

function loadTexture(loader, cache, file) {
    if (!cache.has(file.url)) {
        cache.set(file.url, loader.loadAsync(file.url).catch(() => null));
    }
    return cache.get(file.url);
}

function assign(material, slot, texture) {
    if (COLOUR_SLOTS.has(slot)) texture.colorSpace = SRGBColorSpace;
    material[slot] = texture;
    if (slot === 'roughnessMap') material.roughness = 1;
    if (slot === 'metalnessMap') material.metalness = 1;
    material.needsUpdate = true;
}

/** Gives loose images to materials that name none, first by material name, else by what the images say they are. */
export async function autoAssignTextures(scene, companions) {
    const images = companions.filter((f) => isAutoAssignable(f.name));
    const materials = [...meshMaterials(scene)];
    if (!images.length || materials.some((m) => m.map)) return;
    const loader = new TextureLoader();
    const cache = new Map();
    let assigned = 0;
    for (const material of materials) {
        for (const [file, slot] of namedCandidates(material.name, images)) {
            if (material[slot]) continue;
            const texture = await loadTexture(loader, cache, file);
            if (!texture || material[slot]) continue;
            assign(material, slot, texture);
            assigned++;
        }
    }
    if (assigned) return;
    for (const [slot, file] of fallbackChoice(images)) {
        const texture = await loadTexture(loader, cache, file);
        if (!texture) continue;
        for (const material of materials) {
            if (!material[slot] && slot in material) assign(material, slot, texture);
        }
    }
}

function clearEmptyTextures(scene) {
    for (const m of meshMaterials(scene)) {
        for (const slot of TEXTURE_SLOTS) {
            if (m[slot] && !hasPixels(m[slot].image)) m[slot] = null;
        }
    }
}

function dispose(scene) {
    scene.traverse((node) => {
        node.geometry?.dispose();
        for (const m of [].concat(node.material ?? [])) {
            for (const slot of TEXTURE_SLOTS) m[slot]?.dispose();
            m.dispose();
        }
    });
}

/**
 * The bytes of a binary glTF of the model file, with the companions (files
 * from the same archive, as { name, url }) as its textures and buffers.
 * With `keepMissingNormals`, meshes without normals of their own (or with
 * only the facet normals their loader made up) are written without any, for
 * the back end to smooth; otherwise they get the loader's or computed ones.
 * A file that cannot be read fails with a sentence about it.
 */
export async function convertToGlb(model, companions, { keepMissingNormals = false } = {}) {
    const ext = extensionOf(model.name);
    try {
        const { root, animations, facetNormals = false } = await loadModel(model, companions);
        const scene = root.isScene ? root : new Scene().add(root);
        try {
            let meshes = 0;
            scene.traverse((node) => {
                if (!node.isMesh) return;
                meshes++;
                node.material = Array.isArray(node.material) ? node.material.map(standardised) : standardised(node.material);
                if (keepMissingNormals && facetNormals) node.geometry.deleteAttribute('normal');
                if (!node.geometry.index) node.geometry = mergeVertices(node.geometry);
                if (!node.geometry.getAttribute('normal') && !keepMissingNormals) node.geometry.computeVertexNormals();
            });
            if (!meshes) throw new Error(`This ${formatName(ext)} file has no meshes`);
            await autoAssignTextures(scene, companions);
            clearEmptyTextures(scene);
            const result = await new GLTFExporter().parseAsync(scene, { binary: true, animations });
            return new Uint8Array(result);
        } finally {
            dispose(scene);
        }
    } catch (err) {
        throw readFailure(err, ext);
    }
}
