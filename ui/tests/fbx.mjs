// Writes small ASCII FBX 7.4 files for the tests: one mesh under one model,
// moved by its local translation, with one Phong material.

/**
 * `corners` are [x, y, z] points, `quads` lists of four corner numbers each;
 * Y is up and one unit is one metre. `materialLayer`, when given, adds a
 * material layer with that mapping, listing the material numbers
 * `materialNumbers` (none: the layer has no list at all).
 */
export function asciiFbx({ name, corners, quads, translation = [0, 0, 0], material, colour, materialLayer, materialNumbers }) {
    // The last index of each polygon is stored as its ones' complement.
    const indices = quads.flatMap((q) => [...q.slice(0, 3), ~q[3]]);
    const layer = materialLayer === undefined ? [] : [
        '\t\tLayerElementMaterial: 0 {', '\t\t\tVersion: 101', '\t\t\tName: ""',
        `\t\t\tMappingInformationType: "${materialLayer}"`, '\t\t\tReferenceInformationType: "IndexToDirect"',
        ...(materialNumbers === undefined ? [] : [`\t\t\tMaterials: *${materialNumbers.length} {`, `\t\t\t\ta: ${materialNumbers.join(',')}`, '\t\t\t} ']),
        '\t\t}'
    ];
    return [
        '; FBX 7.4.0 project file',
        'FBXHeaderExtension:  {',
        '\tFBXHeaderVersion: 1003',
        '\tFBXVersion: 7400',
        '}',
        'GlobalSettings:  {',
        '\tVersion: 1000',
        '\tProperties70:  {',
        '\t\tP: "UpAxis", "int", "Integer", "",1',
        '\t\tP: "UnitScaleFactor", "double", "Number", "",1',
        '\t}',
        '}',
        'Objects:  {',
        `\tGeometry: 1001, "Geometry::${name}", "Mesh" {`,
        `\t\tVertices: *${corners.length * 3} {`,
        `\t\t\ta: ${corners.flat().join(',')}`,
        '\t\t} ',
        `\t\tPolygonVertexIndex: *${indices.length} {`,
        `\t\t\ta: ${indices.join(',')}`,
        '\t\t} ',
        ...layer,
        '\t\tGeometryVersion: 124',
        '\t}',
        `\tModel: 1002, "Model::${name}", "Mesh" {`,
        '\t\tVersion: 232',
        '\t\tProperties70:  {',
        `\t\t\tP: "Lcl Translation", "Lcl Translation", "", "A",${translation.join(',')}`,
        '\t\t}',
        '\t}',
        `\tMaterial: 1003, "Material::${material}", "" {`,
        '\t\tVersion: 102',
        '\t\tShadingModel: "phong"',
        '\t\tProperties70:  {',
        `\t\t\tP: "DiffuseColor", "Color", "", "A",${colour.join(',')}`,
        '\t\t}',
        '\t}',
        '}',
        'Connections:  {',
        '\tC: "OO",1002,0',
        '\tC: "OO",1001,1002',
        '\tC: "OO",1003,1002',
        '}',
        ''
    ].join('\n');
}
