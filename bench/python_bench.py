"""The Python module's own costs.

    PYTHONPATH=build/python/package /usr/bin/python3 bench/python_bench.py build/cli/quelt-ao-baker-cli [runs=3]

- occlusion() on a 100,000-vertex mesh against the command line's bake of
  the same mesh as a GLB (the fastest of `runs`, default settings): goal at
  most 5% more time.
- How long a running bake takes to raise KeyboardInterrupt after Ctrl-C
  (SIGINT sent from a timer thread): goal 0.2 s.
"""
import json
import os
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

import numpy

import quelt_ao

cli = sys.argv[1]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3

side = 317  # 100,489 vertices
x, z = numpy.meshgrid(numpy.linspace(0, 10, side), numpy.linspace(0, 10, side))
y = 0.6 * numpy.sin(2.3 * x) * numpy.cos(1.7 * z)
positions = numpy.stack([x.ravel(), y.ravel(), z.ravel()], axis=1).astype(numpy.float32)
quads = numpy.arange(side * side).reshape(side, side)[:-1, :-1].ravel()
triangles = numpy.stack([quads, quads + side, quads + 1, quads + 1, quads + side, quads + side + 1], axis=1)
triangles = triangles.reshape(-1, 3).astype(numpy.uint32)

work = tempfile.mkdtemp(prefix="quelt-python-bench-")
model = os.path.join(work, "grid.glb")
pos_bytes, idx_bytes = positions.tobytes(), triangles.tobytes()
document = {"asset": {"version": "2.0"}, "buffers": [{"byteLength": len(pos_bytes) + len(idx_bytes)}],
            "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": len(pos_bytes)},
                            {"buffer": 0, "byteOffset": len(pos_bytes), "byteLength": len(idx_bytes)}],
            "accessors": [{"bufferView": 0, "componentType": 5126, "count": len(positions), "type": "VEC3",
                           "min": positions.min(axis=0).tolist(), "max": positions.max(axis=0).tolist()},
                          {"bufferView": 1, "componentType": 5125, "count": triangles.size, "type": "SCALAR"}],
            "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "indices": 1}]}],
            "nodes": [{"mesh": 0}], "scenes": [{"nodes": [0]}], "scene": 0}
text = json.dumps(document).encode()
text += b" " * (-len(text) % 4)
body = struct.pack("<II", len(text), 0x4E4F534A) + text + struct.pack("<II", len(pos_bytes) + len(idx_bytes), 0x004E4942)
with open(model, "wb") as f:
    f.write(struct.pack("<III", 0x46546C67, 2, 12 + len(body) + len(pos_bytes) + len(idx_bytes)) + body + pos_bytes + idx_bytes)


def fastest(fn):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


command = fastest(lambda: subprocess.run([cli, "bake", "--progress=none", model, os.path.join(work, "out.glb")], check=True))
module = fastest(lambda: quelt_ao.occlusion(positions, triangles))
print(f"occlusion() {module:.3f} s, command-line bake {command:.3f} s of the same {len(positions):,}-vertex mesh: "
      f"{100 * (module / command - 1):+.1f}% (goal at most +5%)")

latencies = []
for delay in (0.3, 0.7, 1.1):
    sent = []
    timer = threading.Timer(delay, lambda: (sent.append(time.perf_counter()), os.kill(os.getpid(), signal.SIGINT)))
    timer.start()
    try:
        quelt_ao.bake(model, os.path.join(work, "stopped.glb"), rays=65536)
    except KeyboardInterrupt:
        latencies.append(time.perf_counter() - sent[0])
    timer.join()
print("Ctrl-C to KeyboardInterrupt: " + ", ".join(f"{t * 1000:.0f} ms" for t in latencies) + " (goal 200 ms); "
      f"nothing written: {not os.path.exists(os.path.join(work, 'stopped.glb'))}")
