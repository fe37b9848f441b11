"""Quality figures of the bake's optional modes, each next to its goal.

    /usr/bin/python3 bench/bake_quality.py [seamless] [area] [adaptive] [classic] [nodes]

With no argument every section runs. Needs the built command line
(build/cli) and module (build/python/package); `classic` also runs the
3D suite through bench/suite_ao_values.py (SUITE_SAMPLES, default 256).

Last run: 2026-12-17, the classic section 2026-12-18 (2 cores; times are
noisy). The alligator is flat (z = 0), so it bakes white everywhere and its
adaptive rows say nothing. The classic goal is judged with the suite's own
(angle-weighted) vertex normals, so that only the AO definition differs;
with the area-weighted normals of vertex_normals() below the normals alone
hold r at 0.95 on this noisy scan.

seamless: largest R difference among corners at bitwise-equal positions (--rays 256)
  alligator.obj (default)                                                  0 levels   
  alligator.obj --seamless                                                 0 levels   goal 0  met
  alligator.obj --smooth-normals                                           0 levels   
  alligator.obj --smooth-normals --seamless                                0 levels   goal 0  met
  beetle.obj (default)                                                   146 levels   
  beetle.obj --seamless                                                    0 levels   goal 0  met
  beetle.obj --smooth-normals                                            156 levels   
  beetle.obj --smooth-normals --seamless                                   0 levels   goal 0  met
  box.3mf (default)                                                        0 levels   
  box.3mf --seamless                                                       0 levels   goal 0  met
  box.3mf --smooth-normals                                                 0 levels   
  box.3mf --smooth-normals --seamless                                      0 levels   goal 0  met
  cylinder.3mf (default)                                                   0 levels   
  cylinder.3mf --seamless                                                  0 levels   goal 0  met
  cylinder.3mf --smooth-normals                                            0 levels   
  cylinder.3mf --smooth-normals --seamless                                 0 levels   goal 0  met
  multiple_cylinders.3mf (default)                                         0 levels   
  multiple_cylinders.3mf --seamless                                        0 levels   goal 0  met
  multiple_cylinders.3mf --smooth-normals                                 56 levels   
  multiple_cylinders.3mf --smooth-normals --seamless                       0 levels   goal 0  met
  nefertiti.obj (default)                                                200 levels   
  nefertiti.obj --seamless                                                 0 levels   goal 0  met
  nefertiti.obj --smooth-normals                                         189 levels   
  nefertiti.obj --smooth-normals --seamless                                0 levels   goal 0  met
  sphere.3mf (default)                                                     0 levels   
  sphere.3mf --seamless                                                    0 levels   goal 0  met
  sphere.3mf --smooth-normals                                              0 levels   
  sphere.3mf --smooth-normals --seamless                                   0 levels   goal 0  met
  teapot.obj (default)                                                   132 levels   
  teapot.obj --seamless                                                    0 levels   goal 0  met
  teapot.obj --smooth-normals                                             87 levels   
  teapot.obj --smooth-normals --seamless                                   0 levels   goal 0  met
  torus.3mf (default)                                                      0 levels   
  torus.3mf --seamless                                                     0 levels   goal 0  met
  torus.3mf --smooth-normals                                               0 levels   
  torus.3mf --smooth-normals --seamless                                    0 levels   goal 0  met

area (a): box.3mf on the ground: the 4 top and 4 bottom corners (levels)
  (default): top corners vs no ground, largest |difference|                    83.0   goal <= 5  NOT met
  (default): bottom corners, brightest                                        171.0   goal < 200  met
  --area-samples: top corners vs no ground, largest |difference|                    0.0   goal <= 5  met
  --area-samples: bottom corners, brightest                                   204.0   goal < 200  NOT met

area (b): teapot.obj against a dense bake (each triangle split into 64), 1024 rays
  dense reference: 284,400 points                                            19.0 s   
  default: mean |coarse - dense|                                        6.72 levels   
  area_samples: mean |coarse - dense|                                   3.45 levels   
  area_samples + seamless: mean |coarse - dense|                        3.41 levels   
  default / area_samples                                                      1.95x   goal >= 2x  NOT met

adaptive: MAE (levels) against a 16384-ray reference; goal: the fixed-1024 MAE in 1/2.5 of its time
 teapot.obj: 3,241 welded vertices; reference 2.2 s
  fixed 1024 rays                                                 MAE 0.100, 0.15 s   
  max_error 0.5, ceiling 4096                                     MAE 0.107, 0.32 s   0.47x faster than fixed  NOT met
  max_error 1, ceiling 4096                                       MAE 0.141, 0.25 s   0.58x faster than fixed  NOT met
  max_error 2, ceiling 4096                                       MAE 0.208, 0.17 s   0.87x faster than fixed  NOT met
  max_error 3, ceiling 4096                                       MAE 0.227, 0.09 s   1.68x faster than fixed  NOT met
  max_error 4, ceiling 4096                                       MAE 0.284, 0.05 s   2.92x faster than fixed  NOT met
  max_error 6, ceiling 4096                                       MAE 0.312, 0.03 s   4.77x faster than fixed  NOT met
  max_error 0.5, ceiling 1024                                     MAE 0.147, 0.13 s   1.10x faster than fixed  NOT met
  max_error 1, ceiling 1024                                       MAE 0.177, 0.10 s   1.45x faster than fixed  NOT met
  max_error 2, ceiling 1024                                       MAE 0.222, 0.08 s   1.86x faster than fixed  NOT met
  max_error 3, ceiling 1024                                       MAE 0.235, 0.07 s   2.06x faster than fixed  NOT met
  max_error 4, ceiling 1024                                       MAE 0.284, 0.06 s   2.35x faster than fixed  NOT met
  max_error 6, ceiling 1024                                       MAE 0.312, 0.03 s   4.97x faster than fixed  NOT met
 nefertiti.obj: 49,971 welded vertices; reference 55.3 s
  fixed 1024 rays                                                 MAE 0.223, 3.82 s   
  max_error 0.5, ceiling 4096                                     MAE 0.292, 5.59 s   0.68x faster than fixed  NOT met
  max_error 1, ceiling 4096                                       MAE 0.388, 3.73 s   1.02x faster than fixed  NOT met
  max_error 2, ceiling 4096                                       MAE 0.514, 2.07 s   1.84x faster than fixed  NOT met
  max_error 3, ceiling 4096                                       MAE 0.504, 1.20 s   3.17x faster than fixed  NOT met
  max_error 4, ceiling 4096                                       MAE 0.658, 0.70 s   5.44x faster than fixed  NOT met
  max_error 6, ceiling 4096                                       MAE 0.618, 0.47 s   8.11x faster than fixed  NOT met
  max_error 0.5, ceiling 1024                                     MAE 0.307, 2.76 s   1.38x faster than fixed  NOT met
  max_error 1, ceiling 1024                                       MAE 0.397, 1.89 s   2.02x faster than fixed  NOT met
  max_error 2, ceiling 1024                                       MAE 0.519, 1.25 s   3.06x faster than fixed  NOT met
  max_error 3, ceiling 1024                                       MAE 0.504, 1.12 s   3.41x faster than fixed  NOT met
  max_error 4, ceiling 1024                                       MAE 0.658, 0.71 s   5.34x faster than fixed  NOT met
  max_error 6, ceiling 1024                                       MAE 0.618, 0.51 s   7.48x faster than fixed  NOT met
 alligator.obj: 3,208 welded vertices; reference 0.6 s
  fixed 1024 rays                                                 MAE 0.000, 0.05 s   
  max_error 0.5, ceiling 4096                                     MAE 0.000, 0.03 s   1.49x faster than fixed  NOT met
  max_error 1, ceiling 4096                                       MAE 0.000, 0.01 s   3.54x faster than fixed  met
  max_error 2, ceiling 4096                                       MAE 0.000, 0.01 s   6.07x faster than fixed  met
  max_error 3, ceiling 4096                                       MAE 0.000, 0.01 s   6.17x faster than fixed  met
  max_error 4, ceiling 4096                                       MAE 0.000, 0.01 s   6.89x faster than fixed  met
  max_error 6, ceiling 4096                                       MAE 0.000, 0.01 s   6.66x faster than fixed  met
  max_error 0.5, ceiling 1024                                     MAE 0.000, 0.02 s   2.17x faster than fixed  NOT met
  max_error 1, ceiling 1024                                       MAE 0.000, 0.01 s   3.71x faster than fixed  met
  max_error 2, ceiling 1024                                       MAE 0.000, 0.01 s   4.26x faster than fixed  met
  max_error 3, ceiling 1024                                       MAE 0.000, 0.01 s   4.31x faster than fixed  met
  max_error 4, ceiling 1024                                       MAE 0.000, 0.01 s   7.10x faster than fixed  met
  max_error 6, ceiling 1024                                       MAE 0.000, 0.01 s   6.64x faster than fixed  met

classic: per-vertex Pearson r against the 3D suite's AO bake of nefertiti.obj (256 samples)
  suite run (start-up, import and bake)                                      14.2 s   
  suite vertices matched by equal position                         49,971 of 49,971   
  falloff, our normals: r (mean |difference| 4.5 levels)                     0.9035   
  classic, our normals: r (mean |difference| 1.9 levels)                     0.9507   
    share of vertices at exactly 1: suite / ours                      0.590 / 0.424   
  falloff, the suite's normals: r (mean |difference| 4.6 levels)                 0.9118   
  classic, the suite's normals: r (mean |difference| 1.4 levels)                 0.9909   goal >= 0.99  met
    share of vertices at exactly 1: suite / ours                      0.590 / 0.394   
  --smooth-normals, falloff (corners split): r per position                  0.9096   
  --smooth-normals --seamless, falloff: r per position                       0.9037   goal: no lower than split  NOT met
  --smooth-normals, classic (corners split): r per position                  0.9314   
  --smooth-normals --seamless, classic: r per position                       0.9514   goal: no lower than split  met

nodes: two copies ten diagonals apart, --place-nodes, against the lone model at the same absolute radius
  teapot.obj: radius fraction 0.5401 alone; mean |difference| (signed +0.00)            0.00 levels   goal <= 1  met
  beetle.obj: radius fraction 0.5200 alone; mean |difference| (signed +0.00)            0.00 levels   goal <= 1  met
"""
import json
import os
import struct
import subprocess
import sys
import tempfile
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "build", "python", "package"))
import quelt_ao  # noqa: E402

CLI = os.path.join(ROOT, "build", "cli", "quelt-ao-baker-cli")
MODELS = os.environ.get("QUELT_MODELS", "/work/shared/models")
WORK = tempfile.mkdtemp(prefix="bake_quality_")


def row(name, figure, goal="", met=None):
    mark = "" if met is None else ("  met" if met else "  NOT met")
    print(f"  {name:<58} {figure:>22}   {goal}{mark}", flush=True)


def bake_cli(model, out, *options):
    subprocess.run([CLI, "bake", model, out, "--progress", "none", *options], check=True,
                   stdout=subprocess.DEVNULL)


# --- GLB reading and writing -------------------------------------------------

COMPONENTS = {"SCALAR": 1, "VEC2": 2, "VEC3": 3, "VEC4": 4}
TYPES = {5126: np.float32, 5121: np.uint8, 5123: np.uint16, 5125: np.uint32}


def read_glb(path):
    data = open(path, "rb").read()
    json_length = struct.unpack_from("<I", data, 12)[0]
    doc = json.loads(data[20:20 + json_length])
    offset = 20 + json_length
    binary = data[offset + 8:] if offset < len(data) else b""

    def accessor(i):
        a = doc["accessors"][i]
        view = doc["bufferViews"][a["bufferView"]]
        n, dtype = COMPONENTS[a["type"]], np.dtype(TYPES[a["componentType"]])
        stride = view.get("byteStride", 0) or n * dtype.itemsize
        start = view.get("byteOffset", 0) + a.get("byteOffset", 0)
        rows = [np.frombuffer(binary, dtype=dtype, count=n, offset=start + k * stride) for k in range(a["count"])] \
            if stride != n * dtype.itemsize else \
            [np.frombuffer(binary, dtype=dtype, count=n * a["count"], offset=start).reshape(-1, n)]
        out = np.vstack(rows) if rows else np.zeros((0, n), dtype)
        return out, a["componentType"], a.get("normalized", False)

    primitives = []
    for mesh in doc["meshes"]:
        for primitive in mesh["primitives"]:
            attributes = primitive["attributes"]
            positions = accessor(attributes["POSITION"])[0]
            colour = None
            if "COLOR_0" in attributes:
                values, kind, _ = accessor(attributes["COLOR_0"])
                # Levels of 255 whatever the stored type, so every figure reads the same.
                scale = {5126: 255.0, 5121: 1.0, 5123: 255.0 / 65535.0}[kind]
                colour = values[:, 0].astype(np.float64) * scale
            primitives.append((positions, colour))
    return doc, primitives


def write_glb(path, positions, normals, indices, translations):
    """One mesh, one node per translation."""
    blobs = [positions.astype(np.float32).tobytes(), normals.astype(np.float32).tobytes(),
             indices.astype(np.uint32).tobytes()]
    views, offset = [], 0
    for blob in blobs:
        views.append({"buffer": 0, "byteOffset": offset, "byteLength": len(blob)})
        offset += len(blob)
    doc = {
        "asset": {"version": "2.0"},
        "scene": 0,
        "scenes": [{"nodes": list(range(len(translations)))}],
        "nodes": [{"mesh": 0, "translation": [float(x) for x in t]} for t in translations],
        "meshes": [{"primitives": [{"attributes": {"POSITION": 0, "NORMAL": 1}, "indices": 2}]}],
        "accessors": [
            {"bufferView": 0, "componentType": 5126, "count": len(positions), "type": "VEC3",
             "min": positions.min(axis=0).tolist(), "max": positions.max(axis=0).tolist()},
            {"bufferView": 1, "componentType": 5126, "count": len(normals), "type": "VEC3"},
            {"bufferView": 2, "componentType": 5125, "count": indices.size, "type": "SCALAR"},
        ],
        "bufferViews": views,
        "buffers": [{"byteLength": offset}],
    }
    text = json.dumps(doc).encode()
    text += b" " * (-len(text) % 4)
    binary = b"".join(blobs)
    binary += b"\0" * (-len(binary) % 4)
    with open(path, "wb") as f:
        f.write(struct.pack("<III", 0x46546C67, 2, 12 + 8 + len(text) + 8 + len(binary)))
        f.write(struct.pack("<I4s", len(text), b"JSON") + text)
        f.write(struct.pack("<I4s", len(binary), b"BIN\0") + binary)


# --- OBJ arrays --------------------------------------------------------------

def read_obj(path):
    vertices, faces = [], []
    for line in open(path):
        if line.startswith("v "):
            vertices.append([float(x) for x in line.split()[1:4]])
        elif line.startswith("f "):
            corners = [int(t.split("/")[0]) for t in line.split()[1:]]
            corners = [c - 1 if c > 0 else len(vertices) + c for c in corners]
            for k in range(1, len(corners) - 1):
                faces.append([corners[0], corners[k], corners[k + 1]])
    return np.array(vertices, np.float32), np.array(faces, np.uint32)


def vertex_normals(positions, faces):
    normals = np.zeros(positions.shape, np.float64)
    face_normals = np.cross(positions[faces[:, 1]] - positions[faces[:, 0]],
                            positions[faces[:, 2]] - positions[faces[:, 0]]).astype(np.float64)
    for k in range(3):
        np.add.at(normals, faces[:, k], face_normals)
    length = np.linalg.norm(normals, axis=1, keepdims=True)
    length[length == 0] = 1
    return (normals / length).astype(np.float32)


def welded_obj(path):
    """Corners at one position share one index, so no seam splits a vertex's value."""
    positions, faces = read_obj(path)
    unique, inverse = np.unique(positions, axis=0, return_inverse=True)
    faces = inverse.reshape(-1)[faces].astype(np.uint32)
    faces = faces[(faces[:, 0] != faces[:, 1]) & (faces[:, 1] != faces[:, 2]) & (faces[:, 0] != faces[:, 2])]
    unique = unique.astype(np.float32)
    return unique, faces, vertex_normals(unique, faces)


def diagonal(positions):
    return float(np.linalg.norm(positions.max(axis=0).astype(np.float64) - positions.min(axis=0)))


def levels(values):
    return np.round(np.asarray(values, np.float64) * 255.0)


# --- sections ----------------------------------------------------------------

def section_seamless():
    print("\nseamless: largest R difference among corners at bitwise-equal positions (--rays 256)")
    models = sorted(f for f in os.listdir(MODELS) if f.endswith((".obj", ".3mf")))
    for model in models:
        for normals in ([], ["--smooth-normals"]):
            for seamless in ([], ["--seamless"]):
                out = os.path.join(WORK, "seam.glb")
                bake_cli(os.path.join(MODELS, model), out, "--rays", "256", *normals, *seamless)
                _, primitives = read_glb(out)
                positions = np.vstack([p for p, _ in primitives]).astype(np.float32)
                colour = np.concatenate([c for _, c in primitives])
                _, group = np.unique(positions.view(np.uint32), axis=0, return_inverse=True)
                group = group.reshape(-1)
                high = np.full(group.max() + 1, -np.inf)
                low = np.full(group.max() + 1, np.inf)
                np.maximum.at(high, group, colour)
                np.minimum.at(low, group, colour)
                spread = float((high - low).max())
                name = f"{model} {' '.join(normals + seamless) or '(default)'}"
                if seamless:
                    row(name, f"{spread:.0f} levels", "goal 0", spread == 0)
                else:
                    row(name, f"{spread:.0f} levels")


def corner_levels(path, count, highest):
    _, primitives = read_glb(path)
    positions = np.vstack([p for p, _ in primitives])
    colour = np.concatenate([c for _, c in primitives])
    unique, group = np.unique(positions, axis=0, return_inverse=True)
    group = group.reshape(-1)
    mean = np.bincount(group, colour) / np.bincount(group)
    up = unique[:, 1]  # written models stand y-up
    order = np.argsort(-up if highest else up, kind="stable")[:count]
    return mean[order]


def section_area():
    print("\narea (a): box.3mf on the ground: the 4 top and 4 bottom corners (levels)")
    box = os.path.join(MODELS, "box.3mf")
    free = os.path.join(WORK, "free.glb")
    bake_cli(box, free)
    free_top = corner_levels(free, 4, True)
    for extra in ([], ["--area-samples"]):
        label = " ".join(extra) or "(default)"
        if extra:
            bake_cli(box, free, *extra)
            free_top = corner_levels(free, 4, True)
        grounded = os.path.join(WORK, "ground.glb")
        bake_cli(box, grounded, "--ground", *extra)
        top = corner_levels(grounded, 4, True)
        bottom = corner_levels(grounded, 4, False)
        gap = float(np.abs(top - free_top).max())
        row(f"{label}: top corners vs no ground, largest |difference|", f"{gap:.1f}", "goal <= 5", gap <= 5)
        row(f"{label}: bottom corners, brightest", f"{bottom.max():.1f}", "goal < 200", bottom.max() < 200)

    print("\narea (b): teapot.obj against a dense bake (each triangle split into 64), 1024 rays")
    positions, faces = read_obj(os.path.join(MODELS, "teapot.obj"))
    normals = vertex_normals(positions, faces)
    steps = 8
    grid = [(i, j) for i in range(steps + 1) for j in range(steps + 1 - i)]
    index = {g: k for k, g in enumerate(grid)}
    local = []
    for i in range(steps):
        for j in range(steps - i):
            local.append((index[(i, j)], index[(i + 1, j)], index[(i, j + 1)]))
            if j < steps - i - 1:
                local.append((index[(i + 1, j)], index[(i + 1, j + 1)], index[(i, j + 1)]))
    weights = np.array([[1 - (i + j) / steps, i / steps, j / steps] for i, j in grid], np.float32)
    dense_positions = np.einsum("gk,tkd->tgd", weights, positions[faces]).reshape(-1, 3).astype(np.float32)
    dense_normals = np.einsum("gk,tkd->tgd", weights, normals[faces]).reshape(-1, 3)
    dense_normals /= np.linalg.norm(dense_normals, axis=1, keepdims=True)
    local = np.array(local, np.uint32)
    dense_faces = (local[None] + np.arange(len(faces), dtype=np.uint32)[:, None, None] * len(grid)).reshape(-1, 3)
    # The dense bake's ray length must be the coarse one's: both cover the same surface.
    radius = 0.05 * diagonal(positions)
    start = time.perf_counter()
    dense = quelt_ao.occlusion(dense_positions, dense_faces, dense_normals.astype(np.float32), rays=1024,
                               absolute_radius=radius).reshape(len(faces), len(grid)).astype(np.float64)
    row(f"dense reference: {len(dense_positions):,} points", f"{time.perf_counter() - start:.1f} s")
    errors = {}
    for label, options in (("default", {}), ("area_samples", {"area_samples": True}),
                           ("area_samples + seamless", {"area_samples": True, "seamless": True})):
        coarse = quelt_ao.occlusion(positions, faces, normals, rays=1024, absolute_radius=radius, **options)
        interpolated = np.einsum("gk,tk->tg", weights, coarse[faces].astype(np.float64))
        errors[label] = float(np.abs(interpolated - dense).mean() * 255)
        row(f"{label}: mean |coarse - dense|", f"{errors[label]:.2f} levels")
    ratio = errors["default"] / errors["area_samples"]
    row("default / area_samples", f"{ratio:.2f}x", "goal >= 2x", ratio >= 2)


def timed(*args, **kwargs):
    start = time.perf_counter()
    values = quelt_ao.occlusion(*args, **kwargs)
    return values, time.perf_counter() - start


def section_adaptive():
    print("\nadaptive: MAE (levels) against a 16384-ray reference; goal: the fixed-1024 MAE in 1/2.5 of its time")
    sweep = [float(x) for x in os.environ.get("MAX_ERRORS", "0.5,1,2,3,4,6").split(",")]
    ceilings = [int(x) for x in os.environ.get("CEILINGS", "4096,1024").split(",")]
    for model in os.environ.get("ADAPTIVE_MODELS", "teapot.obj,nefertiti.obj,alligator.obj").split(","):
        positions, faces, normals = welded_obj(os.path.join(MODELS, model))
        reference, seconds = timed(positions, faces, normals, rays=16384)
        reference = levels(reference)
        print(f" {model}: {len(positions):,} welded vertices; reference {seconds:.1f} s")
        fixed, fixed_time = timed(positions, faces, normals, rays=1024)
        fixed_error = float(np.abs(levels(fixed) - reference).mean())
        row("fixed 1024 rays", f"MAE {fixed_error:.3f}, {fixed_time:.2f} s")
        for ceiling in ceilings:
            for max_error in sweep:
                values, seconds = timed(positions, faces, normals, rays=ceiling, max_error=max_error)
                error = float(np.abs(levels(values) - reference).mean())
                speed = fixed_time / seconds
                met = error <= fixed_error and speed >= 2.5
                row(f"max_error {max_error:g}, ceiling {ceiling}",
                    f"MAE {error:.3f}, {seconds:.2f} s", f"{speed:.2f}x faster than fixed", met)


def section_classic():
    samples = int(os.environ.get("SUITE_SAMPLES", "256"))
    print(f"\nclassic: per-vertex Pearson r against the 3D suite's AO bake of nefertiti.obj ({samples} samples)")
    model = os.path.join(MODELS, "nefertiti.obj")
    positions, faces, normals = welded_obj(model)
    distance = 0.05 * diagonal(positions)
    out = os.path.join(WORK, "suite.npy")
    start = time.perf_counter()
    subprocess.run(["blender", "-b", "--factory-startup", "--python",
                    os.path.join(ROOT, "bench", "suite_ao_values.py"), "--", model, repr(distance),
                    str(samples), out], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    row("suite run (start-up, import and bake)", f"{time.perf_counter() - start:.1f} s")
    suite = np.load(out)
    # Equal floats first: both parse the same decimal text, so most vertices match exactly.
    ours_index = {p.tobytes(): k for k, p in enumerate(positions)}
    theirs = suite[:, :3].astype(np.float32)
    match = np.array([ours_index.get(p.tobytes(), -1) for p in theirs])
    row("suite vertices matched by equal position", f"{(match >= 0).sum():,} of {len(theirs):,}")
    keep = match >= 0
    # The suite shades with angle-weighted vertex normals, our bake with
    # area-weighted ones; on a noisy scan the two differ enough to move r.
    # Baking with the suite's normals leaves the AO definition as the only
    # difference, which is what the goal measures.
    suite_normals = normals.copy()
    suite_normals[match[keep]] = suite[keep, 4:7]
    b = suite[keep, 3].astype(np.float64)
    for normals_name, chosen in (("our normals", normals), ("the suite's normals", suite_normals)):
        for ao_model in ("falloff", "classic"):
            values = quelt_ao.occlusion(positions, faces, chosen, rays=1024, absolute_radius=distance,
                                        seamless=True, ao_model=ao_model)
            a = values[match[keep]].astype(np.float64)
            r = float(np.corrcoef(a, b)[0, 1])
            difference = float(np.abs(a - b).mean() * 255)
            judged = ao_model == "classic" and chosen is suite_normals
            row(f"{ao_model}, {normals_name}: r (mean |difference| {difference:.1f} levels)", f"{r:.4f}",
                "goal >= 0.99" if judged else "", r >= 0.99 if judged else None)
            if ao_model == "classic":
                row("  share of vertices at exactly 1: suite / ours",
                    f"{float((b >= 1).mean()):.3f} / {float((a >= 1).mean()):.3f}")

    # --seamless against the split corners of --smooth-normals: the mean of
    # a position's corners, position by position, against the suite's value.
    by_position = {p.astype(np.float32).tobytes(): v for p, v in zip(suite[:, :3], suite[:, 3])}
    for ao_model in ("falloff", "classic"):
        split = None
        for options in ([], ["--seamless"]):
            out = os.path.join(WORK, "nefertiti-seams.glb")
            bake_cli(model, out, "--rays", "256", "--smooth-normals", "--ao-model", ao_model, *options)
            corners = {}
            for positions_written, colour in read_glb(out)[1]:
                for p, c in zip(positions_written, colour):
                    corners.setdefault(p.astype(np.float32).tobytes(), []).append(c / 255.0)
            keys = [k for k in corners if k in by_position]
            ours = np.array([np.mean(corners[k]) for k in keys])
            theirs = np.array([by_position[k] for k in keys])
            r = float(np.corrcoef(ours, theirs)[0, 1])
            if split is None:
                split = r
                row(f"--smooth-normals, {ao_model} (corners split): r per position", f"{r:.4f}")
            else:
                row(f"--smooth-normals --seamless, {ao_model}: r per position", f"{r:.4f}",
                    "goal: no lower than split", r >= split)


def section_nodes():
    print("\nnodes: two copies ten diagonals apart, --place-nodes, against the lone model at the same absolute radius")
    # The alligator is flat (z = 0) and bakes white at any radius, so it would prove nothing here.
    for model in ("teapot.obj", "beetle.obj"):
        positions, faces, normals = welded_obj(os.path.join(MODELS, model))
        extent = diagonal(positions)
        shift = np.array([10 * extent, 0, 0])
        pair, lone = os.path.join(WORK, "pair.glb"), os.path.join(WORK, "lone.glb")
        write_glb(pair, positions, normals, faces, [np.zeros(3), shift])
        write_glb(lone, positions, normals, faces, [np.zeros(3)])
        placed = np.vstack([positions, positions + shift])
        fraction = 0.05 * diagonal(placed) / extent
        bake_cli(pair, os.path.join(WORK, "pair_out.glb"), "--place-nodes", "--rays", "1024")
        bake_cli(lone, os.path.join(WORK, "lone_out.glb"), "--radius", f"{fraction:.6f}", "--rays", "1024")
        a = np.concatenate([c for _, c in read_glb(os.path.join(WORK, "pair_out.glb"))[1]])
        b = np.concatenate([c for _, c in read_glb(os.path.join(WORK, "lone_out.glb"))[1]])
        if len(a) != len(b):
            row(f"{model}: vertex counts differ", f"{len(a)} vs {len(b)}")
            continue
        mean = float(np.abs(a - b).mean())
        row(f"{model}: radius fraction {fraction:.4f} alone; mean |difference| (signed {float((a - b).mean()):+.2f})",
            f"{mean:.2f} levels", "goal <= 1", mean <= 1)


SECTIONS = {"seamless": section_seamless, "area": section_area, "adaptive": section_adaptive,
            "classic": section_classic, "nodes": section_nodes}

if __name__ == "__main__":
    chosen = sys.argv[1:] or list(SECTIONS)
    for name in chosen:
        if name not in SECTIONS:
            sys.exit(f"unknown section {name}; choose from {', '.join(SECTIONS)}")
    print(time.strftime("%Y-%m-%d"), "rays as given per section")
    for name in chosen:
        SECTIONS[name]()
