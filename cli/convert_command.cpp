#include <iostream>
#include <memory>
#include <string>

#include "app/commands/processing_jobs.hpp"
#include "cli/arguments.hpp"
#include "cli/commands.hpp"

namespace quelt_cli {

CommandRunner add_convert_command(CLI::App& app) {
    struct Options {
        std::string input, output;
        quelt_optimizer::ImportOptions import;
    };
    auto o = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand("convert", "Convert a GLB, OBJ, STL or 3MF model to GLB");
    cmd->add_option("INPUT", o->input, "Model file (.glb, .obj, .stl, .3mf)")->required();
    cmd->add_option("OUTPUT", o->output, "GLB file to write")->required();
    add_import_options(*cmd, o->import);
    return [cmd, o]() -> int {
        if (!cmd->parsed()) return -1;
        if (auto refusal = same_file_refusal(o->input, o->output)) return usage_error(*refusal);
        auto result = quelt_app::convert_job(o->input, {o->output, ""}, o->import);
        if (!result) {
            print_error(result.error());
            return kExitFailed;
        }
        std::cout << o->output << "\n";
        return kExitOk;
    };
}

}  // namespace quelt_cli
