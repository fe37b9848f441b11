#include "embree_stage/vertex_maps.hpp"

#include "accessors/append_accessor.hpp"
#include "embree_stage/ao_math.hpp"
#include "embree_stage/occlusion_colours.hpp"
#include "glb/component_type.hpp"
#include "glb/json_members.hpp"

namespace quelt_optimizer {
namespace {

constexpr std::array<VertexMap, 3> kMaps = {VertexMap::Ao, VertexMap::Thickness, VertexMap::Curvature};

// The byte a map puts into a channel or an attribute.
uint8_t written_value(VertexMap map, uint8_t value, const ColourSettings& colour) {
    if (map != VertexMap::Ao) return value;
    return ao::scale_byte(ao::brightness_factor(value, colour.intensity, colour.minimum), 255);
}

const char* attribute_name(VertexMap map) {
    switch (map) {
        case VertexMap::Ao: return "_OCCLUSION";
        case VertexMap::Thickness: return "_THICKNESS";
        case VertexMap::Curvature: return "_CURVATURE";
    }
    return "_OCCLUSION";
}

Json& attributes_of(GlbData& glb, const PrimitiveOcclusion& prim) {
    return glb.json["meshes"][prim.mesh_index]["primitives"][prim.primitive_index]["attributes"];
}

Result<void> write_colour_0(GlbData& glb, const PrimitiveOcclusion& prim, const std::vector<Rgba>& colours) {
    const uint64_t n = colours.size();
    auto accessor = append_accessor(glb, colours.data(), 4 * n,
                                    {{"componentType", kUnsignedByte}, {"count", n}, {"type", "VEC4"}, {"normalized", true}});
    if (!accessor) return accessor.take_error();
    attributes_of(glb, prim)["COLOR_0"] = *accessor;
    return {};
}

Result<void> write_attribute(GlbData& glb, const PrimitiveOcclusion& prim, VertexMap map,
                             const ColourSettings& colour) {
    // A vertex attribute's elements start at multiples of 4 bytes: one
    // byte each, 4 apart.
    const uint64_t n = prim.occlusion.size();
    std::vector<uint8_t> values(4 * n, 0);
    for (size_t v = 0; v < n; ++v) values[4 * v] = written_value(map, prim.occlusion[v], colour);
    auto accessor = append_accessor(glb, values.data(), values.size(),
                                    {{"componentType", kUnsignedByte}, {"count", n}, {"type", "SCALAR"}, {"normalized", true}},
                                    4);
    if (!accessor) return accessor.take_error();
    attributes_of(glb, prim)[attribute_name(map)] = *accessor;
    return {};
}

// Every primitive's COLOR_0 with `channels` filled from the maps; the other
// channels keep the primitive's colours, or white.
Result<void> write_channels(GlbData& glb, const BakedMaps& maps, const ChannelMaps& channels,
                            const ColourSettings& colour) {
    const std::vector<PrimitiveOcclusion>* any = nullptr;
    for (const auto& map : channels) {
        if (map) any = &maps.of(*map);
    }
    if (any == nullptr) return {};
    for (size_t index = 0; index < any->size(); ++index) {
        const PrimitiveOcclusion& prim = (*any)[index];
        const size_t n = prim.occlusion.size();
        std::vector<Rgba> colours = prim.base_colours ? *prim.base_colours : std::vector<Rgba>(n, Rgba{255, 255, 255, 255});
        for (size_t c = 0; c < 4; ++c) {
            if (!channels[c]) continue;
            const std::vector<uint8_t>& values = maps.of(*channels[c])[index].occlusion;
            for (size_t v = 0; v < n; ++v) colours[v][c] = written_value(*channels[c], values[v], colour);
        }
        if (auto written = write_colour_0(glb, prim, colours); !written) return written.take_error();
    }
    return {};
}

}  // namespace

std::optional<VertexMap> vertex_map_named(std::string_view name) {
    for (VertexMap map : kMaps) {
        if (vertex_map_name(map) == name) return map;
    }
    return std::nullopt;
}

std::string_view vertex_map_name(VertexMap map) {
    switch (map) {
        case VertexMap::Ao: return "ao";
        case VertexMap::Thickness: return "thickness";
        case VertexMap::Curvature: return "curvature";
    }
    return "ao";
}

std::optional<MapTarget> map_target_named(std::string_view name) {
    if (name == "color") return MapTarget::Colour;
    if (name == "red") return MapTarget::Red;
    if (name == "green") return MapTarget::Green;
    if (name == "blue") return MapTarget::Blue;
    if (name == "alpha") return MapTarget::Alpha;
    if (name == "attribute") return MapTarget::Attribute;
    return std::nullopt;
}

Result<ChannelMaps> parse_pack(std::string_view text) {
    ChannelMaps channels{};
    constexpr std::string_view kChannels = "rgba";
    if (text.empty()) return Error("expected CHANNEL=MAP[,...], got nothing");
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view part = text.substr(start, comma - start);
        const size_t equals = part.find('=');
        const size_t channel = equals == 1 ? kChannels.find(part[0]) : std::string_view::npos;
        if (channel == std::string_view::npos) {
            return Error("expected r, g, b or a before '=' in \"" + std::string(part) + "\"");
        }
        const auto map = vertex_map_named(part.substr(equals + 1));
        if (!map) {
            return Error("expected ao, thickness or curvature after '=' in \"" + std::string(part) + "\"");
        }
        if (channels[channel]) return Error("channel " + std::string(1, part[0]) + " is given twice");
        channels[channel] = *map;
        start = comma + 1;
    }
    return channels;
}

bool MapLayout::packed() const {
    for (const auto& map : pack) {
        if (map) return true;
    }
    return false;
}

bool MapLayout::is_default() const { return !packed() && map == VertexMap::Ao && target == MapTarget::Colour; }

bool MapLayout::uses(VertexMap wanted) const {
    if (!packed()) return map == wanted;
    for (const auto& m : pack) {
        if (m == wanted) return true;
    }
    return false;
}

const std::vector<PrimitiveOcclusion>& BakedMaps::of(VertexMap map) const {
    switch (map) {
        case VertexMap::Ao: return ao;
        case VertexMap::Thickness: return thickness;
        case VertexMap::Curvature: return curvature;
    }
    return ao;
}

Result<BakedMaps> bake_maps(const OcclusionScene& scene, const RaySettings& rays, const MapLayout& layout,
                            ProgressReporter& progress) {
    BakedMaps maps;
    if (layout.uses(VertexMap::Ao)) {
        auto values = scene.occlusion(rays, progress);
        if (!values) return values.take_error();
        maps.ao = std::move(*values);
    }
    if (layout.uses(VertexMap::Thickness)) {
        auto values = scene.thickness(rays, progress);
        if (!values) return values.take_error();
        maps.thickness = std::move(*values);
    }
    if (layout.uses(VertexMap::Curvature)) {
        auto values = scene.curvature(layout.curvature_radius, progress);
        if (!values) return values.take_error();
        maps.curvature = std::move(*values);
    }
    return maps;
}

Result<void> write_maps(GlbData& glb, const BakedMaps& maps, const MapLayout& layout, const ColourSettings& colour) {
    if (layout.packed()) {
        if (auto written = write_channels(glb, maps, layout.pack, colour); !written) return written.take_error();
    } else {
        const std::vector<PrimitiveOcclusion>& values = maps.of(layout.map);
        if (values.empty()) return {};
        switch (layout.target) {
            case MapTarget::Colour:
                if (layout.map == VertexMap::Ao) return write_occlusion_colours(glb, values, colour);
                // Another map multiplies as it is: its value is the factor.
                for (const PrimitiveOcclusion& prim : values) {
                    std::vector<Rgba> colours(prim.occlusion.size());
                    for (size_t v = 0; v < colours.size(); ++v) {
                        const float f = static_cast<float>(prim.occlusion[v]) / 255.0f;
                        const Rgba base = prim.base_colours ? (*prim.base_colours)[v] : Rgba{255, 255, 255, 255};
                        colours[v] = {ao::scale_byte(f, base[0]), ao::scale_byte(f, base[1]), ao::scale_byte(f, base[2]),
                                      base[3]};
                    }
                    if (auto written = write_colour_0(glb, prim, colours); !written) return written.take_error();
                }
                break;
            case MapTarget::Attribute:
                for (const PrimitiveOcclusion& prim : values) {
                    if (auto written = write_attribute(glb, prim, layout.map, colour); !written) {
                        return written.take_error();
                    }
                }
                break;
            default: {
                ChannelMaps channels{};
                channels[static_cast<size_t>(layout.target) - static_cast<size_t>(MapTarget::Red)] = layout.map;
                if (auto written = write_channels(glb, maps, channels, colour); !written) return written.take_error();
            }
        }
    }
    set_first_buffer_length(glb);
    return {};
}

Result<void> run_vertex_maps(GlbData& glb, const RaySettings& rays, const ColourSettings& colour,
                             const MapLayout& layout, ProgressReporter& progress) {
    auto scene = OcclusionScene::build(glb, progress, false, rays.place_nodes);
    if (!scene) return scene.take_error();
    auto maps = bake_maps(**scene, rays, layout, progress);
    if (!maps) return maps.take_error();
    progress.log("Writing...");
    if (auto written = write_maps(glb, *maps, layout, colour); !written) return written.take_error();
    progress.log("Done");
    return {};
}

}  // namespace quelt_optimizer
