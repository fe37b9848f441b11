/*
 * Turns baked per-vertex AO, thickness and curvature into glTF vertex data, placed as a MapLayout
 * says. Control runs from building a scene, through baking only the maps the layout uses, to
 * appending accessors to the document. The default layout goes to the separate occlusion colour
 * writer; other layouts pass through templates on T, a byte or a 16-bit value, which also selects
 * the list of values that is read. Colour layouts are computed in full before the first one is
 * written, and previews share that computation. Baking must come before writing, at the same
 * precision.
 */
#include "embree_stage/vertex_maps.hpp"

#include <limits>
#include <type_traits>

#include "accessors/append_accessor.hpp"
#include "embree_stage/ao_math.hpp"
#include "embree_stage/occlusion_colours.hpp"
#include "glb/component_type.hpp"
#include "glb/json_members.hpp"

namespace quelt_optimizer {
namespace {

// Both the name lookup and the fit check walk this list, so a map left out of it could be neither
// parsed nor checked.
constexpr std::array<VertexMap, 3> kMaps = {VertexMap::Ao, VertexMap::Thickness, VertexMap::Curvature};

// The value a map puts into a channel or an attribute, in steps of T.
template <class T>
T written_value(VertexMap map, T value, const ColourSettings& colour) {
    // Thickness and curvature go out exactly as baked. Intensity and minimum touch AO alone, whose
    // factor is then stretched to T's full range.
    if (map != VertexMap::Ao) return value;
    return ao::scale_as<T>(ao::brightness_factor_as<T>(value, colour.intensity, colour.minimum),
                           std::numeric_limits<T>::max());
}

// Ties the type to the stored list: bytes come from `occlusion`, 16-bit values from `fine`. Asking
// for uint16_t on maps baked at 8 bits finds no values, which the size checks in the colour
// builders report as an error.
template <class T>
const std::vector<T>& values_of(const PrimitiveOcclusion& prim) {
    if constexpr (std::is_same_v<T, uint8_t>) {
        return prim.occlusion;
    } else {
        return prim.fine;
    }
}

template <class T>
constexpr uint64_t kComponentType = std::is_same_v<T, uint8_t> ? kUnsignedByte : kUnsignedShort;

// A primitive's own colours in steps of T, or white.
template <class T>
std::vector<std::array<T, 4>> base_colours(const PrimitiveOcclusion& prim) {
    // 1 for bytes and 257 for 16 bits (65535 / 255). A byte of 200 becomes 51400 and 255 becomes
    // exactly 65535, so white stays white.
    constexpr T widen = std::numeric_limits<T>::max() / 255;
    // The length comes from the byte list even when T is 16 bits wide, so `occlusion` needs an
    // entry per vertex at either precision. Any base colours must have at least as many entries,
    // since the loop below indexes them by the same v.
    std::vector<std::array<T, 4>> colours(prim.occlusion.size(), std::array<T, 4>{
        std::numeric_limits<T>::max(), std::numeric_limits<T>::max(), std::numeric_limits<T>::max(),
        std::numeric_limits<T>::max()});
    if (!prim.base_colours) return colours;
    for (size_t v = 0; v < colours.size(); ++v) {
        for (size_t k = 0; k < 4; ++k) colours[v][k] = static_cast<T>((*prim.base_colours)[v][k] * widen);
    }
    return colours;
}

const char* attribute_name(VertexMap map) {
    switch (map) {
        case VertexMap::Ao: return "_OCCLUSION";
        case VertexMap::Thickness: return "_THICKNESS";
        case VertexMap::Curvature: return "_CURVATURE";
    }
    return "_OCCLUSION";
}

// Returns a reference into the document, so an assignment through it changes the primitive itself.
// The indices stored in the primitive must belong to this document.
Json& attributes_of(GlbData& glb, const PrimitiveOcclusion& prim) {
    return glb.json["meshes"][prim.mesh_index]["primitives"][prim.primitive_index]["attributes"];
}

template <class T>
Result<void> write_colour_0(GlbData& glb, const PrimitiveOcclusion& prim, const std::vector<std::array<T, 4>>& colours) {
    // The accessor is appended first and the attribute set only after it succeeded, so a primitive
    // never points at an accessor that was not made. An existing COLOR_0 entry is redirected to
    // the new one.
    const uint64_t n = colours.size();
    auto accessor = append_accessor(glb, colours.data(), 4 * sizeof(T) * n,
                                    {{"componentType", kComponentType<T>}, {"count", n}, {"type", "VEC4"}, {"normalized", true}});
    if (!accessor) return accessor.take_error();
    attributes_of(glb, prim)["COLOR_0"] = *accessor;
    return {};
}

template <class T>
Result<void> write_attribute(GlbData& glb, const PrimitiveOcclusion& prim, VertexMap map,
                             const ColourSettings& colour) {
    // A vertex attribute's elements start at multiples of 4 bytes: one
    // value each, 4 bytes apart.
    const std::vector<T>& source = values_of<T>(prim);
    const uint64_t n = source.size();
    // 4 for bytes and 2 for 16-bit values. Three byte values therefore take 12 bytes, with the
    // values at offsets 0, 4 and 8 and zeros between them.
    constexpr size_t kPerVertex = 4 / sizeof(T);
    std::vector<T> values(kPerVertex * n, 0);
    for (size_t v = 0; v < n; ++v) values[kPerVertex * v] = written_value<T>(map, source[v], colour);
    // The count is n, the number of vertices, not the padded length of `values`. The final 4 is
    // the stride that lets a reader step over the padding.
    auto accessor = append_accessor(glb, values.data(), values.size() * sizeof(T),
                                    {{"componentType", kComponentType<T>}, {"count", n}, {"type", "SCALAR"}, {"normalized", true}},
                                    4);
    if (!accessor) return accessor.take_error();
    attributes_of(glb, prim)[attribute_name(map)] = *accessor;
    return {};
}

template <class T>
using Colours = std::vector<std::array<T, 4>>;

// One primitive's COLOR_0 with `channels` filled from the maps (`index` in
// each map's list); the other channels keep the primitive's colours, or white.
template <class T>
Result<Colours<T>> channel_colours(const BakedMaps& maps, const ChannelMaps& channels, size_t index,
                                   const PrimitiveOcclusion& prim, const ColourSettings& colour) {
    Colours<T> colours = base_colours<T>(prim);
    for (size_t c = 0; c < 4; ++c) {
        if (!channels[c]) continue;
        const std::vector<T>& values = values_of<T>(maps.of(*channels[c])[index]);
        // The maps come from separate bakes, so each list is checked against the primitive before
        // it is indexed by vertex.
        if (values.size() != colours.size()) return Error("a map's values do not fit its primitive");
        for (size_t v = 0; v < colours.size(); ++v) colours[v][c] = written_value<T>(*channels[c], values[v], colour);
    }
    return colours;
}

// One map multiplied into a primitive's RGB: AO as its brightness factor,
// another map as its own value.
template <class T>
Result<Colours<T>> multiplied_colours(const PrimitiveOcclusion& prim, VertexMap map, const ColourSettings& colour) {
    const std::vector<T>& values = values_of<T>(prim);
    Colours<T> colours = base_colours<T>(prim);
    if (values.size() != colours.size()) return Error("a map's values do not fit its primitive");
    for (size_t v = 0; v < colours.size(); ++v) {
        // Either way f is a factor to multiply by. A thickness byte of 51 gives 0.2, which takes a
        // red of 200 to about 40.
        const float f = map == VertexMap::Ao ? ao::brightness_factor_as<T>(values[v], colour.intensity, colour.minimum)
                                             : static_cast<float>(values[v]) / ao::kFullScale<T>;
        // Stops at k = 2, so alpha keeps the primitive's own value.
        for (size_t k = 0; k < 3; ++k) colours[v][k] = ao::scale_as<T>(f, colours[v][k]);
    }
    return colours;
}

// The channels a single map goes to, for a layout that names one.
ChannelMaps single_channel(const MapLayout& layout) {
    ChannelMaps channels{};
    // Counts from Red, so Red to Alpha give 0 to 3, which relies on those four being consecutive
    // in MapTarget. Colour and Attribute would fall outside the array; callers must have handled
    // them before coming here.
    channels[static_cast<size_t>(layout.target) - static_cast<size_t>(MapTarget::Red)] = layout.map;
    return channels;
}

// The primitives of the layout's first map: every map's list has the same.
const std::vector<PrimitiveOcclusion>& primitives_of(const BakedMaps& maps, const MapLayout& layout) {
    // The result supplies mesh and primitive indices, base colours and the vertex count, so any
    // map the layout uses would serve. A map that was not baked has an empty list and would not.
    if (!layout.packed()) return maps.of(layout.map);
    for (const auto& map : layout.pack) {
        if (map) return maps.of(*map);
    }
    return maps.ao;
}

// Every primitive's COLOR_0 as the layout makes it (not for Attribute).
template <class T>
Result<std::vector<Colours<T>>> layout_colours(const BakedMaps& maps, const MapLayout& layout,
                                               const ColourSettings& colour) {
    const std::vector<PrimitiveOcclusion>& prims = primitives_of(maps, layout);
    std::vector<Colours<T>> all;
    all.reserve(prims.size());
    for (size_t index = 0; index < prims.size(); ++index) {
        // A pack wins over `target`. A single channel is treated as a pack with one entry, so both
        // share the same filling and size check.
        Result<Colours<T>> colours =
            layout.packed()                         ? channel_colours<T>(maps, layout.pack, index, prims[index], colour)
            : layout.target == MapTarget::Colour    ? multiplied_colours<T>(prims[index], layout.map, colour)
                                                    : channel_colours<T>(maps, single_channel(layout), index, prims[index], colour);
        if (!colours) return colours.take_error();
        all.push_back(std::move(*colours));
    }
    return all;
}

template <class T>
Result<void> write_layout(GlbData& glb, const BakedMaps& maps, const MapLayout& layout, const ColourSettings& colour) {
    // Handled before any colours are made, because this target leaves COLOR_0 alone and has no
    // channel to index.
    if (!layout.packed() && layout.target == MapTarget::Attribute) {
        for (const PrimitiveOcclusion& prim : maps.of(layout.map)) {
            if (auto written = write_attribute<T>(glb, prim, layout.map, colour); !written) return written.take_error();
        }
        return {};
    }
    // Every primitive's colours exist before the first accessor is appended, so a map that does
    // not fit leaves the document unchanged.
    auto colours = layout_colours<T>(maps, layout, colour);
    if (!colours) return colours.take_error();
    const std::vector<PrimitiveOcclusion>& prims = primitives_of(maps, layout);
    for (size_t index = 0; index < prims.size(); ++index) {
        if (auto written = write_colour_0<T>(glb, prims[index], (*colours)[index]); !written) return written.take_error();
    }
    return {};
}

}  // namespace

std::optional<VertexMap> vertex_map_named(std::string_view name) {
    // Compares with the names vertex_map_name gives, so the spelling is kept in one place. The
    // match is exact, including case.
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
    // The `<=` is deliberate. In "r=ao," the comma leaves start at 5, equal to the size, so one
    // more turn sees an empty part and rejects it. Without a trailing comma, the last part sets
    // start to size + 1 and the loop ends.
    while (start <= text.size()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view part = text.substr(start, comma - start);
        const size_t equals = part.find('=');
        // Requiring '=' at position 1 makes the key exactly one letter and guarantees that part[0]
        // exists; "red=ao" and "=ao" both fail here. The position in "rgba" is directly the index
        // into ChannelMaps.
        const size_t channel = equals == 1 ? kChannels.find(part[0]) : std::string_view::npos;
        if (channel == std::string_view::npos) {
            return Error("expected r, g, b or a before '=' in \"" + std::string(part) + "\"");
        }
        const auto map = vertex_map_named(part.substr(equals + 1));
        if (!map) {
            return Error("expected ao, thickness or curvature after '=' in \"" + std::string(part) + "\"");
        }
        // Naming a channel again is an error even with the same map, so no entry silently replaces
        // an earlier one.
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

bool MapLayout::is_default() const {
    // The curvature radius is not compared, since AO alone does not use it. At 16 bits even AO
    // into colour is not the default and takes the general path.
    return !packed() && map == VertexMap::Ao && target == MapTarget::Colour && precision == 8;
}

bool MapLayout::uses(VertexMap wanted) const {
    if (!packed()) return map == wanted;
    for (const auto& m : pack) {
        // An empty channel never equals a map, so no separate test for a value is needed.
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
    // A copy, so that the layout's precision replaces the one in `rays` without changing the
    // caller's settings.
    RaySettings settings = rays;
    settings.precision = layout.precision;
    // Maps the layout does not use stay empty lists. The first failure ends the bake, and maps
    // already made are dropped with it.
    if (layout.uses(VertexMap::Ao)) {
        auto values = scene.occlusion(settings, progress);
        if (!values) return values.take_error();
        maps.ao = std::move(*values);
    }
    if (layout.uses(VertexMap::Thickness)) {
        auto values = scene.thickness(settings, progress);
        if (!values) return values.take_error();
        maps.thickness = std::move(*values);
    }
    if (layout.uses(VertexMap::Curvature)) {
        auto values = scene.curvature(layout.curvature_radius, progress, layout.precision);
        if (!values) return values.take_error();
        maps.curvature = std::move(*values);
    }
    return maps;
}

Result<void> write_maps(GlbData& glb, const BakedMaps& maps, const MapLayout& layout, const ColourSettings& colour) {
    // An unpacked layout whose map has no primitives succeeds without touching the document.
    if (!layout.packed() && maps.of(layout.map).empty()) return {};
    if (layout.is_default()) return write_occlusion_colours(glb, maps.ao, colour);
    auto written = layout.precision == 16 ? write_layout<uint16_t>(glb, maps, layout, colour)
                                          : write_layout<uint8_t>(glb, maps, layout, colour);
    if (!written) return written.take_error();
    // Done once, after all accessors have been appended, so the declared buffer length covers
    // their data.
    set_first_buffer_length(glb);
    return {};
}

Result<std::vector<std::vector<Rgba>>> preview_colours(const BakedMaps& maps, const MapLayout& layout,
                                                       const ColourSettings& colour) {
    // The same test as in write_maps, so a preview of the default layout comes from the default
    // colour code.
    if (layout.is_default()) {
        std::vector<std::vector<Rgba>> all;
        for (const PrimitiveOcclusion& prim : maps.ao) all.push_back(occlusion_colours(prim, colour));
        return all;
    }
    if (!layout.packed() && layout.target == MapTarget::Attribute) {
        std::vector<std::vector<Rgba>> all;
        for (const PrimitiveOcclusion& prim : maps.of(layout.map)) {
            std::vector<Rgba> grey(prim.occlusion.size());
            for (size_t v = 0; v < grey.size(); ++v) {
                // Grey shows the byte the attribute would hold at 8 bits, with AO already turned
                // into brightness.
                const uint8_t k = written_value<uint8_t>(layout.map, prim.occlusion[v], colour);
                grey[v] = {k, k, k, 255};
            }
            all.push_back(std::move(grey));
        }
        return all;
    }
    // Reads the byte lists whatever the layout's precision, so a 16-bit bake can be previewed only
    // because it carries bytes too.
    return layout_colours<uint8_t>(maps, layout, colour);
}

bool maps_fit(const GlbData& glb, const BakedMaps& maps) {
    for (VertexMap map : kMaps) {
        if (!occlusion_fits(glb, maps.of(map))) return false;
    }
    return true;
}

Result<void> run_vertex_maps(GlbData& glb, const RaySettings& rays, const ColourSettings& colour,
                             const MapLayout& layout, ProgressReporter& progress, BakedMaps* maps_out) {
    // The scene is built from the document before anything is appended to it.
    auto scene = OcclusionScene::build(glb, progress, false, rays.place_nodes);
    if (!scene) return scene.take_error();
    auto maps = bake_maps(**scene, rays, layout, progress);
    if (!maps) return maps.take_error();
    progress.log("Writing...");
    if (auto written = write_maps(glb, *maps, layout, colour); !written) return written.take_error();
    // Moved out only after the write succeeded, as the maps are no longer needed here. On failure
    // the caller's `maps_out` keeps what it had.
    if (maps_out != nullptr) *maps_out = std::move(*maps);
    progress.log("Done");
    return {};
}

}  // namespace quelt_optimizer
