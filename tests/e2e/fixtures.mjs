// Small model files for the end-to-end tests, generated in memory so that
// every property a test relies on is visible here.
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { strToU8, zipSync } from './deps.mjs';

// ---------------------------------------------------------------- OBJ

// A tetrahedron with one shared normal per face, written with texture
// coordinates too, so that every corner uses the v/vt/vn form.
const TETRA_VERTICES = [[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]];
const TETRA_TRIANGLES = [[0, 2, 1], [0, 1, 3], [0, 3, 2], [1, 2, 3]];
const TETRA_FACE_NORMALS = [[0, 0, -1], [0, -1, 0], [-1, 0, 0], [0.57735026, 0.57735026, 0.57735026]];

const OBJ_WITH_NORMALS = [
  '# tetrahedron',
  ...TETRA_VERTICES.map((p) => `v ${p.join(' ')}`),
  'vt 0 0',
  ...TETRA_FACE_NORMALS.map((n) => `vn ${n.join(' ')}`),
  ...TETRA_TRIANGLES.map((t, face) => `f ${t.map((v) => `${v + 1}/1/${face + 1}`).join(' ')}`),
  '',
].join('\n');

// Triangles tilted away from every axis, without any vn line: each corner
// needs the face normal of its triangle.
const TILTED_VERTICES = [[0, 0, 0], [2, 1, 0], [0, 1, 3], [1, -2, 1]];
const TILTED_TRIANGLES = [[0, 1, 2], [0, 3, 1]];

const OBJ_WITHOUT_NORMALS = [
  ...TILTED_VERTICES.map((p) => `v ${p.join(' ')}`),
  ...TILTED_TRIANGLES.map((t) => `f ${t.map((v) => v + 1).join(' ')}`),
  '',
].join('\n');

const OBJ_QUAD = `v 0 0 0
v 1 0 0
v 1 1 0
v 0 1 0
f 1 2 3 4
`;

// The unit normal of triangle abc with every step rounded to a 32-bit float,
// as the importers compute it, so results can be compared bit for bit.
function unitFaceNormal(a, b, c) {
  const f = Math.fround;
  const u = [0, 1, 2].map((k) => f(b[k] - a[k]));
  const v = [0, 1, 2].map((k) => f(c[k] - a[k]));
  const n = [
    f(f(u[1] * v[2]) - f(u[2] * v[1])),
    f(f(u[2] * v[0]) - f(u[0] * v[2])),
    f(f(u[0] * v[1]) - f(u[1] * v[0])),
  ];
  const length = f(Math.sqrt(f(f(f(n[0] * n[0]) + f(n[1] * n[1])) + f(n[2] * n[2]))));
  return n.map((x) => f(x / length));
}

// Unindexed corners of a triangle list, and the face normal of each corner.
const corners = (vertices, triangles) => triangles.flatMap((t) => t.map((v) => vertices[v]));
const faceNormalPerCorner = (positions) =>
  positions.flatMap((p, i) => (i % 3 === 0 ? Array(3).fill(unitFaceNormal(p, positions[i + 1], positions[i + 2])) : []));

// ---------------------------------------------------------------- STL

// Binary STL: 80-byte header, facet count, then per facet the normal, three
// vertices and a 16-bit attribute word.
export function binaryStl(facets) {
  const bytes = new Uint8Array(84 + 50 * facets.length);
  const view = new DataView(bytes.buffer);
  bytes.set(strToU8('quelt e2e fixture'), 0);
  view.setUint32(80, facets.length, true);
  facets.forEach(({ normal, vertices }, i) => {
    const at = 84 + 50 * i;
    [normal, ...vertices].flat().forEach((v, k) => view.setFloat32(at + 4 * k, v, true));
  });
  return bytes;
}

const STL_FACETS = [
  { normal: [0, 0, -1], vertices: [[0, 0, 0], [0, 1, 0], [1, 0, 0]] },
  { normal: [0, -1, 0], vertices: [[0, 0, 0], [1, 0, 0], [0, 0, 1]] },
];

// The first facet stores the zero normal many exporters write.
const STL_ZERO_NORMAL_FACETS = [
  { normal: [0, 0, 0], vertices: [[0, 0, 0], [2, 1, 0], [0, 1, 3]] },
  { normal: [0, 0, 1], vertices: [[0, 0, 0], [1, 0, 0], [0, 1, 0]] },
];

// ---------------------------------------------------------------- 3MF

const CONTENT_TYPES = `<?xml version="1.0" encoding="UTF-8"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
 <Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
 <Default Extension="model" ContentType="application/vnd.ms-package.3dmanufacturing-3dmodel+xml"/>
</Types>`;

const rels = (entryName) => `<?xml version="1.0" encoding="UTF-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
 <Relationship Target="/${entryName}" Id="rel0" Type="http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel"/>
</Relationships>`;

function modelXml({ objects, items }) {
  const object = ({ id, vertices = [], triangles = [], components = [] }) => {
    const lines = [` <object id="${id}" type="model">`];
    if (vertices.length > 0) {
      lines.push('  <mesh>', '   <vertices>');
      for (const [x, y, z] of vertices) lines.push(`    <vertex x="${x}" y="${y}" z="${z}"/>`);
      lines.push('   </vertices>', '   <triangles>');
      for (const [a, b, c] of triangles) lines.push(`    <triangle v1="${a}" v2="${b}" v3="${c}"/>`);
      lines.push('   </triangles>', '  </mesh>');
    }
    if (components.length > 0) {
      lines.push('  <components>');
      for (const { objectid, transform } of components) {
        lines.push(`   <component objectid="${objectid}" transform="${transform.join(' ')}"/>`);
      }
      lines.push('  </components>');
    }
    lines.push(' </object>');
    return lines.join('\n');
  };
  const build = items
    ? [' <build>', ...items.map(({ objectid, transform }) =>
        `  <item objectid="${objectid}"${transform ? ` transform="${transform.join(' ')}"` : ''}/>`), ' </build>']
    : [];
  return [
    '<?xml version="1.0" encoding="UTF-8"?>',
    '<model unit="millimeter" xml:lang="en-US" xmlns="http://schemas.microsoft.com/3dmanufacturing/core/2015/02">',
    '<resources>',
    ...objects.map(object),
    '</resources>',
    ...build,
    '</model>',
  ].join('\n');
}

// A 3MF package; `level` 0 stores the entries, anything else deflates them.
function package3mf(model, { entryName = '3D/3dmodel.model', level = 6 } = {}) {
  return zipSync({
    '[Content_Types].xml': strToU8(CONTENT_TYPES),
    '_rels/.rels': strToU8(rels(entryName)),
    [entryName]: strToU8(modelXml(model)),
  }, { level });
}

const SHIFTED_TRIANGLE = [[3, 0, 0], [4, 0, 0], [3, 1, 0]];

// 3MF transforms are 12 numbers m00 m01 m02 m10 m11 m12 m20 m21 m22 m30 m31
// m32 applied to row vectors: p' = p * M + (m30, m31, m32).
function applyTransform(m, [x, y, z]) {
  return [
    m[0] * x + m[3] * y + m[6] * z + m[9],
    m[1] * x + m[4] * y + m[7] * z + m[10],
    m[2] * x + m[5] * y + m[8] * z + m[11],
  ];
}

// A quarter turn about z followed by a shift; then the build item scales
// and lifts. Applying them in the wrong order moves the vertices elsewhere.
const COMPONENT_TRANSFORM = [0, 1, 0, -1, 0, 0, 0, 0, 1, 10, 0, 0];
const ITEM_TRANSFORM = [2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 5];

// Z-up to Y-up, as every importer turns 3MF and STL positions.
const toYUp = ([x, y, z]) => [x, z, -y];

// ---------------------------------------------------------------- table

// Every fixture the converter must turn into a valid GLB.
//   triangles:   for unindexed imports (OBJ, STL), the triangle count
//   vertexCount: expected POSITION count
//   positions:   expected POSITION values in glTF space, when checked
//   normals:     expected NORMAL values, when checked
//   indices:     expected index list of an indexed import (3MF)
//   sameBinAs:   another fixture whose GLB binary chunk must be identical
//   zeroNormals: the input has vertices whose normal is zero on purpose
export function fixtureTable() {
  const tetraCorners = corners(TETRA_VERTICES, TETRA_TRIANGLES);
  const tiltedCorners = corners(TILTED_VERTICES, TILTED_TRIANGLES);
  const stlCorners = (facets) => facets.flatMap((f) => f.vertices.map(toYUp));
  const zeroNormalCorners = stlCorners(STL_ZERO_NORMAL_FACETS);
  return [
    {
      name: 'obj-with-normals.obj',
      bytes: strToU8(OBJ_WITH_NORMALS),
      triangles: 4,
      vertexCount: 12,
      positions: tetraCorners,
      normals: TETRA_FACE_NORMALS.flatMap((n) => Array(3).fill(n.map(Math.fround))),
    },
    {
      name: 'obj-without-normals.obj',
      bytes: strToU8(OBJ_WITHOUT_NORMALS),
      triangles: 2,
      vertexCount: 6,
      positions: tiltedCorners,
      normals: faceNormalPerCorner(tiltedCorners),
    },
    {
      name: 'obj-crlf.obj',
      bytes: strToU8(OBJ_WITHOUT_NORMALS.replace(/\n/g, '\r\n')),
      triangles: 2,
      vertexCount: 6,
      sameBinAs: 'obj-without-normals.obj',
    },
    { name: 'obj-quad.obj', bytes: strToU8(OBJ_QUAD), triangles: 2, vertexCount: 6 },
    {
      name: 'stl-two-facets.stl',
      bytes: binaryStl(STL_FACETS),
      triangles: 2,
      vertexCount: 6,
      positions: stlCorners(STL_FACETS),
      normals: STL_FACETS.flatMap((f) => Array(3).fill(toYUp(f.normal))),
    },
    {
      name: 'stl-zero-normal.stl',
      bytes: binaryStl(STL_ZERO_NORMAL_FACETS),
      triangles: 2,
      vertexCount: 6,
      positions: zeroNormalCorners,
      normals: [
        ...faceNormalPerCorner(zeroNormalCorners.slice(0, 3)),
        ...Array(3).fill(toYUp(STL_ZERO_NORMAL_FACETS[1].normal)),
      ],
    },
    {
      // The transformed instance comes first, then the plain object again,
      // so the second instance's indices must be offset by four.
      name: '3mf-component-transform.3mf',
      bytes: package3mf({
        objects: [
          { id: 1, vertices: TETRA_VERTICES, triangles: TETRA_TRIANGLES },
          { id: 2, components: [{ objectid: 1, transform: COMPONENT_TRANSFORM }] },
        ],
        items: [{ objectid: 2, transform: ITEM_TRANSFORM }, { objectid: 1 }],
      }),
      vertexCount: 8,
      positions: [
        ...TETRA_VERTICES.map((p) => toYUp(applyTransform(ITEM_TRANSFORM, applyTransform(COMPONENT_TRANSFORM, p)))),
        ...TETRA_VERTICES.map(toYUp),
      ],
      indices: [...TETRA_TRIANGLES.flat(), ...TETRA_TRIANGLES.flat().map((v) => v + 4)],
    },
    {
      // Without a build element every object with a mesh is taken as placed.
      name: '3mf-no-build.3mf',
      bytes: package3mf({
        objects: [
          { id: 3, vertices: TETRA_VERTICES, triangles: TETRA_TRIANGLES },
          { id: 4, vertices: SHIFTED_TRIANGLE, triangles: [[0, 1, 2]] },
        ],
      }),
      vertexCount: 7,
      positions: [...TETRA_VERTICES, ...SHIFTED_TRIANGLE].map(toYUp),
      indices: [...TETRA_TRIANGLES.flat(), 4, 5, 6],
    },
    {
      name: '3mf-uppercase-entry.3mf',
      bytes: package3mf({
        objects: [{ id: 7, vertices: TETRA_VERTICES, triangles: TETRA_TRIANGLES }],
        items: [{ objectid: 7 }],
      }, { entryName: '3D/3dmodel.MODEL', level: 0 }),
      vertexCount: 4,
      positions: TETRA_VERTICES.map(toYUp),
    },
    {
      name: '3mf-unused-vertex.3mf',
      bytes: package3mf({
        objects: [{ id: 1, vertices: [...TETRA_VERTICES, [5, 5, 5]], triangles: TETRA_TRIANGLES }],
        items: [{ objectid: 1 }],
      }),
      vertexCount: 5,
      zeroNormals: true,
    },
  ];
}

// Writes the fixtures into a new temporary folder; returns the folder and the
// table with each entry's `path` filled in.
export function writeFixtures() {
  const dir = mkdtempSync(join(tmpdir(), 'quelt-e2e-'));
  const fixtures = fixtureTable().map((f) => {
    const path = join(dir, f.name);
    writeFileSync(path, f.bytes);
    return { ...f, path };
  });
  return { dir, fixtures };
}

// ---------------------------------------------------------------- GLB

// A GLB of the given JSON and binary chunk, both padded to four bytes.
export function glbFrom(json, bin) {
  const pad = (bytes, fill) => Buffer.concat([bytes, Buffer.alloc((4 - (bytes.length % 4)) % 4, fill)]);
  const text = pad(Buffer.from(JSON.stringify(json)), 0x20);
  const body = pad(Buffer.from(bin), 0);
  const chunk = (type, data) => {
    const header = Buffer.alloc(8);
    header.writeUInt32LE(data.length, 0);
    header.writeUInt32LE(type, 4);
    return Buffer.concat([header, data]);
  };
  const header = Buffer.alloc(12);
  header.writeUInt32LE(0x46546c67, 0);
  header.writeUInt32LE(2, 4);
  header.writeUInt32LE(12 + 8 + text.length + 8 + body.length, 8);
  return Buffer.concat([header, chunk(0x4e4f534a, text), chunk(0x004e4942, body)]);
}

// A GLB whose meshes hold the given primitives. Each primitive lists its
// attributes as { NAME: { type, componentType, normalized?, values } } and
// its `indices` as { componentType, values }; `mesh` groups primitives into
// meshes. With `image`, the first primitive's material samples those bytes
// as a PNG texture.
export function glbDocument({ primitives, image }) {
  const chunks = [];
  let length = 0;
  const json = { asset: { version: '2.0' }, buffers: [], bufferViews: [], accessors: [], meshes: [], nodes: [] };
  const view = (bytes, target) => {
    length += (4 - (length % 4)) % 4;
    chunks.push({ at: length, bytes });
    json.bufferViews.push({ buffer: 0, byteOffset: length, byteLength: bytes.length, ...(target ? { target } : {}) });
    length += bytes.length;
    return json.bufferViews.length - 1;
  };
  const arrays = { 5121: Uint8Array, 5123: Uint16Array, 5125: Uint32Array, 5126: Float32Array };
  const sizes = { SCALAR: 1, VEC2: 2, VEC3: 3, VEC4: 4 };
  const accessor = ({ type, componentType, normalized, values }, target) => {
    const typed = new arrays[componentType](values);
    const entry = { bufferView: view(Buffer.from(typed.buffer), target), componentType, count: values.length / sizes[type], type };
    if (normalized) entry.normalized = true;
    if (type === 'VEC3' && componentType === 5126) {
      entry.min = [0, 1, 2].map((k) => Math.min(...values.filter((_, i) => i % 3 === k)));
      entry.max = [0, 1, 2].map((k) => Math.max(...values.filter((_, i) => i % 3 === k)));
    }
    json.accessors.push(entry);
    return json.accessors.length - 1;
  };
  primitives.forEach((p, k) => {
    const attributes = {};
    for (const [name, data] of Object.entries(p.attributes)) attributes[name] = accessor(data, 34962);
    const primitive = { attributes, indices: accessor({ type: 'SCALAR', ...p.indices }, 34963) };
    if (image && k === 0) primitive.material = 0;
    const mesh = p.mesh ?? k;
    if (!json.meshes[mesh]) {
      json.meshes[mesh] = { primitives: [] };
      json.nodes.push({ mesh });
    }
    json.meshes[mesh].primitives.push(primitive);
  });
  if (image) {
    json.images = [{ bufferView: view(Buffer.from(image)), mimeType: 'image/png' }];
    json.textures = [{ source: 0 }];
    json.materials = [{ pbrMetallicRoughness: { baseColorTexture: { index: 0 } } }];
  }
  json.scenes = [{ nodes: json.nodes.map((_, i) => i) }];
  json.scene = 0;
  const bin = Buffer.alloc(length + ((4 - (length % 4)) % 4));
  for (const { at, bytes } of chunks) bin.set(bytes, at);
  json.buffers.push({ byteLength: bin.length });
  return glbFrom(json, bin);
}
