#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/: a few tiny files per target.

read_glb_fuzz inputs start with the format byte (0 GLB, 1 OBJ, 2 STL, 3 3MF,
7 3MF model XML with parts separated by zero bytes);
accessor_fuzz inputs start with 0 (a GLB follows) or 1 (a document
description follows, see accessor_fuzz.cpp); stage_fuzz inputs start with
the document byte (even: GLB) and the stage knobs byte. Only the standard library is
used, and the output is deterministic, so rerunning it changes nothing.
The meshopt and Draco seeds of read_glb_fuzz need an encoder: they come from
make_compressed_seeds.sh and the built command-line tool.

    python3 fuzz/make_seed_corpus.py
"""
import io
import json
import pathlib
import struct
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
GLB, OBJ, STL, THREEMF = 0, 1, 2, 3
THREEMF_MODEL_TEXT = 7  # the target wraps the text in an archive itself


def pad4(data, fill):
    return data + fill * (-len(data) % 4)


def glb(document, binary=None, pad_bin=True):
    text = pad4(json.dumps(document, separators=(",", ":"), sort_keys=True).encode(), b" ")
    out = struct.pack("<II", len(text), 0x4E4F534A) + text
    if binary is not None:
        if pad_bin:
            binary = pad4(binary, b"\0")
        out += struct.pack("<II", len(binary), 0x004E4942) + binary
    return struct.pack("<III", 0x46546C67, 2, 12 + len(out)) + out


def floats(*values):
    return struct.pack("<%df" % len(values), *values)


def triangle_glb():
    positions = floats(0, 0, 0, 1, 0, 0, 0, 1, 0)
    indices = struct.pack("<3H", 0, 1, 2)
    document = {
        "asset": {"version": "2.0"},
        "buffers": [{"byteLength": 44}],
        "bufferViews": [
            {"buffer": 0, "byteOffset": 0, "byteLength": 36},
            {"buffer": 0, "byteOffset": 36, "byteLength": 6},
        ],
        "accessors": [
            {"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3", "min": [0, 0, 0], "max": [1, 1, 0]},
            {"bufferView": 1, "componentType": 5123, "count": 3, "type": "SCALAR"},
        ],
        "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "indices": 1}]}],
    }
    return glb(document, positions + indices)


def interleaved_glb():
    # Position and normal interleaved (stride 24), then 8- and 32-bit indices
    # and a few accessors the readers must refuse or default.
    vertices = b"".join(floats(x, y, 0, 0, 0, 1) for x, y in ((0, 0), (1, 0), (0, 1)))
    u8 = bytes([0, 1, 2, 0])
    u32 = struct.pack("<3I", 0, 1, 2)
    document = {
        "asset": {"version": "2.0"},
        "buffers": [{"byteLength": 88}],
        "bufferViews": [
            {"buffer": 0, "byteOffset": 0, "byteLength": 72, "byteStride": 24},
            {"buffer": 0, "byteOffset": 72, "byteLength": 4},
            {"buffer": 0, "byteOffset": 76, "byteLength": 12},
        ],
        "accessors": [
            {"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3"},
            {"bufferView": 0, "byteOffset": 12, "componentType": 5126, "count": 3, "type": "VEC3"},
            {"bufferView": 1, "componentType": 5121, "count": 3, "type": "SCALAR"},
            {"bufferView": 2, "componentType": 5125, "count": 3},
            {"bufferView": 2, "componentType": 5122, "count": 1, "type": "MAT2"},
            {"bufferView": 0, "count": 1, "type": "MAT4"},
            {"bufferView": 9, "count": 2, "type": "VEC2", "componentType": 5120},
            {"componentType": 5126, "count": 3, "type": "VEC3"},
            {"bufferView": 0, "componentType": 5126, "type": "VEC3"},
            {"bufferView": 0, "byteOffset": -4, "count": 3.0, "type": 3},
            {"bufferView": 0, "byteOffset": 4294967296, "count": 2, "type": "VEC3"},
        ],
    }
    return glb(document, vertices + u8 + u32)


def quantized_glb():
    # A tetrahedron with 16-bit normalized positions (padded to eight bytes)
    # and byte normals, the dequantization in its node, as the common packers
    # store meshes.
    corners = ((0, 0, 0), (65535, 0, 0), (0, 65535, 0), (0, 0, 65535))
    positions = b"".join(struct.pack("<3HH", *c, 0) for c in corners)
    normals = b"".join(struct.pack("<4b", *n) for n in ((-73, -73, -73, 0), (127, 0, 0, 0), (0, 127, 0, 0), (0, 0, 127, 0)))
    indices = struct.pack("<12H", 0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3)
    document = {
        "asset": {"version": "2.0"},
        "extensionsUsed": ["KHR_mesh_quantization"],
        "extensionsRequired": ["KHR_mesh_quantization"],
        "buffers": [{"byteLength": 72}],
        "bufferViews": [
            {"buffer": 0, "byteOffset": 0, "byteLength": 32, "byteStride": 8},
            {"buffer": 0, "byteOffset": 32, "byteLength": 16, "byteStride": 4},
            {"buffer": 0, "byteOffset": 48, "byteLength": 24},
        ],
        "accessors": [
            {"bufferView": 0, "componentType": 5123, "normalized": True, "count": 4, "type": "VEC3",
             "min": [0, 0, 0], "max": [65535, 65535, 65535]},
            {"bufferView": 1, "componentType": 5120, "normalized": True, "count": 4, "type": "VEC3"},
            {"bufferView": 2, "componentType": 5123, "count": 12, "type": "SCALAR"},
        ],
        "meshes": [{"primitives": [{"attributes": {"POSITION": 0, "NORMAL": 1}, "indices": 2}]}],
        "nodes": [{"mesh": 0, "scale": [2, 2, 2], "translation": [-1, 0, 1]}],
        "scenes": [{"nodes": [0]}],
        "scene": 0,
    }
    return glb(document, positions + normals + indices)


def json_only_glb():
    document = {
        "asset": {"version": "2.0", "generator": "seed \u00e9\u4e2d\U0001F600"},
        "extras": [1, -2, 3.5, 1e300, 5e-324, -0.0, 18446744073709551615, True, None, {}, [], "tab\tquote\""],
    }
    return glb(document)


def odd_bin_glb():
    # A binary chunk whose length is not a multiple of four.
    document = {"buffers": [{"byteLength": 5}], "bufferViews": [{"buffer": 0, "byteLength": 5}],
                "accessors": [{"bufferView": 0, "componentType": 5121, "count": 5}]}
    return glb(document, b"\x01\x02\x03\x04\x05", pad_bin=False)


INDEX_FORMATS = {5121: "B", 5123: "H", 5125: "I"}


def indexed_glb(component_type, index_count, layout):
    """Three vertices, `index_count` indices of one type (any count from 0,
    whole triangles or not), the vertex data plain, interleaved with a
    stride, or given through a sparse accessor."""
    indices = pad4(struct.pack("<%d%s" % (index_count, INDEX_FORMATS[component_type]),
                               *[k % 3 for k in range(index_count)]), b"\0")
    corners = ((0, 0, 0), (1, 0, 0), (0, 1, 0))
    if layout == "strided":
        vertices = b"".join(floats(*p, 0, 0, 1) + floats(7) for p in corners)  # stride 28
        views = [{"buffer": 0, "byteOffset": 0, "byteLength": len(vertices), "byteStride": 28}]
        accessors = [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3",
                      "min": [0, 0, 0], "max": [1, 1, 0]},
                     {"bufferView": 0, "byteOffset": 12, "componentType": 5126, "count": 3, "type": "VEC3"}]
        attributes = {"POSITION": 0, "NORMAL": 1}
    else:
        vertices = b"".join(floats(*p) for p in corners)
        views = [{"buffer": 0, "byteOffset": 0, "byteLength": len(vertices)}]
        accessors = [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3",
                      "min": [0, 0, 0], "max": [1, 1, 0]}]
        attributes = {"POSITION": 0}
    binary = vertices
    views.append({"buffer": 0, "byteOffset": len(binary), "byteLength": len(indices)})
    binary += indices
    index_accessor = {"bufferView": len(views) - 1, "componentType": component_type, "count": index_count,
                      "type": "SCALAR"}
    if layout == "sparse":
        # Vertex 2 moved by a sparse substitution; the indices themselves
        # also through one.
        sparse_indices = struct.pack("<I", 2)
        sparse_values = floats(0, 2, 0)
        views.append({"buffer": 0, "byteOffset": len(binary), "byteLength": 4})
        views.append({"buffer": 0, "byteOffset": len(binary) + 4, "byteLength": 12})
        binary += sparse_indices + sparse_values
        accessors[0]["sparse"] = {"count": 1, "indices": {"bufferView": len(views) - 2, "componentType": 5125},
                                  "values": {"bufferView": len(views) - 1}}
        if index_count > 0:
            views.append({"buffer": 0, "byteOffset": len(binary), "byteLength": 8})
            binary += struct.pack("<II", 0, 1)
            index_accessor["sparse"] = {"count": 1, "indices": {"bufferView": len(views) - 1, "componentType": 5125},
                                        "values": {"bufferView": len(views) - 1, "byteOffset": 4}}
    accessors.append(index_accessor)
    document = {
        "asset": {"version": "2.0"},
        "buffers": [{"byteLength": len(binary)}],
        "bufferViews": views,
        "accessors": accessors,
        "meshes": [{"primitives": [{"attributes": attributes, "indices": len(accessors) - 1}]}],
    }
    return glb(document, binary)


def stl(facets):
    body = b"".join(floats(*normal, *a, *b, *c) + b"\0\0" for normal, a, b, c in facets)
    return b"seed".ljust(80, b"\0") + struct.pack("<I", len(facets)) + body


def threemf(model, compression):
    content_types = (
        '<?xml version="1.0" encoding="UTF-8"?>'
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="model" ContentType="application/vnd.ms-package.3dmanufacturing-3dmodel+xml"/>'
        "</Types>"
    )
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression) as archive:
        for name, text in (("[Content_Types].xml", content_types), ("3D/3dmodel.model", model)):
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
            info.compress_type = compression
            archive.writestr(info, text)
    return buffer.getvalue()


MODEL_HEAD = '<?xml version="1.0" encoding="UTF-8"?><model unit="millimeter" xmlns="http://schemas.microsoft.com/3dmanufacturing/core/2015/02">'

TETRA_3MF = MODEL_HEAD + (
    '<resources><object id="1" type="model"><mesh><vertices>'
    '<vertex x="0" y="0" z="0"/><vertex x="1" y="0" z="0"/><vertex x="0" y="1" z="0"/><vertex x="0" y="0" z="1"/>'
    "</vertices><triangles>"
    '<triangle v1="0" v2="2" v3="1"/><triangle v1="0" v2="1" v3="3"/>'
    '<triangle v1="0" v2="3" v3="2"/><triangle v1="1" v2="2" v3="3"/>'
    "</triangles></mesh></object></resources>"
    '<build><item objectid="1"/></build></model>'
)

COMPONENTS_3MF = MODEL_HEAD + (
    '<resources><object id="1" type="model"><mesh><vertices>'
    '<vertex x="0" y="0" z="0"/><vertex x="1" y="0" z="0"/><vertex x="0" y="1" z="0"/>'
    '</vertices><triangles><triangle v1="0" v2="1" v3="2"/><triangle v1="0" v2="1" v3="7"/></triangles></mesh></object>'
    '<object id="2" type="model"><components>'
    '<component objectid="1"/><component objectid="1" transform="1 0 0 0 1 0 0 0 1 2 0 0"/>'
    '<component objectid="2"/></components></object></resources>'
    '<build><item objectid="2" transform="0 1 0 -1 0 0 0 0 1 0 0 5"/><item objectid="9"/></build></model>'
)

NO_BUILD_3MF = MODEL_HEAD + (
    '<resources><object id="4"><mesh><vertices><vertex x="1e3" y="-2.5" z="nan"/><vertex x="inf" y="0" z="0"/>'
    '<vertex x="0" y="1" z="0"/></vertices><triangles><triangle v1="0" v2="1" v3="2"/></triangles></mesh></object>'
    "</resources></model>"
)

OBJ_TRIANGLE = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"

OBJ_NORMALS = (
    "# quad with texture coordinates and normals\r\n"
    "v -1 -1 0\r\nv 1 -1 0\r\nv 1 1 0\r\nv -1 1 0\r\n"
    "vt 0 0\r\nvt 1 0\r\nvt 1 1\r\nvt 0 1\r\n"
    "vn 0 0 1\r\nvn 0 0 -1\r\n"
    "f 1/1/1 2/2/1 3/3/1 4/4/1\r\n"
    "f 1//2 3//2 2//9\r\n"
    "f 0 4 +2\r\n"
    "o x\r\ng y\r\nusemtl m\r\ns off\r\n"
)

OBJ_NUMBERS = "v 1e38 -1.5E+2 .5\nv\t-INF nan 3.\nv 2 2 2 2\nvn 1 0\nf 1 2 3 1/2/3/4\n"


def write(directory, name, data):
    path = HERE / "corpus" / directory / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)


def main():
    seeds = {
        "glb_triangle": bytes([GLB]) + triangle_glb(),
        "glb_interleaved": bytes([GLB]) + interleaved_glb(),
        "glb_json_only": bytes([GLB]) + json_only_glb(),
        "glb_odd_bin": bytes([GLB]) + odd_bin_glb(),
        "glb_quantized": bytes([GLB]) + quantized_glb(),
        "obj_triangle": bytes([OBJ]) + OBJ_TRIANGLE.encode(),
        "obj_normals_quad": bytes([OBJ]) + OBJ_NORMALS.encode(),
        "obj_numbers": bytes([OBJ]) + OBJ_NUMBERS.encode(),
        "stl_zero_normal": bytes([STL]) + stl([((0, 0, 0), (0, 0, 0), (1, 0, 0), (0, 1, 0))]),
        "stl_two_facets": bytes([STL]) + stl([((0, 0, 1), (0, 0, 0), (1, 0, 0), (0, 1, 0)),
                                              ((0, 0, -1), (0, 0, 0), (0, 1, 0), (1, 1, 0))]),
        "3mf_tetra_deflated": bytes([THREEMF]) + threemf(TETRA_3MF, zipfile.ZIP_DEFLATED),
        "3mf_components_stored": bytes([THREEMF]) + threemf(COMPONENTS_3MF, zipfile.ZIP_STORED),
        "3mf_no_build": bytes([THREEMF]) + threemf(NO_BUILD_3MF, zipfile.ZIP_DEFLATED),
        "3mf_text_tetra": bytes([THREEMF_MODEL_TEXT]) + TETRA_3MF.encode(),
        "3mf_text_components": bytes([THREEMF_MODEL_TEXT]) + COMPONENTS_3MF.encode(),
        # objects in one part, the build in another
        "3mf_text_two_parts": bytes([THREEMF_MODEL_TEXT]) + TETRA_3MF.split("<build>")[0].encode() + b"\0"
                              + (MODEL_HEAD + '<build><item objectid="1" transform="2 0 0 0 2 0 0 0 2 0 0 0"/></build></model>').encode(),
    }
    for name, data in seeds.items():
        write("read_glb_fuzz", name, data)

    accessor_seeds = {
        "glb_triangle": bytes([0]) + triangle_glb(),
        "glb_interleaved": bytes([0]) + interleaved_glb(),
        "glb_odd_bin": bytes([0]) + odd_bin_glb(),
        # flags, bin length 16, two views, three accessors, then the 16-byte chunk
        "described_small": bytes([1, 0x00, 16, 0, 2,
                                  1, 0, 1, 12,
                                  0, 0, 1, 4,
                                  3,
                                  1, 0, 0, 1, 3, 2, 2,
                                  1, 1, 1, 2, 1, 2, 0, 1,
                                  0, 0, 11, 1, 5, 0, 3]) + bytes(range(16)),
        "described_boundaries": bytes([1, 0x00, 8, 0, 1,
                                       10, 2, 4, 8, 0, 0, 0, 0, 0, 0, 0,
                                       2,
                                       1, 0, 10, 9, 9, 0, 2, 1, 1,
                                       1, 0, 10, 6, 9, 3, 1, 3, 0]) + bytes(8),
        "described_wrong_shapes": bytes([1, 0x1F, 4, 0, 1, 0, 0, 2, 1, 0, 0, 1, 2, 0]) + b"\xff" * 4,
    }
    for name, data in accessor_seeds.items():
        write("accessor_fuzz", name, data)

    # Knobs: a few rays with the detail pass, cavity and smoothing, so that
    # the bake after each model option runs too.
    for component_type in INDEX_FORMATS:
        for index_count in range(4):
            for layout in ("plain", "strided", "sparse"):
                name = "glb_indexed_%d_count%d_%s" % (component_type, index_count, layout)
                write("stage_fuzz", name, bytes([0, 0x1B]) + indexed_glb(component_type, index_count, layout))


if __name__ == "__main__":
    main()
