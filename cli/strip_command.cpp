/*
 * Registers the strip subcommand, which exports one GLB to another without textures. It has no
 * batch path and no progress display: the runner refuses matching paths, makes a single export
 * call and prints the output path.
 */
#include <iostream>
#include <memory>
#include <string>

#include "app/commands/export_commands.hpp"
#include "cli/arguments.hpp"
#include "cli/commands.hpp"

namespace quelt_cli {

CommandRunner add_strip_command(CLI::App& app) {
    // Shared with the runner because CLI11 writes through these references during the parse, after
    // this function has returned.
    auto input = std::make_shared<std::string>();
    auto output = std::make_shared<std::string>();
    auto compression = std::make_shared<quelt_optimizer::CompressionSettings>();
    CLI::App* cmd = app.add_subcommand("strip", "Save a GLB without its textures and image data");
    cmd->add_option("INPUT", *input, "GLB file to read")->required();
    cmd->add_option("OUTPUT", *output, "GLB file to write")->required();
    add_compress_options(*cmd, *compression);
    return [cmd, input, output, compression]() -> int {
        if (!cmd->parsed()) return -1;
        if (auto refusal = same_file_refusal(*input, *output)) return usage_error(*refusal);
        auto result = quelt_app::export_glb(*input, *output, true, *compression);
        if (!result) {
            print_error(result.error());
            return kExitFailed;
        }
        std::cout << *output << "\n";
        return kExitOk;
    };
}

}  // namespace quelt_cli
