// The formats the page converts itself, dropped in Chromium with a stand-in
// shell: every fixture is written here, byte by byte or with the encoders
// three.js ships, and the GLB the page hands to the shell is read back.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';
import { zipSync, strToU8 } from 'fflate';
import { MeshoptEncoder } from 'meshoptimizer/encoder';
import { BufferGeometry, Float32BufferAttribute, Mesh } from 'three';
import { openPage, CHROMIUM } from './page.mjs';
import { glb, box, merge, png, decodePng, readGlb } from './glb.mjs';
import { installFakeShell } from './fake-shell.mjs';
import { asciiFbx } from './fbx.mjs';

const LIBS = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'node_modules', 'three', 'examples', 'jsm', 'libs');

/** Runs one of the Emscripten builds three.js ships (CommonJS, inside an ES-module package) in Node. */
function emscriptenModule(file) {
    const path = join(LIBS, file);
    const module = { exports: {} };
    const wrapped = vm.runInThisContext(`(function (module, exports, require, __filename, __dirname) {${readFileSync(path, 'utf8')}\n})`,
        { filename: path });
    wrapped(module, module.exports, createRequire(path), path, dirname(path));
    return module.exports;
}

// ---- fixtures ----

/** A box from `min` to `max` as quads over eight corners, the way modelling tools write one. */
function cornerBox([x0, y0, z0], [x1, y1, z1]) {
    const corners = [[x0, y0, z0], [x1, y0, z0], [x1, y1, z0], [x0, y1, z0], [x0, y0, z1], [x1, y0, z1], [x1, y1, z1], [x0, y1, z1]];
    // Outward-facing corner order.
    const quads = [[0, 3, 2, 1], [4, 5, 6, 7], [0, 1, 5, 4], [1, 2, 6, 5], [2, 3, 7, 6], [3, 0, 4, 7]];
    return { corners, quads };
}

/** An FBX box moved by its local translation, with a Phong material; `more` as asciiFbx takes it. */
const fbx = (more = {}) => asciiFbx({
    name: 'crate', ...cornerBox([0, 0, 0], [4, 2, 1]), translation: [10, 0, 0], material: 'paint', colour: [0.8, 0.2, 0.1], ...more
});

/**
 * COLLADA in centimetres with Z up: the loader turns and scales the scene, not
 * the vertices. `texture` names an image file for the diffuse colour (with a
 * light and a camera beside the box, as exporters write them); `asset`,
 * `visualScenes` and `scene` replace those parts (an empty string leaves one out).
 */
function dae({ texture = null, asset, visualScenes, scene } = {}) {
    const { corners, quads } = cornerBox([0, 0, 0], [400, 200, 100]);
    const diffuse = texture
        ? `<newparam sid="skin-surface"><surface type="2D"><init_from>skin</init_from></surface></newparam>
      <newparam sid="skin-sampler"><sampler2D><source>skin-surface</source></sampler2D></newparam>
      <technique sid="common"><phong><diffuse><texture texture="skin-sampler" texcoord="UV0"/></diffuse>`
        : '<technique sid="common"><phong><diffuse><color sid="diffuse">0.2 0.4 0.8 1</color></diffuse>';
    const extras = texture
        ? `<library_images><image id="skin"><init_from>./${texture}</init_from></image></library_images>
  <library_lights><light id="sun"><technique_common><directional><color>1 1 1</color></directional></technique_common></light></library_lights>
  <library_cameras><camera id="eye"><optics><technique_common><perspective>
    <yfov>37</yfov><aspect_ratio>1.5</aspect_ratio><znear>1</znear><zfar>10000</zfar>
  </perspective></technique_common></optics></camera></library_cameras>`
        : '';
    const extraNodes = texture
        ? '<node id="sun-node"><instance_light url="#sun"/></node><node id="eye-node"><translate>0 -800 300</translate><instance_camera url="#eye"/></node>'
        : '';
    return `<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  ${asset ?? '<asset><unit name="centimeter" meter="0.01"/><up_axis>Z_UP</up_axis></asset>'}
  ${extras}
  <library_effects>
    <effect id="brick-fx"><profile_COMMON>${diffuse}
    </phong></technique></profile_COMMON></effect>
  </library_effects>
  <library_materials><material id="brick-mat" name="brick"><instance_effect url="#brick-fx"/></material></library_materials>
  <library_geometries>
    <geometry id="box-mesh" name="box"><mesh>
      <source id="box-pos">
        <float_array id="box-pos-array" count="${corners.length * 3}">${corners.flat().join(' ')}</float_array>
        <technique_common><accessor source="#box-pos-array" count="${corners.length}" stride="3">
          <param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/>
        </accessor></technique_common>
      </source>
      <vertices id="box-vtx"><input semantic="POSITION" source="#box-pos"/></vertices>
      <polylist material="brick-sym" count="${quads.length}">
        <input semantic="VERTEX" source="#box-vtx" offset="0"/>
        <vcount>${quads.map((q) => q.length).join(' ')}</vcount>
        <p>${quads.flat().join(' ')}</p>
      </polylist>
    </mesh></geometry>
  </library_geometries>
  ${visualScenes ?? `<library_visual_scenes><visual_scene id="scene">
    <node id="box-node" name="brickbox"><instance_geometry url="#box-mesh"><bind_material><technique_common>
      <instance_material symbol="brick-sym" target="#brick-mat"/>
    </technique_common></bind_material></instance_geometry></node>${extraNodes}
  </visual_scene></library_visual_scenes>`}
  ${scene ?? '<scene><instance_visual_scene url="#scene"/></scene>'}
</COLLADA>
`;
}

/** Text as UTF-16 with a byte order mark, little- or big-endian. */
function utf16(text, bigEndian = false) {
    const bytes = Buffer.from(`\ufeff${text}`, 'utf16le');
    return bigEndian ? bytes.swap16() : bytes;
}

/** ASCII PLY with quad faces: red corners at the bottom, blue at the top. */
function ply() {
    const { corners, quads } = cornerBox([0, 0, 0], [3, 1, 2]);
    return [
        'ply', 'format ascii 1.0', 'comment made by the page tests',
        `element vertex ${corners.length}`, 'property float x', 'property float y', 'property float z',
        'property uchar red', 'property uchar green', 'property uchar blue',
        `element face ${quads.length}`, 'property list uchar int vertex_indices', 'end_header',
        ...corners.map((c) => `${c.join(' ')} ${c[2] === 0 ? '255 0 0' : '0 0 255'}`),
        ...quads.map((q) => `${q.length} ${q.join(' ')}`),
        ''
    ].join('\n');
}

/**
 * A binary PLY as scanners write it: a 4 by 2 grid of points whose surface is
 * given as triangle strips (with a -1 restart), no faces. Without `strips`,
 * a bare point cloud.
 */
function stripPly({ strips = [0, 4, 1, 5, -1, 1, 5, 2, 6, 3, 7] } = {}) {
    const points = [0, 1].flatMap((row) => [0, 1, 2, 3].map((x) => [x, row, 0]));
    const header = [
        'ply', 'format binary_little_endian 1.0', `element vertex ${points.length}`,
        'property float x', 'property float y', 'property float z',
        ...(strips ? ['element tristrips 1', 'property list int int vertex_indices'] : []), 'end_header', ''
    ].join('\n');
    const body = Buffer.alloc(12 * points.length + (strips ? 4 + 4 * strips.length : 0));
    points.flat().forEach((v, i) => body.writeFloatLE(v, 4 * i));
    if (strips) {
        body.writeInt32LE(strips.length, 12 * points.length);
        strips.forEach((v, i) => body.writeInt32LE(v, 12 * points.length + 4 + 4 * i));
    }
    return Buffer.concat([Buffer.from(header, 'latin1'), body]);
}

/** A MagicaVoxel file: a 3 by 2 by 1 slab, its first column in palette colour 1 (red), the rest in 2 (blue). */
function vox() {
    const chunk = (id, content, children = Buffer.alloc(0)) => {
        const head = Buffer.alloc(12);
        head.write(id, 0, 'latin1');
        head.writeUInt32LE(content.length, 4);
        head.writeUInt32LE(children.length, 8);
        return Buffer.concat([head, content, children]);
    };
    const size = Buffer.alloc(12);
    size.writeUInt32LE(3, 0);
    size.writeUInt32LE(2, 4);
    size.writeUInt32LE(1, 8);
    const voxels = [];
    for (let x = 0; x < 3; x++) for (let y = 0; y < 2; y++) voxels.push(x, y, 0, x === 0 ? 1 : 2);
    const xyzi = Buffer.alloc(4 + voxels.length);
    xyzi.writeUInt32LE(voxels.length / 4, 0);
    xyzi.set(voxels, 4);
    // Entry i of the palette is colour index i + 1.
    const rgba = Buffer.alloc(256 * 4);
    rgba.set([255, 0, 0, 255, 0, 0, 255, 255]);
    const head = Buffer.alloc(8);
    head.write('VOX ', 0, 'latin1');
    head.writeUInt32LE(150, 4);
    return Buffer.concat([head, chunk('MAIN', Buffer.alloc(0),
        Buffer.concat([chunk('SIZE', size), chunk('XYZI', xyzi), chunk('RGBA', rgba)]))]);
}

/** A Rhino file with one mesh object named "slab", written by the rhino3dm build three.js ships. */
async function rhino3dm() {
    const rhino = await emscriptenModule('rhino3dm/rhino3dm.js')({ wasmBinary: readFileSync(join(LIBS, 'rhino3dm/rhino3dm.wasm')) });
    const { corners, quads } = cornerBox([1, 2, 3], [5, 4, 4]);
    const mesh = new rhino.Mesh();
    for (const c of corners) mesh.vertices().add(...c);
    for (const q of quads) mesh.faces().addQuadFace(...q);
    mesh.normals().computeNormals();
    const attributes = new rhino.ObjectAttributes();
    attributes.name = 'slab';
    const file = new rhino.File3dm();
    file.objects().addMesh(mesh, attributes);
    const bytes = Buffer.from(file.toByteArray());
    for (const o of [file, attributes, mesh]) o.delete();
    return bytes;
}

/** A GLB whose one primitive is Draco-compressed (KHR_draco_mesh_compression, required), encoded by three's encoder. */
async function dracoGlb() {
    globalThis.DracoEncoderModule ??= emscriptenModule('draco/draco_encoder.js');
    const { DRACOExporter } = await import('three/examples/jsm/exporters/DRACOExporter.js');
    const part = merge(box([-2, 0, -1], [2, 1, 1]), box([-0.5, 1, -0.5], [0.5, 3, 0.5]));
    const geometry = new BufferGeometry();
    geometry.setAttribute('position', new Float32BufferAttribute(part.positions, 3));
    geometry.setAttribute('normal', new Float32BufferAttribute(part.normals, 3));
    geometry.setIndex(part.indices);
    // Position and normal become Draco attributes 0 and 1, in the order the exporter adds them.
    const compressed = Buffer.from(new DRACOExporter().parse(new Mesh(geometry), { exportUvs: false, exportNormals: true }));
    const count = part.positions.length / 3;
    const padded = Buffer.concat([compressed, Buffer.alloc(((compressed.length + 3) & ~3) - compressed.length)]);
    const draco = 'KHR_draco_mesh_compression';
    const json = {
        asset: { version: '2.0', generator: 'page tests' },
        extensionsUsed: [draco],
        extensionsRequired: [draco],
        scene: 0,
        scenes: [{ nodes: [0] }],
        nodes: [{ mesh: 0, name: 'lamp' }],
        meshes: [{ primitives: [{
            attributes: { POSITION: 0, NORMAL: 1 }, indices: 2, material: 0,
            extensions: { [draco]: { bufferView: 0, attributes: { POSITION: 0, NORMAL: 1 } } }
        }] }],
        materials: [{ name: 'brass', pbrMetallicRoughness: { baseColorFactor: [0.9, 0.6, 0.2, 1], metallicFactor: 0, roughnessFactor: 0.5 } }],
        accessors: [
            { componentType: 5126, count, type: 'VEC3', min: [-2, 0, -1], max: [2, 3, 1] },
            { componentType: 5126, count, type: 'VEC3' },
            { componentType: 5125, count: part.indices.length, type: 'SCALAR' }
        ],
        bufferViews: [{ buffer: 0, byteOffset: 0, byteLength: compressed.length }],
        buffers: [{ byteLength: padded.length }]
    };
    return glbOf(json, padded);
}

/**
 * A pebble as meshopt and mesh quantization store one: a box of whole-number
 * positions (unsigned shorts) that its node scales and moves, byte normals
 * and short indices. With `meshopt`, every buffer view is encoded into the
 * first buffer and points at a second, empty one, which stands in for the
 * plain data; otherwise the views hold their bytes as they are. Returns the
 * JSON and its one buffer.
 */
async function pebble({ meshopt = true } = {}) {
    await MeshoptEncoder.ready;
    const shape = box([0, 0, 0], [4, 2, 2]);
    const count = shape.positions.length / 3;
    // A vertex takes whole multiples of four bytes: the positions are padded to eight, the normals to four.
    const positions = new Uint16Array(4 * count);
    const normals = new Int8Array(4 * count);
    for (let i = 0; i < count; i++) {
        positions.set(shape.positions.slice(3 * i, 3 * i + 3), 4 * i);
        normals.set(shape.normals.slice(3 * i, 3 * i + 3).map((n) => n * 127), 4 * i);
    }
    const indices = new Uint16Array(shape.indices);
    const pad = (bytes) => Buffer.concat([bytes, Buffer.alloc(((bytes.length + 3) & ~3) - bytes.length)]);
    const blocks = [];
    let binLength = 0;
    let plainLength = 0;
    const bufferViews = [[positions, 8, count, 'ATTRIBUTES', 34962], [normals, 4, count, 'ATTRIBUTES', 34962],
        [indices, 2, indices.length, 'TRIANGLES', 34963]].map(([array, stride, elements, mode, target]) => {
        const plain = Buffer.from(array.buffer);
        const stored = meshopt ? Buffer.from(MeshoptEncoder.encodeGltfBuffer(plain, elements, stride, mode)) : plain;
        const view = { buffer: 0, byteOffset: binLength, byteLength: plain.length, target, ...(mode === 'ATTRIBUTES' ? { byteStride: stride } : {}) };
        if (meshopt) {
            Object.assign(view, { buffer: 1, byteOffset: plainLength });
            view.extensions = { EXT_meshopt_compression: { buffer: 0, byteOffset: binLength, byteLength: stored.length, byteStride: stride, count: elements, mode } };
        }
        blocks.push(pad(stored));
        binLength += blocks.at(-1).length;
        plainLength += pad(plain).length;
        return view;
    });
    const bin = Buffer.concat(blocks);
    const extensions = [...(meshopt ? ['EXT_meshopt_compression'] : []), 'KHR_mesh_quantization'];
    const json = {
        asset: { version: '2.0', generator: 'page tests' },
        extensionsUsed: extensions,
        extensionsRequired: extensions,
        scene: 0,
        scenes: [{ nodes: [0] }],
        nodes: [{ mesh: 0, name: 'pebble', scale: [0.5, 0.5, 0.5], translation: [-1, 0, -0.5] }],
        meshes: [{ primitives: [{ attributes: { POSITION: 0, NORMAL: 1 }, indices: 2, material: 0 }] }],
        materials: [{ name: 'granite', pbrMetallicRoughness: { baseColorFactor: [0.5, 0.5, 0.55, 1], metallicFactor: 0, roughnessFactor: 0.9 } }],
        accessors: [
            { bufferView: 0, componentType: 5123, count, type: 'VEC3', min: [0, 0, 0], max: [4, 2, 2] },
            { bufferView: 1, componentType: 5120, normalized: true, count, type: 'VEC3' },
            { bufferView: 2, componentType: 5123, count: indices.length, type: 'SCALAR' }
        ],
        bufferViews,
        buffers: [{ byteLength: bin.length },
            ...(meshopt ? [{ byteLength: plainLength, extensions: { EXT_meshopt_compression: { fallback: true } } }] : [])]
    };
    return { json, bin };
}

function glbOf(json, bin) {
    let text = Buffer.from(JSON.stringify(json));
    text = Buffer.concat([text, Buffer.alloc(((text.length + 3) & ~3) - text.length, 0x20)]);
    const head = Buffer.alloc(20);
    head.writeUInt32LE(0x46546c67, 0);
    head.writeUInt32LE(2, 4);
    head.writeUInt32LE(20 + text.length + 8 + bin.length, 8);
    head.writeUInt32LE(text.length, 12);
    head.writeUInt32LE(0x4e4f534a, 16);
    const binHead = Buffer.alloc(8);
    binHead.writeUInt32LE(bin.length, 0);
    binHead.writeUInt32LE(0x004e4942, 4);
    return Buffer.concat([head, text, binHead, bin]);
}

/** A GLB's content as .gltf JSON, its buffer under `bufferUri` (bytes returned) or inline as a data: URI. */
function gltfOf(glbBytes, { bufferUri = null, imageUri = null } = {}) {
    const { json } = readGlb(glbBytes);
    const jsonLength = glbBytes.readUInt32LE(12);
    const bin = glbBytes.subarray(28 + jsonLength);
    json.buffers[0].uri = bufferUri ?? `data:application/octet-stream;base64,${bin.toString('base64')}`;
    if (imageUri) json.images = [{ uri: imageUri }];
    return { text: JSON.stringify(json, null, 1), bin };
}

/** A glTF's JSON text without its scenes, and without its nodes too with `nodes: false`. */
function withoutScenes(text, { nodes = true } = {}) {
    const json = JSON.parse(text);
    delete json.scene;
    delete json.scenes;
    if (!nodes) delete json.nodes;
    return JSON.stringify(json);
}

/** A GLB without its scenes. */
function glbWithoutScenes(glbBytes) {
    const { json } = readGlb(glbBytes);
    delete json.scene;
    delete json.scenes;
    return glbOf(json, glbBytes.subarray(28 + glbBytes.readUInt32LE(12)));
}

/** An FBX box whose normal layer lacks its normals: still a failure of the reader, unlike a material layer without its list. */
const fbxWithoutNormals = () => fbx().replace('\t\tGeometryVersion: 124', [
    '\t\tLayerElementNormal: 0 {', '\t\t\tVersion: 101', '\t\t\tName: ""',
    '\t\t\tMappingInformationType: "ByPolygonVertex"', '\t\t\tReferenceInformationType: "Direct"', '\t\t}',
    '\t\tGeometryVersion: 124'
].join('\n'));

/** A binary PLY of 256 bytes whose one element claims 2^53 - 1 entries of nothing: a loader would count them forever. */
function endlessPly() {
    const head = Buffer.from(`ply\nformat binary_little_endian 1.0\nelement vertex ${Number.MAX_SAFE_INTEGER}\nend_header\n`, 'latin1');
    return Buffer.concat([head, Buffer.alloc(256 - head.length)]);
}

// Columns of colour: the same picture whichever way up it is copied.
const WOOD = png(4, 4, (x) => (x < 2 ? [200, 40, 40, 255] : [40, 200, 40, 255]));
const table = glb(merge(box([0, 0, 0], [3, 0.2, 2]), box([0.1, -1, 0.1], [0.3, 0, 0.3])), {
    image: WOOD, material: { name: 'oak' }
});
const embedded = gltfOf(glb(box([-1, -1, -1], [1, 3, 1]), {
    material: { name: 'steel', pbrMetallicRoughness: { baseColorFactor: [0.3, 0.5, 0.7, 1], metallicFactor: 0.2, roughnessFactor: 0.6 } }
}));
const external = gltfOf(table, { bufferUri: 'scene.bin', imageUri: 'textures/wood.png' });
// 16-bit normalized vertex colours, as a bake with 16-bit precision writes them.
const sixteenBit = gltfOf(glb(box([-1, -1, -1], [1, 3, 1]), {
    attributes: {
        COLOR_0: { type: 'VEC4', componentType: 5123, normalized: true,
            values: Array.from({ length: 24 }, () => [13107, 26214, 39321, 65535]).flat() }
    }
}));

const files = {
    'crate.fbx': Buffer.from(fbx()),
    'steel.gltf': Buffer.from(embedded.text),
    'baked16.gltf': Buffer.from(sixteenBit.text),
    'table.zip': Buffer.from(zipSync({
        'table/scene.gltf': strToU8(external.text),
        'table/scene.bin': external.bin,
        'table/textures/wood.png': WOOD
    })),
    'brick.dae': Buffer.from(dae()),
    'painted.ply': Buffer.from(ply()),
    'scan.ply': stripPly(),
    'points.ply': stripPly({ strips: null }),
    'slab.vox': vox(),
    'voxels.zip': Buffer.from(zipSync({ 'voxels/slab.vox': vox() })),
    'loose.gltf': Buffer.from(withoutScenes(embedded.text)),
    'bare.gltf': Buffer.from(withoutScenes(embedded.text, { nodes: false })),
    'loose.glb': glbWithoutScenes(glb(box([-1, -1, -1], [1, 3, 1]), { material: { name: 'steel' } })),
    'empty.gltf': Buffer.from(JSON.stringify({ asset: { version: '2.0' }, scenes: [{ nodes: [0] }], nodes: [{ name: 'nothing' }] })),
    'duck.dae': Buffer.from(dae({ texture: 'duckCM.tga' })),
    'brick-le.dae': utf16(dae()),
    'brick-be.dae': utf16(dae(), true),
    'no-asset.dae': Buffer.from(dae({ asset: '' })),
    'empty-scene.dae': Buffer.from(dae({ scene: '<scene/>' })),
    'unnamed-scene.dae': Buffer.from(dae({ scene: '<scene><instance_visual_scene url=""/></scene>' })),
    'no-visual-scene.dae': Buffer.from(dae({ visualScenes: '<library_visual_scenes/>' })),
    'no-effect.dae': Buffer.from(dae().replace('url="#brick-fx"', 'url="#gone-fx"')),
    'cut.dae': Buffer.from(dae().slice(0, 600)),
    // A material layer without its list of material numbers, as some exporters leave it.
    'unlisted.fbx': Buffer.from(fbx({ materialLayer: 'AllSame' })),
    'unnormal.fbx': Buffer.from(fbxWithoutNormals()),
    'endless.ply': endlessPly()
};

/** sRGB to linear, as the loaders bring file colours into three's working space. */
const linear = (c) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);

/** Column-major 4 by 4 matrices, as glTF writes them. */
function multiply(a, b) {
    const out = new Array(16).fill(0);
    for (let c = 0; c < 4; c++) for (let r = 0; r < 4; r++) for (let k = 0; k < 4; k++) out[c * 4 + r] += a[k * 4 + r] * b[c * 4 + k];
    return out;
}
function nodeMatrix(node) {
    if (node.matrix) return node.matrix;
    const [tx, ty, tz] = node.translation ?? [0, 0, 0];
    const [x, y, z, w] = node.rotation ?? [0, 0, 0, 1];
    const [sx, sy, sz] = node.scale ?? [1, 1, 1];
    return [
        (1 - 2 * (y * y + z * z)) * sx, 2 * (x * y + z * w) * sx, 2 * (x * z - y * w) * sx, 0,
        2 * (x * y - z * w) * sy, (1 - 2 * (x * x + z * z)) * sy, 2 * (y * z + x * w) * sy, 0,
        2 * (x * z + y * w) * sz, 2 * (y * z - x * w) * sz, (1 - 2 * (x * x + y * y)) * sz, 0,
        tx, ty, tz, 1
    ];
}

/**
 * What a converted GLB holds, in world space: primitives, vertices,
 * triangles, the bounds of every vertex after the node transforms, the
 * materials and the set of vertex colours.
 */
function summary(data) {
    const { json, accessor, image } = readGlb(data);
    const out = { primitives: 0, vertices: 0, triangles: 0, min: [Infinity, Infinity, Infinity], max: [-Infinity, -Infinity, -Infinity],
        colours: new Set(), json, image };
    const visit = (index, parent) => {
        const node = json.nodes[index];
        const world = multiply(parent, nodeMatrix(node));
        for (const primitive of json.meshes?.[node.mesh]?.primitives ?? []) {
            out.primitives++;
            const positions = accessor(primitive.attributes.POSITION);
            out.vertices += positions.length;
            out.triangles += (primitive.indices === undefined ? positions.length : json.accessors[primitive.indices].count) / 3;
            for (const [x, y, z] of positions) {
                for (let k = 0; k < 3; k++) {
                    const v = world[k] * x + world[4 + k] * y + world[8 + k] * z + world[12 + k];
                    out.min[k] = Math.min(out.min[k], v);
                    out.max[k] = Math.max(out.max[k], v);
                }
            }
            if (primitive.attributes.COLOR_0 !== undefined) {
                for (const c of accessor(primitive.attributes.COLOR_0)) {
                    out.colours.add(c.slice(0, 3).map((v) => Math.round(v * 1000) / 1000).join(' '));
                }
            }
        }
        for (const child of node.children ?? []) visit(child, world);
    };
    const identity = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1];
    for (const root of json.scenes[json.scene ?? 0].nodes) visit(root, identity);
    out.materials = (json.materials ?? []).map((m) => m.name);
    return out;
}

const near = (actual, expected, eps, what) =>
    expected.forEach((v, i) => assert.ok(Math.abs(actual[i] - v) <= eps, `${what}: ${actual} vs ${expected}`));

/** The base colour of the one material. */
const baseColour = (s) => s.json.materials[0].pbrMetallicRoughness?.baseColorFactor ?? [1, 1, 1, 1];

// Skipped only outside CI: a CI run without the browser must fail, not pass quietly.
const skip = existsSync(CHROMIUM) || process.env.CI ? false : `${CHROMIUM} is missing (Debian package chromium)`;

describe('formats converted in the page, in Chromium', { skip, timeout: 300000 }, () => {
    let page, close, errors, blocked;
    const requested = [];

    before(async () => {
        const hooks = ['uncaughtException', 'unhandledRejection'].map((event) => [event, process.listeners(event)]);
        files['slab.3dm'] = await rhino3dm();
        files['lamp.glb'] = await dracoGlb();
        files['lamp.gltf'] = Buffer.from(gltfOf(files['lamp.glb']).text);
        files['lamp.zip'] = Buffer.from(zipSync({ 'lamp.glb': files['lamp.glb'] }));
        const packed = await pebble();
        files['pebble.glb'] = glbOf(packed.json, packed.bin);
        const [encoded, fallback] = packed.json.buffers;
        const gltf = { ...packed.json, buffers: [{ ...encoded, uri: 'pebble.bin' }, fallback] };
        files['pebble.zip'] = Buffer.from(zipSync({ 'pebble/pebble.gltf': strToU8(JSON.stringify(gltf)), 'pebble/pebble.bin': packed.bin }));
        files['pebbles.zip'] = Buffer.from(zipSync({ 'pebbles/pebble.glb': files['pebble.glb'] }));
        const quantized = await pebble({ meshopt: false });
        files['quantized.glb'] = glbOf(quantized.json, quantized.bin);
        // The Emscripten builds claim the process's error events (the encoder
        // exits on any unhandled rejection): reporting errors is the test runner's job.
        for (const [event, kept] of hooks) {
            for (const listener of process.listeners(event)) if (!kept.includes(listener)) process.off(event, listener);
        }
        ({ page, close, errors, blocked } = await openPage(files, { init: { fn: installFakeShell } }));
        page.on('request', (request) => requested.push(new URL(request.url()).pathname));
        await page.waitForFunction(() => window.__viewerReady === true);
        await page.evaluate(() => {
            window.__aoBakerShell.auto.write_temp_glb = '/tmp/quelt-ao-baker/temp_7.glb';
        });
    });

    after(async () => {
        await close?.();
        assert.deepEqual(blocked, [], 'the page tried to reach the network');
        // The image the COLLADA duck names is not there: its request fails, as it should.
        assert.deepEqual(errors.filter((e) => !/GL Driver Message|Failed to load resource/.test(e)), []);
    });

    // Drops closer than a second apart are ignored by design.
    const drop = async (path) => {
        await page.waitForTimeout(1100);
        await page.evaluate((p) => window.__aoBakerShell.emit('drag-drop', { type: 'drop', paths: [p] }), path);
        await page.waitForFunction(() => !window.aoBaker.pageState.loadBusy, null, { timeout: 120000, polling: 50 });
    };
    /** What the page did with the drop: the converted GLB it wrote, and what the viewer and window show. */
    const outcome = () => page.evaluate(() => {
        const calls = window.__aoBakerShell.calls.splice(0);
        const { mainViewer } = window.aoBaker.viewports;
        const instances = mainViewer.entities.flatMap((e) => e.findComponents('render')).flatMap((r) => r.meshInstances);
        return {
            calls: calls.map((c) => c.name),
            data: calls.find((c) => c.name === 'write_temp_glb')?.args.data,
            state: { ...window.aoBaker.pageState },
            title: window.__aoBakerShell.titles.at(-1),
            spinner: document.getElementById('spinner-status').textContent,
            entities: mainViewer.entities.map((e) => e.name),
            shown: { primitives: instances.length, vertices: instances.reduce((n, mi) => n + mi.mesh.vertexBuffer.getNumVertices(), 0) }
        };
    });

    /** The box of crate.fbx, whatever was done to the file around it. */
    const crateBox = (s) => {
        assert.equal(s.triangles, 12);
        near(s.min, [10, 0, 0], 1e-5, 'min');
        near(s.max, [14, 2, 1], 1e-5, 'max');
        assert.deepEqual(s.materials, ['paint']);
        near(baseColour(s), [0.8, 0.2, 0.1].map(linear), 1e-4, 'colour');
    };
    /** The steel box of steel.gltf, whatever route it took. */
    const steelBox = (s) => {
        assert.equal(s.vertices, 24);
        assert.equal(s.triangles, 12);
        near(s.min, [-1, -1, -1], 1e-6, 'min');
        near(s.max, [1, 3, 1], 1e-6, 'max');
        assert.deepEqual(s.materials, ['steel']);
    };
    /** The box of brick.dae, whatever was done to the file around it. */
    const brickBox = (s) => {
        assert.equal(s.triangles, 12);
        // (x, y, z) in centimetres becomes (x, z, -y) in metres.
        near(s.min, [0, 0, -2], 1e-5, 'min');
        near(s.max, [4, 1, 0], 1e-5, 'max');
        assert.deepEqual(s.materials, ['brick']);
    };
    /** The box of the pebble fixtures, its whole-number positions placed by the node. */
    const pebbleBox = (s) => {
        assert.equal(s.vertices, 24);
        assert.equal(s.triangles, 12);
        near(s.min, [-1, 0, -0.5], 1e-6, 'min');
        near(s.max, [1, 1, 0.5], 1e-6, 'max');
        assert.deepEqual(s.materials, ['granite']);
        assert.equal(s.json.extensionsUsed?.includes('EXT_meshopt_compression') ?? false, false);
    };
    const cases = [
        {
            title: 'an ASCII FBX 7.4 with its local translation and its Phong colour',
            path: '/m/crate.fbx', model: 'crate.fbx', check: crateBox
        },
        {
            title: 'an FBX material layer without its list of material numbers (material 0 throughout)',
            path: '/m/unlisted.fbx', model: 'unlisted.fbx', check: crateBox
        },
        {
            title: 'a glTF whose buffer is an embedded data: URI',
            path: '/m/steel.gltf', model: 'steel.gltf',
            check(s) {
                steelBox(s);
                near(baseColour(s), [0.3, 0.5, 0.7, 1], 1e-6, 'colour');
            }
        },
        {
            title: 'a glTF in an archive with its buffer and texture in other files',
            path: '/m/table.zip', model: 'scene.gltf',
            check(s) {
                assert.equal(s.triangles, 24);
                near(s.min, [0, -1, 0], 1e-6, 'min');
                near(s.max, [3, 0.2, 2], 1e-6, 'max');
                assert.deepEqual(s.materials, ['oak']);
                const texture = s.json.materials[0].pbrMetallicRoughness.baseColorTexture;
                assert.ok(texture, 'the texture was lost');
                const picture = decodePng(s.image(s.json.textures[texture.index].source));
                assert.deepEqual([picture.width, picture.height], [4, 4]);
                assert.deepEqual([picture.at(0, 1), picture.at(3, 2)], [[200, 40, 40, 255], [40, 200, 40, 255]]);
            }
        },
        {
            title: 'a glTF with 16-bit normalized vertex colours',
            path: '/m/baked16.gltf', model: 'baked16.gltf',
            check(s) {
                assert.equal(s.vertices, 24);
                assert.deepEqual([...s.colours], ['0.2 0.4 0.6']);
            }
        },
        {
            title: 'a COLLADA file in centimetres with Z up',
            path: '/m/brick.dae', model: 'brick.dae',
            check(s) {
                brickBox(s);
                near(baseColour(s), [0.2, 0.4, 0.8].map(linear), 1e-4, 'colour');
            }
        },
        {
            title: 'an ASCII PLY with vertex colours',
            path: '/m/painted.ply', model: 'painted.ply',
            check(s) {
                assert.equal(s.vertices, 8);
                assert.equal(s.triangles, 12);
                near(s.min, [0, 0, 0], 1e-6, 'min');
                near(s.max, [3, 1, 2], 1e-6, 'max');
                assert.deepEqual([...s.colours].sort(), ['0 0 1', '1 0 0']);
                // White, so that the vertex colours show as they are.
                near(baseColour(s), [1, 1, 1, 1], 1e-6, 'material colour');
            }
        },
        {
            title: 'a binary PLY scan made of triangle strips',
            path: '/m/scan.ply', model: 'scan.ply',
            check(s) {
                assert.equal(s.vertices, 8);
                assert.equal(s.triangles, 6);
                near(s.min, [0, 0, 0], 1e-6, 'min');
                near(s.max, [3, 1, 0], 1e-6, 'max');
            }
        },
        {
            title: 'a MagicaVoxel file with its own palette',
            path: '/m/slab.vox', model: 'slab.vox',
            check(s) {
                // Z up in the file, Y up here, centred on the middle of the grid.
                near(s.min, [-1.5, -0.5, -1], 1e-6, 'min');
                near(s.max, [1.5, 0.5, 1], 1e-6, 'max');
                assert.deepEqual([...s.colours].sort(), ['0 0 1', '1 0 0']);
            }
        },
        {
            title: 'a MagicaVoxel file in an archive',
            path: '/m/voxels.zip', model: 'slab.vox',
            check(s) {
                near(s.min, [-1.5, -0.5, -1], 1e-6, 'min');
                near(s.max, [1.5, 0.5, 1], 1e-6, 'max');
            }
        },
        {
            title: 'a Rhino 3DM mesh, read with the shipped rhino3dm',
            path: '/m/slab.3dm', model: 'slab.3dm', library: '/lib/rhino3dm/rhino3dm.wasm',
            check(s) {
                assert.equal(s.triangles, 12);
                near(s.min, [1, 2, 3], 1e-5, 'min');
                near(s.max, [5, 4, 4], 1e-5, 'max');
                assert.equal(s.json.nodes.filter((n) => n.mesh !== undefined)[0].name, 'slab');
            }
        },
        {
            title: 'a Draco-compressed GLB from an archive, decoded with the shipped decoder',
            path: '/m/lamp.zip', model: 'lamp.glb', library: '/lib/three-draco/draco_decoder.wasm',
            check(s) {
                assert.equal(s.json.extensionsUsed?.includes('KHR_draco_mesh_compression') ?? false, false);
                assert.equal(s.triangles, 24);
                // Within the 16-bit quantisation of the positions.
                near(s.min, [-2, 0, -1], 1e-3, 'min');
                near(s.max, [2, 3, 1], 1e-3, 'max');
                assert.deepEqual(s.materials, ['brass']);
                near(baseColour(s), [0.9, 0.6, 0.2, 1], 1e-6, 'colour');
            }
        },
        {
            title: 'a Draco-compressed glTF, decoded with the shipped decoder',
            path: '/m/lamp.gltf', model: 'lamp.gltf', library: '/lib/three-draco/draco_decoder.wasm',
            check(s) {
                assert.equal(s.triangles, 24);
                near(s.min, [-2, 0, -1], 1e-3, 'min');
                near(s.max, [2, 3, 1], 1e-3, 'max');
                assert.deepEqual(s.materials, ['brass']);
            }
        },
        {
            title: 'a meshopt-compressed, quantized glTF in an archive with its buffer',
            path: '/m/pebble.zip', model: 'pebble.gltf', check: pebbleBox
        },
        { title: 'a meshopt-compressed, quantized GLB from an archive', path: '/m/pebbles.zip', model: 'pebble.glb', check: pebbleBox },
        { title: 'a glTF without scenes, its root nodes as the scene', path: '/m/loose.gltf', model: 'loose.gltf', check: steelBox },
        { title: 'a glTF of meshes alone, without nodes or scenes', path: '/m/bare.gltf', model: 'bare.gltf', check: steelBox },
        { title: 'a GLB without scenes, which the viewer cannot show as it is', path: '/m/loose.glb', model: 'loose.glb', check: steelBox },
        {
            title: 'a COLLADA file dropped without the TGA image it names, with its light and camera',
            path: '/m/duck.dae', model: 'duck.dae',
            check(s) {
                brickBox(s);
                assert.equal(s.json.textures, undefined);
                assert.equal(s.json.materials[0].pbrMetallicRoughness?.baseColorTexture, undefined);
            }
        },
        { title: 'a COLLADA file in UTF-16, little-endian', path: '/m/brick-le.dae', model: 'brick-le.dae', check: brickBox },
        { title: 'a COLLADA file in UTF-16, big-endian', path: '/m/brick-be.dae', model: 'brick-be.dae', check: brickBox },
        {
            title: 'a COLLADA file without an asset (metres and Y up then)',
            path: '/m/no-asset.dae', model: 'no-asset.dae',
            check(s) {
                assert.equal(s.triangles, 12);
                near(s.min, [0, 0, 0], 1e-3, 'min');
                near(s.max, [400, 200, 100], 1e-3, 'max');
            }
        },
        { title: 'a COLLADA file whose scene is an empty tag', path: '/m/empty-scene.dae', model: 'empty-scene.dae', check: brickBox },
        { title: 'a COLLADA file whose scene names no visual scene', path: '/m/unnamed-scene.dae', model: 'unnamed-scene.dae', check: brickBox }
    ];

    const failures = [
        ['a PLY point cloud, which has no surface to bake', '/m/points.ply', 'PLY file has no faces or triangle strips'],
        ['a PLY whose count of entries no file could hold', '/m/endless.ply',
            'PLY element vertex declares 9007199254740991 entries but no properties'],
        ['a glTF without a mesh', '/m/empty.gltf', 'This glTF file has no meshes'],
        ['a COLLADA file without a visual scene', '/m/no-visual-scene.dae', 'This COLLADA file has no visual scene'],
        ['a COLLADA file cut short', '/m/cut.dae', 'This COLLADA file is not well-formed XML'],
        ['a COLLADA material whose effect is missing', '/m/no-effect.dae',
            'This COLLADA file is malformed or uses features the reader does not support'],
        ['an FBX normal layer without its normals', '/m/unnormal.fbx',
            'This FBX file is malformed or uses features the reader does not support']
    ];
    for (const [title, path, sentence] of failures) {
        it(`refuses ${title}, with a sentence about the file`, async () => {
            await drop(path);
            const o = await outcome();
            assert.equal(o.spinner, `Import failed: Error: ${sentence}`);
            assert.deepEqual(o.calls, []);
        });
    }

    // The back end decodes these itself: the page only shows them.
    const direct = [
        ['Draco', '/m/lamp.glb', 'lamp', 48],
        ['meshopt', '/m/pebble.glb', 'pebble', 24],
        ['quantized', '/m/quantized.glb', 'quantized', 24]
    ];
    for (const [kind, path, entity, vertices] of direct) {
        it(`shows a ${kind} GLB dropped on the window as it is, and works on the dropped file`, async () => {
            await drop(path);
            const o = await outcome();
            assert.doesNotMatch(o.spinner, /failed/);
            assert.deepEqual(o.calls, []);
            assert.equal(o.state.workingPath, path);
            assert.deepEqual(o.entities, [entity]);
            assert.deepEqual(o.shown, { primitives: 1, vertices });
        });
    }

    for (const c of cases) {
        it(`converts ${c.title}`, async () => {
            requested.length = 0;
            await drop(c.path);
            const o = await outcome();
            assert.doesNotMatch(o.spinner, /failed/);
            assert.deepEqual(o.calls, ['write_temp_glb']);
            const s = summary(o.data);
            c.check(s);
            assert.equal(o.state.sourcePath, c.path);
            assert.equal(o.state.workingPath, '/tmp/quelt-ao-baker/temp_7.glb');
            assert.equal(o.title, `Quelt AO Baker \u2014 ${c.model}`);
            assert.deepEqual(o.entities, [c.model.replace(/\.[^.]*$/, '')]);
            assert.deepEqual(o.shown, { primitives: s.primitives, vertices: s.vertices }, 'the viewer shows something else');
            if (c.library) assert.ok(requested.includes(c.library), `${c.library} was not used: ${requested.filter((r) => r.startsWith('/lib/'))}`);
        });
    }
});
