#include <iostream>
#include <memory>
#include <string>

#include "app/commands/processing_jobs.hpp"
#include "cli/commands.hpp"

namespace quelt_cli {

CommandRunner add_convert_command(CLI::App& app) {
    auto input = std::make_shared<std::string>();
    auto output = std::make_shared<std::string>();
    CLI::App* cmd = app.add_subcommand("convert", "Convert a GLB, OBJ, STL or 3MF model to GLB");
    cmd->add_option("INPUT", *input, "Model file (.glb, .obj, .stl, .3mf)")->required();
    cmd->add_option("OUTPUT", *output, "GLB file to write")->required();
    return [cmd, input, output]() -> int {
        if (!cmd->parsed()) return -1;
        auto result = quelt_app::convert_job(*input, {*output, ""});
        if (!result) {
            std::cerr << result.error().message() << "\n";
            return kExitFailed;
        }
        std::cout << *output << "\n";
        return kExitOk;
    };
}

}  // namespace quelt_cli
