/*
 * Collects the arguments after the program's name in order, dropping empty ones and the first
 * "--", wherever it stands: "a -- b --" gives a, b, --.
 */
#include "app/shell/window_arguments.hpp"

namespace quelt_shell {

std::vector<std::string> model_arguments(int argc, const char* const* argv) {
    std::vector<std::string> paths;
    bool separator_seen = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--" && !separator_seen) {
            separator_seen = true;
            continue;
        }
        if (!argument.empty()) paths.push_back(argument);
    }
    return paths;
}

}  // namespace quelt_shell
