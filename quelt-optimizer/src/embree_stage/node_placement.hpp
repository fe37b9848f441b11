// Where a document's nodes put its meshes.
//
// A file exported from a 3D suite holds one node per object, each with a
// mesh in its own coordinates and a transform; baking the meshes as stored
// would bake every part at the origin, inside the others. The placement
// walks the document's scene (its `scene`, else the first of `scenes`, else
// every root node) and composes each node's `matrix`, or its translation,
// rotation and scale, with its parents'. A node with a `skin` is taken in
// its bind pose: there a joint's world transform times its inverse bind
// matrix is the identity, so the stored positions are already in place.
//
// Bad hierarchies cannot hang or crash it: an index out of range is
// skipped, and a node reached twice (a cycle, or two parents) is placed
// once, where it was first reached.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "embree_stage/primitive_vertices.hpp"
#include "glb/glb.hpp"

namespace quelt_optimizer {

// Column-major, as glTF stores it.
using Matrix4 = std::array<float, 16>;

struct MeshInstance {
    size_t mesh = 0;
    Matrix4 world{};
};

// Every node of the scene that names a mesh, with its world transform, in
// the order the walk reaches them (depth first, children in their order).
std::vector<MeshInstance> mesh_instances(const Json& document);

// The primitives as the scene places them: one copy per instance of its
// mesh, positions transformed, normals by the inverse-transpose and
// normalised (left as they were where the transform is singular); a
// primitive whose mesh no node uses stays in its own coordinates. Copies
// keep their mesh and primitive index, so several entries may name one
// primitive; the order is that of `primitives`, and an entry's instances
// follow it in walk order.
std::vector<PrimVertices> place_primitives(const Json& document, const std::vector<PrimVertices>& primitives);

}  // namespace quelt_optimizer
