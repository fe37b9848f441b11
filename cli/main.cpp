// quelt-ao-baker-cli: the application's jobs, headless.
#include <iostream>
#include <new>
#include <vector>

#include "cli/commands.hpp"

namespace {

int run(int argc, char** argv) {
    CLI::App app("Quelt AO Baker command line", "quelt-ao-baker-cli");
    app.require_subcommand(1);
    std::vector<quelt_cli::CommandRunner> commands;
    commands.push_back(quelt_cli::add_convert_command(app));
    commands.push_back(quelt_cli::add_bake_command(app));
    commands.push_back(quelt_cli::add_simplify_command(app));
    commands.push_back(quelt_cli::add_strip_command(app));

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return quelt_cli::kExitOk;
    } catch (const CLI::ParseError& e) {
        std::cerr << "error: " << e.what() << "\n\n";
        // Help of the subcommand the user was typing, when there is one.
        const CLI::App* context = &app;
        for (const CLI::App* sub : app.get_subcommands()) context = sub;
        std::cerr << context->help();
        return quelt_cli::kExitUsage;
    }
    for (const auto& run : commands) {
        int status = run();
        if (status >= 0) return status;
    }
    std::cerr << app.help();
    return quelt_cli::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    // The jobs answer running out of memory as their own failure; this is
    // the last line for whatever lies outside them.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::cerr << "Out of memory\n";
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << "\n";
    }
    return quelt_cli::kExitFailed;
}
