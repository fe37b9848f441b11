#include <iostream>
#include <memory>
#include <string>

#include "app/commands/processing_jobs.hpp"
#include "app/commands/progress_event.hpp"
#include "cli/commands.hpp"
#include "cli/interrupt.hpp"
#include "cli/terminal_progress.hpp"

namespace quelt_cli {

CommandRunner add_simplify_command(CLI::App& app) {
    struct Options {
        std::string input, output;
        quelt_app::SimplifyParams params;
    };
    auto o = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand("simplify", "Reduce the triangle count of every mesh and write GLB");
    cmd->add_option("INPUT", o->input, "Model file (.glb, .obj, .stl, .3mf)")->required();
    cmd->add_option("OUTPUT", o->output, "GLB file to write")->required();
    cmd->add_option("--ratio", o->params.ratio, "Fraction of each primitive's triangles to keep")->capture_default_str();
    cmd->add_option("--algorithm", o->params.algorithm, "quadric or meshopt")
        ->check(CLI::IsMember({"quadric", "meshopt"}))
        ->capture_default_str();
    return [cmd, o]() -> int {
        if (!cmd->parsed()) return -1;
        // Log lines go to standard error as they come; Ctrl-C stops after the
        // current primitive and the partial result is still written.
        TerminalProgress terminal(ProgressMode::Bar);
        InterruptGuard interrupt;
        quelt_app::UiProgress progress(terminal, interrupt.flag());
        auto result = quelt_app::simplify_job(o->input, {o->output, ""}, o->params, progress);
        if (!result) {
            std::cerr << result.error().message() << "\n";
            return kExitFailed;
        }
        std::cout << result->original_triangles << " -> " << result->simplified_triangles << " triangles\n";
        return kExitOk;
    };
}

}  // namespace quelt_cli
