"""Bake vertex ambient occlusion into colour attributes with Quelt AO Baker.

The selected mesh objects are baked together in world space, as the
evaluated depsgraph has them (modifiers applied), so that they occlude each
other; each gets a point-domain byte colour attribute of the chosen name.
The rays run in the quelt_ao module, outside the interpreter lock: the
window stays live, the status bar shows the progress and Esc cancels.
"""

bl_info = {
    "name": "Quelt AO Baker",
    "description": "Bake vertex ambient occlusion of the selected objects into a colour attribute",
    "author": "Quelt AO Baker",
    "version": (1, 2, 0),
    "blender": (3, 4, 0),
    "location": "3D Viewport > Object > Bake Vertex AO (Quelt); Sidebar > Quelt AO",
    "category": "Object",
}

import threading

import bpy
import numpy

try:
    import quelt_ao
except ImportError:  # reported when the operator runs, not at start-up
    quelt_ao = None


class QueltAoSettings(bpy.types.PropertyGroup):
    rays: bpy.props.IntProperty(name="Rays", description="Rays per vertex", default=256, min=1, max=65536)
    radius: bpy.props.FloatProperty(name="Radius", description="Ray length as a fraction of the selection's diagonal",
                                    default=0.05, min=0.001, max=1.0, precision=3)
    intensity: bpy.props.FloatProperty(name="Intensity", description="How strongly occlusion darkens",
                                       default=1.0, min=0.0, max=10.0)
    ground: bpy.props.BoolProperty(name="Ground", description="Bake as if the objects stood on a floor at their lowest point")
    smooth: bpy.props.BoolProperty(name="Smoothing", description="Soften the result over each mesh's connectivity")
    attribute: bpy.props.StringProperty(name="Attribute", description="Name of the colour attribute to write",
                                        default="AO")


# The lowest brightness factor a bake writes by default.
_MINIMUM = 0.05


class _Cancelled(Exception):
    pass


def _gather(context):
    """World-space triangles of the selected meshes, evaluated, as one array set."""
    depsgraph = context.evaluated_depsgraph_get()
    objects = [o for o in context.selected_objects if o.type == 'MESH']
    positions, normals, triangles, spans = [], [], [], []
    offset = 0
    for obj in objects:
        evaluated = obj.evaluated_get(depsgraph)
        mesh = evaluated.to_mesh()
        try:
            mesh.calc_loop_triangles()
            count = len(mesh.vertices)
            co = numpy.empty(count * 3, dtype=numpy.float32)
            mesh.vertices.foreach_get("co", co)
            no = numpy.empty(count * 3, dtype=numpy.float32)
            mesh.vertices.foreach_get("normal", no)
            tris = numpy.empty(len(mesh.loop_triangles) * 3, dtype=numpy.int64)
            mesh.loop_triangles.foreach_get("vertices", tris)
        finally:
            evaluated.to_mesh_clear()
        matrix = numpy.array(obj.matrix_world, dtype=numpy.float64)
        co = co.reshape(-1, 3) @ matrix[:3, :3].T + matrix[:3, 3]
        normal_matrix = numpy.linalg.inv(matrix[:3, :3]).T
        no = no.reshape(-1, 3) @ normal_matrix.T
        lengths = numpy.linalg.norm(no, axis=1, keepdims=True)
        no = numpy.where(lengths > 0, no / numpy.maximum(lengths, 1e-30), [0.0, 0.0, 1.0])
        positions.append(co)
        normals.append(no)
        triangles.append(tris + offset)
        spans.append((obj, offset, count))
        offset += count
    if not spans:
        return None
    return (numpy.concatenate(positions).astype(numpy.float32), numpy.concatenate(triangles),
            numpy.concatenate(normals).astype(numpy.float32), spans)


def _write(spans, values, settings):
    """One point-domain byte colour per original vertex, where the evaluated mesh kept the vertices."""
    written = []
    # The bake's mapping, with its lowest brightness.
    factor = numpy.clip(1.0 - settings.intensity * (1.0 - values), _MINIMUM, 1.0)
    for obj, offset, count in spans:
        mesh = obj.data
        if len(mesh.vertices) != count:
            continue  # the modifiers changed the vertices: nothing to write them onto
        attribute = mesh.color_attributes.get(settings.attribute)
        if attribute is not None and (attribute.domain != 'POINT' or attribute.data_type != 'BYTE_COLOR'):
            mesh.color_attributes.remove(attribute)
            attribute = None
        if attribute is None:
            attribute = mesh.color_attributes.new(settings.attribute, 'BYTE_COLOR', 'POINT')
        grey = factor[offset:offset + count]
        rgba = numpy.stack([grey, grey, grey, numpy.ones_like(grey)], axis=1).astype(numpy.float32)
        attribute.data.foreach_set("color", rgba.ravel())
        mesh.update()
        written.append(obj.name)
    return written


class OBJECT_OT_quelt_bake_vertex_ao(bpy.types.Operator):
    """Bake ambient occlusion of the selected mesh objects into a colour attribute"""
    bl_idname = "object.quelt_bake_vertex_ao"
    bl_label = "Bake Vertex AO (Quelt)"
    bl_options = {'REGISTER', 'UNDO'}

    @classmethod
    def poll(cls, context):
        return any(o.type == 'MESH' for o in context.selected_objects)

    def _start(self, context):
        if quelt_ao is None:
            self.report({'ERROR'}, "The quelt_ao Python module is not installed")
            return False
        gathered = _gather(context)
        if gathered is None:
            self.report({'ERROR'}, "No mesh object is selected")
            return False
        self._positions, self._triangles, self._normals, self._spans = gathered
        self._settings = context.scene.quelt_ao
        return True

    def _bake(self, progress=None):
        s = self._settings
        return quelt_ao.occlusion(self._positions, self._triangles, self._normals, rays=s.rays, radius=s.radius,
                                  smooth=s.smooth, ground=s.ground, progress=progress)

    def _finish(self, values):
        written = _write(self._spans, values, self._settings)
        skipped = len(self._spans) - len(written)
        message = f"Baked AO into '{self._settings.attribute}' on {len(written)} object(s)"
        if skipped:
            message += f"; {skipped} left out, their modifiers change the vertices"
        self.report({'INFO'}, message)

    def execute(self, context):
        # Scripts and background runs: the bake in this thread.
        if not self._start(context):
            return {'CANCELLED'}
        try:
            values = self._bake()
        except quelt_ao.Error as error:
            self.report({'ERROR'}, str(error))
            return {'CANCELLED'}
        self._finish(values)
        return {'FINISHED'}

    def invoke(self, context, event):
        if not self._start(context):
            return {'CANCELLED'}
        self._fraction = 0.0
        self._cancel = False
        self._result = None
        self._error = None

        def progress(fraction, message):
            self._fraction = fraction
            if self._cancel:
                raise _Cancelled()

        def run():
            try:
                self._result = self._bake(progress)
            except _Cancelled:
                pass
            except Exception as error:  # shown to the user, never lost
                self._error = error

        self._thread = threading.Thread(target=run, daemon=True)
        self._thread.start()
        wm = context.window_manager
        wm.progress_begin(0, 100)
        self._timer = wm.event_timer_add(0.1, window=context.window)
        wm.modal_handler_add(self)
        context.workspace.status_text_set("Baking vertex AO... (Esc to cancel)")
        return {'RUNNING_MODAL'}

    def _end(self, context):
        wm = context.window_manager
        wm.event_timer_remove(self._timer)
        wm.progress_end()
        context.workspace.status_text_set(None)

    def modal(self, context, event):
        if event.type == 'ESC':
            self._cancel = True
            self._thread.join()
            self._end(context)
            self.report({'WARNING'}, "Vertex AO bake cancelled")
            return {'CANCELLED'}
        if event.type != 'TIMER':
            return {'PASS_THROUGH'}
        percent = int(100 * self._fraction)
        context.window_manager.progress_update(percent)
        context.workspace.status_text_set(f"Baking vertex AO: {percent}% (Esc to cancel)")
        if self._thread.is_alive():
            return {'RUNNING_MODAL'}
        self._end(context)
        if self._error is not None:
            self.report({'ERROR'}, str(self._error))
            return {'CANCELLED'}
        self._finish(self._result)
        return {'FINISHED'}


class VIEW3D_PT_quelt_ao(bpy.types.Panel):
    bl_label = "Quelt AO"
    bl_space_type = 'VIEW_3D'
    bl_region_type = 'UI'
    bl_category = "Quelt AO"

    def draw(self, context):
        layout = self.layout
        settings = context.scene.quelt_ao
        for name in ("rays", "radius", "intensity", "ground", "smooth", "attribute"):
            layout.prop(settings, name)
        layout.operator(OBJECT_OT_quelt_bake_vertex_ao.bl_idname)


def _menu(self, context):
    self.layout.operator(OBJECT_OT_quelt_bake_vertex_ao.bl_idname)


_classes = (QueltAoSettings, OBJECT_OT_quelt_bake_vertex_ao, VIEW3D_PT_quelt_ao)


def register():
    for cls in _classes:
        bpy.utils.register_class(cls)
    bpy.types.Scene.quelt_ao = bpy.props.PointerProperty(type=QueltAoSettings)
    bpy.types.VIEW3D_MT_object.append(_menu)


def unregister():
    bpy.types.VIEW3D_MT_object.remove(_menu)
    del bpy.types.Scene.quelt_ao
    for cls in reversed(_classes):
        bpy.utils.unregister_class(cls)
