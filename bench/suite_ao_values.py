"""Per-vertex AO values from the 3D suite's own bake, for bench/bake_quality.py.
Runs inside the suite:

    blender -b --factory-startup --python bench/suite_ao_values.py -- MODEL.obj DISTANCE SAMPLES OUT.npy

Writes an (n, 7) float32 array: x, y, z of each vertex in the file's own
axes (the import is told not to turn them), the baked value, then the
vertex normal the suite shaded it with (so that the caller can bake with
the same normals and measure the AO definition alone).
"""
import sys
import time

import bpy
import numpy

args = sys.argv[sys.argv.index("--") + 1:]
model, distance, samples, out = args[0], float(args[1]), int(args[2]), args[3]

bpy.ops.object.select_all(action='SELECT')
bpy.ops.object.delete()
# Keeping the file's axes lets the caller match vertices by position without a rotation.
bpy.ops.wm.obj_import(filepath=model, forward_axis='Y', up_axis='Z')
obj = bpy.context.selected_objects[0]
bpy.context.view_layer.objects.active = obj

# Our bake shades with vertex normals; so does a suite user's scan once
# smoothed, and the renderer offsets its rays by them. (Flat shading, the
# import's default for a file without normals, agrees less: r 0.870
# against 0.903 on nefertiti.)
bpy.ops.object.shade_smooth()
scene = bpy.context.scene
scene.render.engine = 'CYCLES'
scene.cycles.device = 'CPU'
scene.cycles.samples = samples
scene.world.light_settings.distance = distance
scene.render.bake.target = 'VERTEX_COLORS'
attribute = obj.data.color_attributes.new("SuiteAO", 'FLOAT_COLOR', 'POINT')
obj.data.color_attributes.active_color = attribute
start = time.perf_counter()
bpy.ops.object.bake(type='AO')
seconds = time.perf_counter() - start

count = len(obj.data.vertices)
colour = numpy.empty(count * 4, dtype=numpy.float32)
attribute.data.foreach_get("color", colour)
positions = numpy.empty(count * 3, dtype=numpy.float32)
obj.data.vertices.foreach_get("co", positions)
normals = numpy.empty(count * 3, dtype=numpy.float32)
obj.data.vertices.foreach_get("normal", normals)
numpy.save(out, numpy.hstack([positions.reshape(-1, 3), colour.reshape(-1, 4)[:, :1], normals.reshape(-1, 3)]))
print(f"suite bake: {count} vertices, {samples} samples, distance {distance:.6g}, {seconds:.2f} s", flush=True)
