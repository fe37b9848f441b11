// Moving files between the page, the temporary folder and the user's disk:
// export (copy, or save with every texture removed), and the two temporary
// writers for page-built GLB files and drag icons.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/commands/app_state.hpp"
#include "compression/compressed_meshes.hpp"
#include "error/error.hpp"
#include "glb/glb.hpp"

namespace quelt_app {

// Removes material textures, images, textures and samplers, and compacts the
// binary chunk so that embedded image data is gone. Views that an accessor
// (or a sparse accessor) still uses are kept even when an image names them.
void strip_textures(quelt_optimizer::GlbData& glb);

// "Failed to export: "; when the model is rewritten (stripped, or
// compressed as `compression` asks) also "Failed to read baked model: " and
// "Failed to compress: ", and a stripped one fails its write with "Failed
// to write stripped model: ". A compressed input is written decoded unless
// `compression` asks otherwise.
quelt_optimizer::Result<void> export_glb(const std::string& temp_path, const std::string& output_path,
                                         bool strip_textures,
                                         const quelt_optimizer::CompressionSettings& compression = {});

// Writes `data` as temp_dir/"converted_{n}.glb" and answers the path.
quelt_optimizer::Result<std::string> write_temp_glb(AppState& state, const std::vector<uint8_t>& data);

// Writes `data` as temp_dir/"drag_icon.png" (replacing any earlier icon).
quelt_optimizer::Result<std::string> write_temp_icon(const AppState& state, const std::vector<uint8_t>& data);

}  // namespace quelt_app
