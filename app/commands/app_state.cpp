#include "app/commands/app_state.hpp"

#include <system_error>

#include "glb/glb.hpp"

namespace quelt_app {

std::filesystem::path default_temp_dir() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    return base / "quelt-ao-baker";
}

std::string path_text(const std::filesystem::path& path) {
    // The JSON writer's replacement handler does the UTF-8 repair for us.
    const std::string dumped =
        quelt_optimizer::Json(path.string()).dump(-1, ' ', false, quelt_optimizer::Json::error_handler_t::replace);
    return quelt_optimizer::Json::parse(dumped).get<std::string>();
}

}  // namespace quelt_app
