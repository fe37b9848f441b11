/*
 * Registers the convert subcommand and returns the runner that main calls after parsing. The
 * runner offers the parsed options to the batch path first and converts a single file only when
 * that path declines.
 */
#include <iostream>
#include <memory>
#include <string>

#include <atomic>

#include "app/commands/processing_jobs.hpp"
#include "app/commands/progress_event.hpp"
#include "cli/arguments.hpp"
#include "cli/batch_options.hpp"
#include "cli/commands.hpp"
#include "cli/terminal_progress.hpp"

namespace quelt_cli {

CommandRunner add_convert_command(CLI::App& app) {
    struct Options {
        BatchOptions batch;
        quelt_optimizer::ImportOptions import;
        quelt_optimizer::CompressionSettings compression;
    };
    // CLI11 fills these variables during the later parse, when this function has already returned;
    // the runner's copy of the pointer keeps them alive.
    auto o = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand("convert", "Convert a GLB, OBJ, STL or 3MF model to GLB");
    add_batch_options(*cmd, o->batch, true);
    add_import_options(*cmd, o->import);
    add_compress_options(*cmd, o->compression);
    return [cmd, o]() -> int {
        // A negative status tells main to try the next subcommand's runner.
        if (!cmd->parsed()) return -1;
        BatchSettings batch;
        batch.command = BatchCommand::Convert;
        batch.import = o->import;
        batch.compression = o->compression;
        if (auto status = run_if_batch(*cmd, o->batch, batch)) return *status;
        const std::string& input = o->batch.paths[0];
        const std::string& output = o->batch.paths[1];
        if (auto refusal = same_file_refusal(input, output)) return usage_error(*refusal);
        // Quiet unless asked: a conversion is a read and a write.
        const ProgressMode mode = cmd->count("--progress") > 0 ? progress_mode(o->batch.progress) : ProgressMode::Quiet;
        TerminalProgress terminal(mode);
        // Stays false, and no InterruptGuard is made here, so this path never asks the job to
        // cancel.
        std::atomic<bool> never_stopped{false};
        quelt_app::UiProgress progress(terminal, never_stopped);
        auto result = quelt_app::convert_job(input, {output, "", quelt_optimizer::FileMode::Shared, o->compression}, o->import, nullptr, &progress);
        terminal.end_bar();
        if (!result) {
            print_error(result.error());
            return kExitFailed;
        }
        // In JSON mode standard output carries the event lines, and a bare path would break that
        // stream.
        if (mode != ProgressMode::Json) std::cout << output << "\n";
        return kExitOk;
    };
}

}  // namespace quelt_cli
