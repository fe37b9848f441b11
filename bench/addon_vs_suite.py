"""The add-on against the 3D suite's own vertex-AO bake of the same object,
at the same sample count and ray length: time per model and per-vertex
agreement. Runs inside the suite:

    BLENDER_USER_SCRIPTS=DIR (with addons/quelt_ao_bake.py) PYTHONPATH=build/python/package \\
      blender -b --factory-startup --python-use-system-env --python bench/addon_vs_suite.py -- MODEL.obj [samples=256] [radius=0.05]

The radius is a fraction of the object's diagonal, as the add-on takes it;
the suite gets the same absolute length as its AO distance. The suite bakes
with Cycles on the CPU into a point-domain colour attribute.
"""
import sys
import time

import addon_utils
import bpy
import numpy
from mathutils import Vector

args = sys.argv[sys.argv.index("--") + 1:]
model = args[0]
samples = int(args[1]) if len(args) > 1 else 256
fraction = float(args[2]) if len(args) > 2 else 0.05

addon_utils.enable("quelt_ao_bake", default_set=True)
bpy.ops.object.select_all(action='SELECT')
bpy.ops.object.delete()
bpy.ops.wm.obj_import(filepath=model)
obj = bpy.context.selected_objects[0]
bpy.context.view_layer.objects.active = obj
corners = numpy.array([list(obj.matrix_world @ Vector(corner)) for corner in obj.bound_box])
diagonal = float(numpy.linalg.norm(corners.max(axis=0) - corners.min(axis=0)))

settings = bpy.context.scene.quelt_ao
settings.rays, settings.radius, settings.attribute = samples, fraction, "QueltAO"
start = time.perf_counter()
bpy.ops.object.quelt_bake_vertex_ao('EXEC_DEFAULT')
ours = time.perf_counter() - start

scene = bpy.context.scene
scene.render.engine = 'CYCLES'
scene.cycles.device = 'CPU'
scene.cycles.samples = samples
scene.world.light_settings.distance = fraction * diagonal
scene.render.bake.target = 'VERTEX_COLORS'
attribute = obj.data.color_attributes.new("SuiteAO", 'FLOAT_COLOR', 'POINT')
obj.data.color_attributes.active_color = attribute
start = time.perf_counter()
bpy.ops.object.bake(type='AO')
suite = time.perf_counter() - start


def values(name):
    data = numpy.empty(len(obj.data.vertices) * 4, dtype=numpy.float32)
    obj.data.color_attributes[name].data.foreach_get("color", data)
    return data.reshape(-1, 4)[:, 0]


a, b = values("QueltAO"), values("SuiteAO")
r = float(numpy.corrcoef(a, b)[0, 1])
print(f"{model}: {len(obj.data.vertices):,} vertices, {samples} samples, distance {fraction * diagonal:.4g}: "
      f"add-on {ours:.2f} s, the suite's bake {suite:.2f} s ({suite / ours:.1f} times as long); "
      f"per-vertex Pearson r {r:.4f}, mean |difference| {float(numpy.abs(a - b).mean()):.4f}")
