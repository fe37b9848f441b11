/*
 * Turns paths into text the page can hold and names the numbered files that commands write.
 */
#include "app/commands/app_state.hpp"

#include "glb/glb.hpp"

namespace quelt_app {

std::string path_text(const std::filesystem::path& path) {
    // The JSON writer's replacement handler does the UTF-8 repair for us.
    const std::string dumped =
        quelt_optimizer::Json(path.string()).dump(-1, ' ', false, quelt_optimizer::Json::error_handler_t::replace);
    // Parsing undoes the quotes and escapes of the dump, so a valid name comes back unchanged.
    return quelt_optimizer::Json::parse(dumped).get<std::string>();
}

JobOutput next_output(AppState& state, const char* prefix) {
    const std::filesystem::path path = state.temp_dir / (prefix + std::to_string(state.file_counter.next()) + ".glb");
    return JobOutput{path.string(), state.temp_dir.string(), quelt_optimizer::FileMode::Private};
}

}  // namespace quelt_app
