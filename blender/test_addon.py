"""Run by blender -b (see tests/addon.test.sh): enables the add-on, bakes two
cubes that touch, placed by transforms that are not the identity, and checks
the colour attribute on both and a darker contact."""
import sys

import addon_utils
import bpy
import numpy


def fail(why):
    print("addon test: " + why, file=sys.stderr)
    sys.exit(1)


addon_utils.enable("quelt_ao_bake", default_set=True, handle_error=lambda error: fail(str(error)))
bpy.ops.object.select_all(action='SELECT')
bpy.ops.object.delete()

# A wide slab and a cube standing on it, each moved, turned and scaled; the
# cube subdivided, so that its bottom has vertices near the slab.
bpy.ops.mesh.primitive_grid_add(x_subdivisions=24, y_subdivisions=24, size=1.0)
slab = bpy.context.active_object
slab.scale = (6.0, 6.0, 1.0)
slab.location = (1.0, -2.0, 0.5)
slab.rotation_euler = (0.0, 0.0, 0.3)
bpy.ops.mesh.primitive_cube_add(size=1.0)
cube = bpy.context.active_object
cube.scale = (0.5, 0.5, 0.5)
cube.rotation_euler = (0.0, 0.0, 0.7)
cube.location = (1.0, -2.0, 0.5 + 0.25)
modifier = cube.modifiers.new("sub", 'SUBSURF')
modifier.subdivision_type = 'SIMPLE'
modifier.levels = 2
bpy.ops.object.modifier_apply(modifier="sub")
for obj in (slab, cube):
    obj.select_set(True)

settings = bpy.context.scene.quelt_ao
settings.rays = 128
settings.radius = 0.1
settings.attribute = "QueltAO"
result = bpy.ops.object.quelt_bake_vertex_ao('EXEC_DEFAULT')
if result != {'FINISHED'}:
    fail(f"the operator answered {result}")

for obj in (slab, cube):
    attribute = obj.data.color_attributes.get("QueltAO")
    if attribute is None or attribute.domain != 'POINT' or attribute.data_type != 'BYTE_COLOR':
        fail(f"{obj.name}: no point-domain byte colour attribute QueltAO")

def greys(obj):
    values = numpy.empty(len(obj.data.vertices) * 4, dtype=numpy.float32)
    obj.data.color_attributes["QueltAO"].data.foreach_get("color", values)
    return values.reshape(-1, 4)[:, 0]

def world(obj):
    co = numpy.empty(len(obj.data.vertices) * 3, dtype=numpy.float32)
    obj.data.vertices.foreach_get("co", co)
    matrix = numpy.array(obj.matrix_world)
    return co.reshape(-1, 3) @ matrix[:3, :3].T + matrix[:3, 3]

slab_grey, slab_at = greys(slab), world(slab)
near = numpy.linalg.norm(slab_at[:, :2] - numpy.array([1.0, -2.0]), axis=1)
contact = slab_grey[(near > 0.3) & (near < 0.6)]
open_ground = slab_grey[near > 2.0]
if not (contact.size and open_ground.size and contact.mean() < open_ground.mean() - 0.05):
    fail(f"the slab is not darker around the cube: {contact.mean() if contact.size else None} "
         f"against {open_ground.mean() if open_ground.size else None}")
cube_grey, cube_at = greys(cube), world(cube)
bottom = cube_grey[cube_at[:, 2] < 0.55]
top = cube_grey[cube_at[:, 2] > 0.95]
if not (bottom.mean() < top.mean() - 0.05):
    fail(f"the cube's foot is not darker than its top: {bottom.mean()} against {top.mean()}")
print(f"addon test: ok (slab {contact.mean():.3f} at the cube, {open_ground.mean():.3f} open; "
      f"cube {bottom.mean():.3f} at its foot, {top.mean():.3f} on top)")
