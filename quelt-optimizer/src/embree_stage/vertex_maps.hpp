// Vertex maps for game pipelines: AO, thickness and curvature, each a byte
// per vertex, written where the user asks: multiplied into COLOR_0's RGB
// (the bake's own way, and the default), into one channel of COLOR_0, into
// an attribute of its own, or several maps packed into COLOR_0's channels
// as texture masks are packed into R, G, B and A.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "embree_stage/bake_settings.hpp"
#include "embree_stage/curvature_map.hpp"
#include "embree_stage/occlusion_scene.hpp"
#include "embree_stage/primitive_occlusion.hpp"
#include "error/error.hpp"
#include "glb/glb.hpp"
#include "progress/progress_reporter.hpp"

namespace quelt_optimizer {

enum class VertexMap { Ao, Thickness, Curvature };
// "ao", "thickness" or "curvature", as every front end spells them.
std::optional<VertexMap> vertex_map_named(std::string_view name);
std::string_view vertex_map_name(VertexMap map);

// Colour multiplies the value into COLOR_0's RGB; a channel writes it into
// that channel alone; Attribute writes an attribute of its own ("_OCCLUSION",
// "_THICKNESS", "_CURVATURE": application-specific names start with an
// underscore) and leaves COLOR_0 as it was.
enum class MapTarget { Colour, Red, Green, Blue, Alpha, Attribute };
// "color", "red", "green", "blue", "alpha" or "attribute".
std::optional<MapTarget> map_target_named(std::string_view name);

// COLOR_0's channels R, G, B, A, each with the map it receives, if any.
using ChannelMaps = std::array<std::optional<VertexMap>, 4>;

// "r=ao,g=thickness,b=curvature": any subset of the channels r, g, b, a, each
// once. Fails with a message that names the part it could not take.
Result<ChannelMaps> parse_pack(std::string_view text);

struct MapLayout {
    // The one map a bake makes and where it goes, unless `pack` names any.
    VertexMap map = VertexMap::Ao;
    MapTarget target = MapTarget::Colour;
    // Several maps, each into its channel of COLOR_0; channels not named
    // keep their values (white where the primitive had no colours).
    ChannelMaps pack{};
    // The curvature's radius as a fraction of the scene's diagonal.
    float curvature_radius = kCurvatureRadius;
    // Bits per channel of what is written: 8 (normalized bytes) or 16
    // (normalized unsigned shorts, from values found at 16-bit precision).
    int precision = 8;

    bool packed() const;
    // AO multiplied into COLOR_0 in bytes: what a bake without maps writes.
    bool is_default() const;
    bool uses(VertexMap map) const;
};

// Per map, every primitive's values in the scene's order; empty for a map
// the layout does not use.
struct BakedMaps {
    std::vector<PrimitiveOcclusion> ao, thickness, curvature;
    const std::vector<PrimitiveOcclusion>& of(VertexMap map) const;
};

// Makes the maps `layout` uses from one scene (the rays' scene is built
// once for all). Fails with "Cancelled" when the reporter says so.
Result<BakedMaps> bake_maps(const OcclusionScene& scene, const RaySettings& rays, const MapLayout& layout,
                            ProgressReporter& progress);

// Writes the maps as `layout` places them. AO goes in as its brightness
// factor (intensity and minimum applied, as colours get it); thickness and
// curvature as they are. The default layout writes what
// `write_occlusion_colours` writes. At 16-bit precision the maps must hold
// their 16-bit values (`bake_maps` at that precision), and a primitive's own
// colours are widened (a byte b becomes 257 b).
Result<void> write_maps(GlbData& glb, const BakedMaps& maps, const MapLayout& layout, const ColourSettings& colour);

// The colours a layout gives every primitive, in bytes, for previews: what
// COLOR_0 becomes (at 8 bits, whatever the layout's precision) or, for a
// map in an attribute of its own, that map as grey.
Result<std::vector<std::vector<Rgba>>> preview_colours(const BakedMaps& maps, const MapLayout& layout,
                                                       const ColourSettings& colour);

// Whether the maps found for a document fit this one (`occlusion_fits` for
// every map made): a file may change between a bake and a write.
bool maps_fit(const GlbData& glb, const BakedMaps& maps);

// `bake_maps` and `write_maps` on a document, as `run_vertex_ao` does for AO;
// `maps_out`, when given, receives the maps.
Result<void> run_vertex_maps(GlbData& glb, const RaySettings& rays, const ColourSettings& colour,
                             const MapLayout& layout, ProgressReporter& progress, BakedMaps* maps_out = nullptr);

}  // namespace quelt_optimizer
