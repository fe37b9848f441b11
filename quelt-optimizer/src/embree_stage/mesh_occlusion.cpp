/*
 * Wraps plain arrays as a single primitive and runs it through the same scene build and occlusion
 * query as a list of primitives. The input is checked first, since the later steps use the indices
 * to address vertices.
 */
#include "embree_stage/mesh_occlusion.hpp"

#include <cstring>
#include <string>

#include "embree_stage/occlusion_scene.hpp"
#include "embree_stage/primitive_vertices.hpp"

namespace quelt_optimizer {

Result<std::vector<uint8_t>> mesh_occlusion(const MeshArrays& mesh, const RaySettings& settings,
                                            ProgressReporter& progress) {
    if (mesh.index_count % 3 != 0) {
        return Error(std::to_string(mesh.index_count) + " indices do not make whole triangles");
    }
    for (size_t i = 0; i < mesh.index_count; ++i) {
        if (mesh.indices[i] >= mesh.vertex_count) {
            return Error("index " + std::to_string(mesh.indices[i]) + " is not below the vertex count " +
                         std::to_string(mesh.vertex_count));
        }
    }
    // With no vertices, any index has already failed the check above, so only a wholly empty mesh
    // gets here, before its pointers are read.
    if (mesh.vertex_count == 0) return std::vector<uint8_t>{};

    PrimVertices prim;
    prim.positions.resize(mesh.vertex_count);
    // Copied as raw bytes, which relies on Vec3 being three packed floats.
    std::memcpy(prim.positions.data(), mesh.positions, mesh.vertex_count * sizeof(ao::Vec3));
    prim.indices.assign(mesh.indices, mesh.indices + mesh.index_count);
    if (mesh.normals != nullptr) {
        prim.normals.resize(mesh.vertex_count);
        std::memcpy(prim.normals.data(), mesh.normals, mesh.vertex_count * sizeof(ao::Vec3));
    } else {
        prim.normals = normals_from_triangles(prim.positions, prim.indices);
    }
    std::vector<PrimVertices> primitives;
    primitives.push_back(std::move(prim));
    auto scene = OcclusionScene::build(std::move(primitives), progress);
    if (!scene) return scene.take_error();
    auto occlusion = (*scene)->occlusion(settings, progress);
    if (!occlusion) return occlusion.take_error();
    if (occlusion->empty()) return std::vector<uint8_t>{};
    // One primitive went in, so its bytes are the front entry; they are moved out, not copied.
    return std::move(occlusion->front().occlusion);
}

}  // namespace quelt_optimizer
