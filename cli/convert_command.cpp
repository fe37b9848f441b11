#include <iostream>
#include <memory>
#include <string>

#include "cli/commands.hpp"
#include "glb/glb.hpp"

namespace quelt_cli {

CommandRunner add_convert_command(CLI::App& app) {
    auto input = std::make_shared<std::string>();
    auto output = std::make_shared<std::string>();
    CLI::App* cmd = app.add_subcommand("convert", "Convert a GLB, OBJ, STL or 3MF model to GLB");
    cmd->add_option("INPUT", *input, "Model file (.glb, .obj, .stl, .3mf)")->required();
    cmd->add_option("OUTPUT", *output, "GLB file to write")->required();
    return [cmd, input, output]() -> int {
        if (!cmd->parsed()) return -1;
        auto glb = quelt_optimizer::read_glb(*input);
        if (!glb) {
            std::cerr << "Failed to read: " << glb.error().message() << "\n";
            return kExitFailed;
        }
        auto written = quelt_optimizer::write_glb(*glb, *output);
        if (!written) {
            std::cerr << "Failed to write GLB: " << written.error().message() << "\n";
            return kExitFailed;
        }
        std::cout << *output << "\n";
        return kExitOk;
    };
}

}  // namespace quelt_cli
