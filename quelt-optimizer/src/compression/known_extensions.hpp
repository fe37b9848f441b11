// Which glTF extensions a document may require of the back end.
//
// A required extension can change how mesh data is stored, so reading a
// document that requires one we do not know would read its bytes as plain
// data and bake or write a wrong model without a word. Only extensions that
// change nothing the stages read (textures, materials, lights) are passed
// through untouched; the mesh compression extensions are decoded; every
// other required extension fails the read with its name.
#pragma once

#include <string_view>

#include "error/error.hpp"
#include "glb/glb.hpp"

namespace quelt_optimizer {

inline constexpr std::string_view kDracoExtension = "KHR_draco_mesh_compression";
inline constexpr std::string_view kMeshoptExtension = "EXT_meshopt_compression";
inline constexpr std::string_view kQuantizationExtension = "KHR_mesh_quantization";

// Extensions whose data the stages never read, kept as they are.
bool passes_through(std::string_view extension);

// Fails, naming the first offending entry, when `extensionsRequired` lists an
// extension that neither passes through nor is one of the three above. A
// document without the list, or with one that is not an array of strings,
// passes (a non-string entry is no extension anyone can name).
Result<void> check_required_extensions(const Json& document);

// Whether every extension `extensionsUsed` names is one of the above: an
// extension this program does not know may name buffer views in its own
// members, so views may only be dropped or renumbered without one.
bool uses_only_known_extensions(const Json& document);

// Whether `extensionsUsed` or `extensionsRequired` names `extension`.
bool names_extension(const Json& document, std::string_view extension);

// Removes `extension` from both lists, and a list left empty with it.
void forget_extension(Json& document, std::string_view extension);

// Adds `extension` to `extensionsUsed`, and to `extensionsRequired` when
// `required`, unless the list names it already.
void name_extension(Json& document, std::string_view extension, bool required);

}  // namespace quelt_optimizer
