"""Fixtures of the module's tests: small models written in a temporary
folder, the command-line tool whose bytes the module must give."""
import json
import os
import struct

import numpy
import pytest


def glb_bytes(positions, indices, normals=None):
    """A one-primitive GLB of float32 positions (and normals) and uint32 indices."""
    positions = numpy.ascontiguousarray(positions, dtype=numpy.float32)
    indices = numpy.ascontiguousarray(indices, dtype=numpy.uint32).reshape(-1)
    chunks = [positions.tobytes()]
    if normals is not None:
        chunks.append(numpy.ascontiguousarray(normals, dtype=numpy.float32).tobytes())
    chunks.append(indices.tobytes())
    views, offset = [], 0
    for chunk in chunks:
        views.append({"buffer": 0, "byteOffset": offset, "byteLength": len(chunk)})
        offset += len(chunk)
    count = len(positions)
    accessors = [{"bufferView": 0, "componentType": 5126, "count": count, "type": "VEC3",
                  "min": positions.min(axis=0).tolist(), "max": positions.max(axis=0).tolist()}]
    attributes = {"POSITION": 0}
    if normals is not None:
        accessors.append({"bufferView": 1, "componentType": 5126, "count": count, "type": "VEC3"})
        attributes["NORMAL"] = 1
    accessors.append({"bufferView": len(views) - 1, "componentType": 5125, "count": len(indices), "type": "SCALAR"})
    document = {"asset": {"version": "2.0"}, "buffers": [{"byteLength": offset}], "bufferViews": views,
                "accessors": accessors,
                "meshes": [{"primitives": [{"attributes": attributes, "indices": len(accessors) - 1}]}],
                "nodes": [{"mesh": 0}], "scenes": [{"nodes": [0]}], "scene": 0}
    text = json.dumps(document).encode()
    text += b" " * (-len(text) % 4)
    binary = b"".join(chunks)
    binary += b"\0" * (-len(binary) % 4)
    body = struct.pack("<II", len(text), 0x4E4F534A) + text + struct.pack("<II", len(binary), 0x004E4942) + binary
    return struct.pack("<III", 0x46546C67, 2, 12 + len(body)) + body


def read_glb(path):
    data = open(path, "rb").read()
    length = struct.unpack_from("<I", data, 12)[0]
    return json.loads(data[20:20 + length]), data[28 + length:]


def terrain(n=24):
    """A terrain with a raised block: positions (n*n, 3) and triangles, and normals up."""
    x, z = numpy.meshgrid(numpy.arange(n, dtype=numpy.float64), numpy.arange(n, dtype=numpy.float64))
    block = (x >= n // 3) & (x <= 2 * n // 3) & (z >= n // 3) & (z <= 2 * n // 3)
    positions = numpy.stack([x.ravel(), numpy.where(block, 4.0, 0.0).ravel(), z.ravel()], axis=1)
    quads = numpy.arange(n * n).reshape(n, n)[:-1, :-1].ravel()
    triangles = numpy.stack([quads, quads + n, quads + 1, quads + 1, quads + n, quads + n + 1], axis=1).reshape(-1, 3)
    return positions, triangles


@pytest.fixture(scope="session")
def cli():
    path = os.environ.get("QUELT_CLI") or os.path.join(os.path.dirname(__file__), "../../build/cli/quelt-ao-baker-cli")
    if not os.path.exists(path):
        pytest.fail("QUELT_CLI must name the quelt-ao-baker-cli binary (ctest sets it)")
    return path


@pytest.fixture(scope="session")
def models(tmp_path_factory):
    folder = tmp_path_factory.mktemp("models")
    positions, triangles = terrain()
    (folder / "terrain.glb").write_bytes(glb_bytes(positions, triangles))
    # A dense grid a full bake takes seconds over, for stopping one.
    positions, triangles = terrain(160)
    (folder / "dense.glb").write_bytes(glb_bytes(positions, triangles))
    repo = os.path.join(os.path.dirname(__file__), "../..")
    (folder / "steps.obj").write_bytes(open(os.path.join(repo, "samples/steps.obj"), "rb").read())
    return folder
