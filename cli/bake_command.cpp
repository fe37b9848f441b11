/*
 * Registers the bake subcommand on the CLI11 app and hands back a closure that runs it once the
 * command line has been parsed. Option values stay as text in a shared Options object. Validators
 * vet that text during parsing, and the closure decodes it again into BakeParams. The same
 * parameters then go either to run_if_batch, which takes over when --out-dir was given, or to a
 * single bake_job with its own progress display and interrupt guard. The closure must not be
 * called before parsing, since it reads what the parser stored.
 */
#include <csignal>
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
#include "glb/number_text.hpp"

namespace quelt_cli {

// Sets up the options now and defers the work to the returned closure. Every default is shown in
// the help through capture_default_str, so changing an initializer in Options changes the help
// text too.
CommandRunner add_bake_command(CLI::App& app) {
    struct Options {
        // Numeric options are strings so that the validators and the decoders see exactly what was
        // typed, and a value such as "2.5" for --rays is refused instead of being converted by the
        // parser first.
        BatchOptions batch;
        // The defaults of the bake itself, as text for the parser and the help.
        std::string rays = std::to_string(quelt_optimizer::RaySettings{}.rays),
                    radius = quelt_optimizer::shortest_text(quelt_optimizer::RaySettings{}.radius),
                    intensity = quelt_optimizer::shortest_text(quelt_optimizer::ColourSettings{}.intensity),
                    minimum = quelt_optimizer::shortest_text(quelt_optimizer::ColourSettings{}.minimum),
                    cavity = quelt_optimizer::shortest_text(quelt_optimizer::RaySettings{}.cavity);
        bool soften = false;
        bool ground = false;
        bool place_nodes = false, seamless = false, area_samples = false;
        std::string max_error = "0";
        std::string model = "falloff";
        std::string target = "color", map = "ao", pack,
                    curvature_radius = quelt_optimizer::shortest_text(quelt_optimizer::kCurvatureRadius),
                    precision = "8";
        quelt_optimizer::ImportOptions import;
        quelt_optimizer::CompressionSettings compression;
    };
    // CLI11 keeps references to these members and writes to them while parsing, after this
    // function has returned. The closure's copy of the shared pointer keeps them alive until then.
    auto o = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand("bake", "Bake per-vertex ambient occlusion into COLOR_0 and write GLB");
    // False because --progress is registered further down, bound to the same batch.progress. CLI11
    // throws when one command gets the same option name twice.
    add_batch_options(*cmd, o->batch, false);
    cmd->add_option("--rays", o->rays, "Rays per vertex")->check(count_in(1, kMaxRays))->capture_default_str();
    cmd->add_option("--radius", o->radius, "Ray length as a fraction of the model's diagonal")
        ->check(float_in(kMinRadius, kMaxRadius))
        ->capture_default_str();
    cmd->add_option("--intensity", o->intensity, "How strongly occlusion darkens")
        ->check(float_in(0, kMaxIntensity))
        ->capture_default_str();
    cmd->add_option("--min", o->minimum, "Lowest brightness factor")->check(float_in(0, 1))->capture_default_str();
    cmd->add_option("--cavity", o->cavity, "Strength of the short-range detail pass (0 switches it off)")
        ->check(float_in(0, 1))
        ->capture_default_str();
    cmd->add_flag("--smooth", o->soften,
                  "Soften the AO with " + std::to_string(quelt_optimizer::kSofteningPasses) +
                      " normal-aware passes over neighbouring vertices");
    cmd->add_flag("--ground", o->ground,
                  "Bake as if the model stood on a floor at its lowest point (the floor is not written)");
    cmd->add_flag("--place-nodes", o->place_nodes,
                  "Place every part where its nodes put it (the whole hierarchy) instead of in its mesh's own "
                  "coordinates; a mesh used by several nodes gets the mean of its copies");
    cmd->add_flag("--seamless", o->seamless,
                  "Give all corners at one position one value, across seams and primitives");
    cmd->add_flag("--area-samples", o->area_samples,
                  "Sample the surface around each vertex, not only the vertex, and smooth by distance; for coarse "
                  "meshes");
    // The upper bound here is used again when the closure decodes the value. The default "0"
    // passes the check, so adaptive sampling is off unless asked for.
    cmd->add_option("--max-error", o->max_error,
                    "Adaptive sampling: stop a vertex's rays once the standard error of its estimate is below "
                    "this many levels of 255 (--rays stays the ceiling; 0 switches it off)")
        ->check(float_in(0, quelt_optimizer::kMaxAdaptiveError))
        ->capture_default_str();
    cmd->add_option("--ao-model", o->model,
                    "falloff: a hit counts by its distance; classic: any hit within the radius occludes fully, as "
                    "renderers count it")
        ->check(CLI::IsMember({"falloff", "classic"}))
        ->capture_default_str();
    CLI::Option* target =
        cmd->add_option("--target", o->target,
                        "Where the map goes: color multiplies it into COLOR_0's RGB; red, green, blue or alpha write "
                        "it into that channel and keep the others; attribute writes an attribute of its own "
                        "(_OCCLUSION, _THICKNESS or _CURVATURE) and keeps COLOR_0")
            ->check(CLI::IsMember({"color", "red", "green", "blue", "alpha", "attribute"}))
            ->capture_default_str();
    CLI::Option* map = cmd->add_option("--map", o->map,
                                       "The map to bake: ao; thickness (thin places bright); curvature (convex "
                                       "edges bright, cavities dark, flat 0.5)")
                           ->check(CLI::IsMember({"ao", "thickness", "curvature"}))
                           ->capture_default_str();
    // Cannot be combined with --target or --map. Only options given on the command line count for
    // this exclusion, so the defaults "color" and "ao" do not trigger it.
    cmd->add_option("--pack", o->pack,
                    "Several maps, each into its channel of COLOR_0, e.g. r=ao,g=thickness,b=curvature; channels "
                    "not named keep their values")
        ->check(CLI::Validator(
            [](const std::string& text) {
                // A CLI11 validator answers an empty string to accept and a message to refuse. The
                // parsed pack is dropped here and the closure parses the same text again.
                auto parsed = quelt_optimizer::parse_pack(text);
                return parsed ? std::string() : parsed.error().message();
            },
            "CHANNEL=MAP,..."))
        ->excludes(target)
        ->excludes(map);
    cmd->add_option("--curvature-radius", o->curvature_radius,
                    "Curvature's reach as a fraction of the model's diagonal: shapes rounder than this saturate")
        ->check(float_in(kMinRadius, kMaxRadius))
        ->capture_default_str();
    cmd->add_option("--precision", o->precision,
                    "Bits per channel of what the bake writes: 8, or 16 (normalized 16-bit values found at that "
                    "precision, for smooth gradients without bands)")
        ->check(CLI::IsMember({"8", "16"}))
        ->capture_default_str();
    cmd->add_option("--progress", o->batch.progress, "auto (a bar when standard error is a terminal), bar, json or none")
        ->check(CLI::IsMember({"auto", "bar", "json", "none"}))
        ->capture_default_str();
    add_import_options(*cmd, o->import);
    add_compress_options(*cmd, o->compression);
    // Captures the options by value as a shared pointer, which makes the closure safe to store
    // beyond this scope.
    return [cmd, o]() -> int {
        // -1 says that bake was not the subcommand given; nothing has been decoded or written at
        // that point.
        if (!cmd->parsed()) return -1;
        quelt_app::BakeParams params;
        // The validators above have accepted every value already.
        params.ray.rays = *decode_count(o->rays, 1, kMaxRays);
        // Each result is dereferenced without a test, so the range here must stay the same as the
        // one in the option's check. If the check were widened alone, a value could pass the
        // parser and have no decoded number here.
        params.ray.radius = *decode_float(o->radius, kMinRadius, kMaxRadius);
        params.ray.cavity = *decode_float(o->cavity, 0, 1);
        // The flag selects between the fixed number of passes and 0, which means no softening.
        params.ray.softening_passes = o->soften ? quelt_optimizer::kSofteningPasses : 0;
        params.ray.ground = o->ground;
        params.ray.place_nodes = o->place_nodes;
        params.ray.seamless = o->seamless;
        params.ray.area_samples = o->area_samples;
        params.ray.max_error = *decode_float(o->max_error, 0, quelt_optimizer::kMaxAdaptiveError);
        // The three lookups by name are dereferenced untested as well. A name added to an IsMember
        // list also has to be known to the matching lookup function.
        params.ray.model = *quelt_optimizer::ao_model_named(o->model);
        params.maps.map = *quelt_optimizer::vertex_map_named(o->map);
        params.maps.target = *quelt_optimizer::map_target_named(o->target);
        // Empty means that --pack was not given, and the pack keeps its default. When it was
        // given, map and target above hold their defaults because of the exclusion.
        if (!o->pack.empty()) params.maps.pack = *quelt_optimizer::parse_pack(o->pack);
        params.maps.curvature_radius = *decode_float(o->curvature_radius, kMinRadius, kMaxRadius);
        // IsMember has let only "8" and "16" through, so everything that is not "16" is 8.
        params.maps.precision = o->precision == "16" ? 16 : 8;
        params.colour.intensity = *decode_float(o->intensity, 0, kMaxIntensity);
        params.colour.minimum = *decode_float(o->minimum, 0, 1);
        BatchSettings batch;
        batch.command = BatchCommand::Bake;
        batch.bake = params;
        batch.import = o->import;
        batch.compression = o->compression;
        // Has to run before paths is indexed: it answers nothing only when there is no --out-dir
        // and there are exactly two paths. In every other case its status ends the command here.
        if (auto status = run_if_batch(*cmd, o->batch, batch)) return *status;
        const std::string& input = o->batch.paths[0];
        const std::string& output = o->batch.paths[1];
        // Checked before the bake starts, so a refused output costs no computing time and leaves
        // the input untouched.
        if (auto refusal = same_file_refusal(input, output)) return usage_error(*refusal);

        const ProgressMode mode = progress_mode(o->batch.progress);

        TerminalProgress terminal(mode);
        InterruptGuard interrupt;
        // Built from the terminal and the interrupt flag, so both are declared before it and
        // outlive it.
        quelt_app::UiProgress progress(terminal, interrupt.flag());
        auto result = quelt_app::bake_job(input, {output, "", quelt_optimizer::FileMode::Shared, o->compression}, params, progress, o->import);
        // Called on success and failure alike, and before the error or the output path is printed.
        terminal.end_bar();
        if (!result) {
            print_error(result.error());
            // The interrupt is consulted only when the job failed. A bake that still finished
            // after a late signal goes on to report success.
            return interrupt.interrupted() ? kExitInterrupted : kExitFailed;
        }
        // Json mode leaves the bare path out, as it is not a JSON line.
        if (mode != ProgressMode::Json) std::cout << output << "\n";
        return kExitOk;
    };
}

}  // namespace quelt_cli
