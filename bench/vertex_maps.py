"""Figures of the vertex maps, each next to its goal.

    /usr/bin/python3 bench/vertex_maps.py [pack] [precision] [curvature]

With no argument every section runs. Needs the built command line
(build/cli). Times are wall-clock seconds of whole runs (read, scene, rays,
write), the best of three.

Last run: 2026-12-18 (2 cores, the other core busy with a build: times are
noisy, the ratios less so).

pack: three maps in one bake against the three single bakes (1024 rays)
  nefertiti.obj: ao 21.88 s + thickness 31.70 s + curvature 0.27 s = 53.85 s; packed 47.87 s  0.89x the sum   goal <= 1.1  met
  teapot.obj: ao 2.23 s + thickness 2.45 s + curvature 0.02 s = 4.70 s; packed 4.83 s  1.03x the sum   goal <= 1.1  met

precision: distinct values of the written red channel (1024 rays)
  nefertiti.obj --precision 8                                                200 values
  nefertiti.obj --precision 16                                            23,192 values   goal: thousands  met
  largest |16-bit / 257 - byte| (the byte truncates at every filter)         4.3 levels

curvature: a sphere at two tessellations (radius 1, --curvature-radius 0.1 of its diagonal)
  12 x 6: spread over the sphere 0 levels, mean 172.0 (closed form 0.5 + 0.5 r / rho: 171.7)
  96 x 48: spread over the sphere 0 levels, mean 172.0 (closed form 0.5 + 0.5 r / rho: 171.7)
  same point (north pole) at both tessellations: difference                    0 levels   goal <= 10  met
"""
import json
import math
import os
import struct
import subprocess
import sys
import tempfile
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CLI = os.path.join(ROOT, "build", "cli", "quelt-ao-baker-cli")
MODELS = os.environ.get("QUELT_MODELS", "/work/shared/models")
WORK = tempfile.mkdtemp(prefix="vertex_maps_")


def row(label, value, goal="", met=None):
    verdict = "" if met is None else ("met" if met else "NOT met")
    print(f"  {label:<70} {value:>14}   {goal}  {verdict}".rstrip())


def bake(model, *options):
    out = os.path.join(WORK, "out.glb")
    best = math.inf
    for _ in range(3):
        start = time.perf_counter()
        subprocess.run([CLI, "bake", model, out, "--progress=none", *options], check=True, capture_output=True)
        best = min(best, time.perf_counter() - start)
    return out, best


def channel(path, name="COLOR_0", component=0):
    """One component of an attribute over every primitive, as integers."""
    data = open(path, "rb").read()
    length = struct.unpack_from("<I", data, 12)[0]
    document = json.loads(data[20:20 + length])
    binary = data[20 + length + 8:]
    values = []
    for mesh in document["meshes"]:
        for primitive in mesh["primitives"]:
            accessor = document["accessors"][primitive["attributes"][name]]
            view = document["bufferViews"][accessor["bufferView"]]
            dtype = np.uint16 if accessor["componentType"] == 5123 else np.uint8
            width = {"SCALAR": 1, "VEC4": 4}[accessor["type"]]
            stride = view.get("byteStride", width * dtype().itemsize)
            start = view.get("byteOffset", 0) + accessor.get("byteOffset", 0)
            raw = np.frombuffer(binary, np.uint8, accessor["count"] * stride, start).reshape(-1, stride)
            values.append(raw[:, component * dtype().itemsize:(component + 1) * dtype().itemsize].copy().view(dtype)[:, 0])
    return np.concatenate(values).astype(np.int64)


def section_pack():
    print("\npack: three maps in one bake against the three single bakes (1024 rays)")
    for name in ("nefertiti.obj", "teapot.obj"):
        model = os.path.join(MODELS, name)
        singles = {m: bake(model, "--map", m, "--target", t)[1]
                   for m, t in (("ao", "red"), ("thickness", "green"), ("curvature", "blue"))}
        _, packed = bake(model, "--pack", "r=ao,g=thickness,b=curvature")
        total = sum(singles.values())
        parts = " + ".join(f"{m} {s:.2f} s" for m, s in singles.items())
        row(f"{name}: {parts} = {total:.2f} s; packed {packed:.2f} s", f"{packed / total:.2f}x the sum",
            "goal <= 1.1", packed <= 1.1 * total)


def section_precision():
    print("\nprecision: distinct values of the written red channel (1024 rays)")
    model = os.path.join(MODELS, "nefertiti.obj")
    eight = channel(bake(model)[0])
    row("nefertiti.obj --precision 8", f"{len(np.unique(eight)):,} values")
    sixteen = channel(bake(model, "--precision", "16")[0])
    count = len(np.unique(sixteen))
    row("nefertiti.obj --precision 16", f"{count:,} values", "goal: thousands", count >= 1000)
    row("largest |16-bit / 257 - byte| (the byte truncates at every filter)",
        f"{float(np.abs(sixteen / 257.0 - eight).max()):.1f} levels")


def sphere_obj(path, segments, rings):
    lines = []
    points = [(0.0, 1.0, 0.0)]
    for r in range(1, rings):
        polar = math.pi * r / rings
        for s in range(segments):
            azimuth = 2 * math.pi * s / segments
            points.append((math.sin(polar) * math.cos(azimuth), math.cos(polar), math.sin(polar) * math.sin(azimuth)))
    points.append((0.0, -1.0, 0.0))
    lines += [f"v {x:.9g} {y:.9g} {z:.9g}\nvn {x:.9g} {y:.9g} {z:.9g}" for x, y, z in points]

    def at(r, s):
        return 2 + (r - 1) * segments + s % segments

    south = len(points)
    for s in range(segments):
        lines.append(f"f {1}//{1} {at(1, s + 1)}//{at(1, s + 1)} {at(1, s)}//{at(1, s)}")
        lines.append(f"f {south}//{south} {at(rings - 1, s)}//{at(rings - 1, s)} {at(rings - 1, s + 1)}//{at(rings - 1, s + 1)}")
        for r in range(1, rings - 1):
            a, b, c, d = at(r, s), at(r, s + 1), at(r + 1, s + 1), at(r + 1, s)
            lines.append(f"f {a}//{a} {b}//{b} {c}//{c}")
            lines.append(f"f {a}//{a} {c}//{c} {d}//{d}")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def section_curvature():
    fraction = 0.1
    print(f"\ncurvature: a sphere at two tessellations (radius 1, --curvature-radius {fraction} of its diagonal)")
    r = fraction * 2 * math.sqrt(3)
    expected = 255 * (0.5 + 0.5 * r)
    poles = []
    for segments, rings in ((12, 6), (96, 48)):
        model = os.path.join(WORK, f"sphere-{segments}.obj")
        sphere_obj(model, segments, rings)
        out, _ = bake(model, "--map", "curvature", "--target", "attribute", "--curvature-radius", str(fraction))
        values = channel(out, "_CURVATURE")
        poles.append(values[0])
        row(f"{segments} x {rings}: spread over the sphere {values.max() - values.min()} levels, mean {values.mean():.1f}"
            f" (closed form 0.5 + 0.5 r / rho: {expected:.1f})", "")
    row("same point (north pole) at both tessellations: difference", f"{abs(poles[0] - poles[1])} levels",
        "goal <= 10", abs(poles[0] - poles[1]) <= 10)


SECTIONS = {"pack": section_pack, "precision": section_precision, "curvature": section_curvature}

if __name__ == "__main__":
    for name in sys.argv[1:] or list(SECTIONS):
        SECTIONS[name]()
