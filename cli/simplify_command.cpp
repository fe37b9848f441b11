/*
 * Registers the simplify subcommand and returns its runner. After parsing, the runner decodes the
 * ratio, lets the batch path take the run if it applies, and otherwise simplifies one file with
 * Ctrl-C wired to the job's progress object.
 */
#include <iostream>
#include <memory>
#include <string>

#include "app/commands/processing_jobs.hpp"
#include "app/commands/progress_event.hpp"
#include "cli/arguments.hpp"
#include "cli/batch_options.hpp"
#include "cli/commands.hpp"
#include "cli/interrupt.hpp"
#include "cli/terminal_progress.hpp"

namespace quelt_cli {

CommandRunner add_simplify_command(CLI::App& app) {
    struct Options {
        BatchOptions batch;
        // Kept as text: the option's check tests it during the parse, and the runner turns it into
        // a number.
        std::string ratio = "0.5";
        quelt_app::SimplifyParams params;
        quelt_optimizer::ImportOptions import;
        quelt_optimizer::CompressionSettings compression;
    };
    auto o = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand("simplify", "Reduce the triangle count of every mesh and write GLB");
    add_batch_options(*cmd, o->batch, true);
    cmd->add_option("--ratio", o->ratio, "Fraction of each primitive's triangles to keep")
        ->check(float_in(0, 1))
        ->capture_default_str();
    cmd->add_option("--algorithm", o->params.algorithm, "quadric or meshopt")
        ->check(CLI::IsMember({"quadric", "meshopt"}))
        ->capture_default_str();
    add_import_options(*cmd, o->import);
    add_compress_options(*cmd, o->compression);
    return [cmd, o]() -> int {
        if (!cmd->parsed()) return -1;
        // The dereference relies on the check given to --ratio, which has the same bounds, 0 and
        // 1; change both together.
        o->params.ratio = *decode_float(o->ratio, 0, 1);
        // Ctrl-C stops after the current primitive and writes nothing: a
        // file on disk is complete.
        o->params.keep_partial_on_cancel = false;
        BatchSettings batch;
        batch.command = BatchCommand::Simplify;
        batch.simplify = o->params;
        batch.import = o->import;
        batch.compression = o->compression;
        if (auto status = run_if_batch(*cmd, o->batch, batch)) return *status;
        const std::string& input = o->batch.paths[0];
        const std::string& output = o->batch.paths[1];
        if (auto refusal = same_file_refusal(input, output)) return usage_error(*refusal);
        // Log lines go to standard error as they come, unless --progress
        // asks for something else.
        const ProgressMode mode = cmd->count("--progress") > 0 ? progress_mode(o->batch.progress) : ProgressMode::Bar;
        TerminalProgress terminal(mode);
        // Made only after the batch path has declined. It clears the flag, and its destructor
        // restores the default handling of SIGINT when the runner returns.
        InterruptGuard interrupt;
        quelt_app::UiProgress progress(terminal, interrupt.flag());
        auto result = quelt_app::simplify_job(input, {output, "", quelt_optimizer::FileMode::Shared, o->compression}, o->params, progress, o->import);
        terminal.end_bar();
        if (!result) {
            print_error(result.error());
            // Any error after Ctrl-C gives 130 instead of 1; a job that still finishes returns 0.
            return interrupt.interrupted() ? kExitInterrupted : kExitFailed;
        }
        if (mode != ProgressMode::Json) {
            std::cout << result->original_triangles << " -> " << result->simplified_triangles << " triangles\n";
        }
        return kExitOk;
    };
}

}  // namespace quelt_cli
