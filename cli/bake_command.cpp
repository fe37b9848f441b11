#include <unistd.h>

#include <csignal>
#include <iostream>
#include <memory>
#include <string>

#include "app/commands/processing_jobs.hpp"
#include "app/commands/progress_event.hpp"
#include "cli/commands.hpp"
#include "cli/interrupt.hpp"
#include "cli/terminal_progress.hpp"

namespace quelt_cli {

CommandRunner add_bake_command(CLI::App& app) {
    struct Options {
        std::string input, output, progress = "auto";
        quelt_app::BakeParams params;
    };
    auto o = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand("bake", "Bake per-vertex ambient occlusion into COLOR_0 and write GLB");
    cmd->add_option("INPUT", o->input, "Model file (.glb, .obj, .stl, .3mf)")->required();
    cmd->add_option("OUTPUT", o->output, "GLB file to write")->required();
    cmd->add_option("--rays", o->params.rays, "Rays per vertex")->capture_default_str();
    cmd->add_option("--radius", o->params.radius, "Ray length as a fraction of the model's diagonal")->capture_default_str();
    cmd->add_option("--intensity", o->params.intensity, "How strongly occlusion darkens")->capture_default_str();
    cmd->add_option("--min", o->params.minimum, "Lowest brightness factor")->capture_default_str();
    cmd->add_option("--cavity", o->params.cavity, "Strength of the short-range detail pass (0 switches it off)")
        ->capture_default_str();
    cmd->add_flag("--smooth", o->params.smooth, "Apply 24 normal-aware smoothing passes");
    cmd->add_option("--progress", o->progress, "auto (a bar when standard error is a terminal), bar, json or none")
        ->check(CLI::IsMember({"auto", "bar", "json", "none"}))
        ->capture_default_str();
    return [cmd, o]() -> int {
        if (!cmd->parsed()) return -1;
        ProgressMode mode = ProgressMode::Quiet;
        if (o->progress == "json") mode = ProgressMode::Json;
        if (o->progress == "bar" || (o->progress == "auto" && ::isatty(STDERR_FILENO))) mode = ProgressMode::Bar;

        TerminalProgress terminal(mode);
        InterruptGuard interrupt;
        quelt_app::UiProgress progress(terminal, interrupt.flag());
        auto result = quelt_app::bake_job(o->input, {o->output, ""}, o->params, progress);
        terminal.end_bar();
        if (!result) {
            std::cerr << result.error().message() << "\n";
            return interrupt.interrupted() ? kExitInterrupted : kExitFailed;
        }
        if (mode != ProgressMode::Json) std::cout << o->output << "\n";
        return kExitOk;
    };
}

}  // namespace quelt_cli
