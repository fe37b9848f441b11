/*
 * Maps a command name and its JSON arguments to one method, which either answers at once or
 * returns a job. In the processing commands the checks come before the side effects: a call must
 * pass them before it stops live passes, takes a file number or clears the shared cancel flag.
 * Those steps happen during the call, while the heavy work waits in a lambda wrapped by
 * `guarded_job`. Jobs reach the event emitter and the live state through plain pointers, so both
 * must outlive them.
 */
#include "app/commands/command_registry.hpp"

#include <cctype>
#include <optional>
#include <exception>
#include <filesystem>
#include <memory>

#include "app/commands/command_arguments.hpp"
#include "app/commands/export_commands.hpp"
#include "app/commands/live_ao.hpp"
#include "app/commands/option_bounds.hpp"
#include "app/commands/processing_jobs.hpp"

namespace quelt_app {
namespace {

using quelt_optimizer::Json;

// The whole chain, down to the system's reason.
CommandAnswer from_error(const quelt_optimizer::Error& e) { return CommandAnswer::failure(e.describe()); }

// The reader is chosen by extension in any letter case, as `read_glb` does.
bool is_glb_path(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    // std::tolower is undefined for negative values other than EOF, which a plain char above 127
    // may be, hence the cast through unsigned char.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".glb";
}

// Decodes arguments in order, stopping at the first failure.
#define QUELT_DECODE(var, expr)                                   \
    auto var##_result = (expr);                                   \
    if (!var##_result) return from_error(var##_result.error());   \
    auto var = std::move(*var##_result)

// The page may name only files it was given: results of this window and
// files the user dropped or opened; and write only where the user chose in
// this window's save dialog. A refusal carries the step's prefix, so the page
// shows it as it shows that step's other failures.
#define QUELT_REQUIRE_READABLE(path, prefix)                                                        \
    if (state_.access.check(path) == FileAccess::Forbidden) {                                      \
        return CommandAnswer::failure(std::string(prefix) + "Refused: " + (path) +                  \
                                      " is neither a file opened in this window nor one of its results"); \
    }

// The bake settings as bake_ao and the live passes take them.
// The maps of a bake and where they go: aoMap, aoTarget, or aoPack (not with
// either), aoPrecision, curvatureRadius; each optional, as on the command line.
quelt_optimizer::Result<BakeParams> maps_of(const CommandArguments& a, BakeParams params) {
    quelt_optimizer::MapLayout& maps = params.maps;
    if (a.has("aoMap")) {
        auto name = a.string("aoMap");
        if (!name) return name.take_error();
        auto map = quelt_optimizer::vertex_map_named(*name);
        if (!map) return quelt_optimizer::Error("aoMap: expected ao, thickness or curvature, got " + *name);
        maps.map = *map;
    }
    if (a.has("aoTarget")) {
        auto name = a.string("aoTarget");
        if (!name) return name.take_error();
        auto target = quelt_optimizer::map_target_named(*name);
        if (!target) {
            return quelt_optimizer::Error("aoTarget: expected color, red, green, blue, alpha or attribute, got " + *name);
        }
        maps.target = *target;
    }
    if (a.has("aoPack")) {
        auto text = a.string("aoPack");
        if (!text) return text.take_error();
        // `has` treats null as absent, so a pack next to `aoMap: null` is accepted.
        if (a.has("aoMap") || a.has("aoTarget")) {
            return quelt_optimizer::Error("aoPack: cannot be given with aoMap or aoTarget");
        }
        auto pack = quelt_optimizer::parse_pack(*text);
        if (!pack) return quelt_optimizer::Error("aoPack: " + pack.error().message());
        maps.pack = *pack;
    }
    if (a.has("aoPrecision")) {
        auto bits = a.unsigned64("aoPrecision");
        if (!bits) return bits.take_error();
        // Compared in 64 bits before the narrowing to int, so a huge number cannot wrap round to 8
        // or 16.
        if (*bits != 8 && *bits != 16) return quelt_optimizer::Error("aoPrecision: expected 8 or 16");
        maps.precision = static_cast<int>(*bits);
    }
    if (a.has("curvatureRadius")) {
        auto radius = a.float32("curvatureRadius");
        if (!radius) return radius.take_error();
        // Phrased as a negated range so that NaN, which fails both comparisons, is refused as
        // well.
        if (!(*radius >= kMinRadius && *radius <= kMaxRadius)) {
            return quelt_optimizer::Error("curvatureRadius: expected a fraction from 0.001 to 1");
        }
        maps.curvature_radius = *radius;
    }
    return params;
}

// Reads the required settings before the optional ones, so a missing required key is reported even
// if an option is wrong too. Nothing outside `params` is changed, so a failure leaves no trace.
quelt_optimizer::Result<BakeParams> bake_params_of(const CommandArguments& a) {
    BakeParams params;
    auto rays = a.unsigned64("aoRays");
    if (!rays) return rays.take_error();
    auto radius = a.float32("aoRadius");
    if (!radius) return radius.take_error();
    auto intensity = a.float32("aoIntensity");
    if (!intensity) return intensity.take_error();
    auto minimum = a.float32("aoMin");
    if (!minimum) return minimum.take_error();
    auto cavity = a.float32("cavityStrength");
    if (!cavity) return cavity.take_error();
    auto smooth = a.boolean("aoSmooth");
    if (!smooth) return smooth.take_error();
    params.ray.rays = *rays;
    params.ray.softening_passes = *smooth ? quelt_optimizer::kSofteningPasses : 0;
    params.ray.radius = *radius;
    params.ray.cavity = *cavity;
    params.colour = {*intensity, *minimum};
    if (a.has("aoGround")) {
        auto ground = a.boolean("aoGround");
        if (!ground) return ground.take_error();
        params.ray.ground = *ground;
    }
    // Each key is paired with the address of its field in `params`; an absent key leaves that
    // field at its default.
    for (const auto& [key, flag] : {std::pair{"aoPlaceNodes", &params.ray.place_nodes},
                                    std::pair{"aoSeamless", &params.ray.seamless},
                                    std::pair{"aoAreaSamples", &params.ray.area_samples}}) {
        if (!a.has(key)) continue;
        auto value = a.boolean(key);
        if (!value) return value.take_error();
        *flag = *value;
    }
    if (a.has("aoMaxError")) {
        auto max_error = a.float32("aoMaxError");
        if (!max_error) return max_error.take_error();
        if (!(*max_error >= 0.0f && *max_error <= quelt_optimizer::kMaxAdaptiveError)) {
            return quelt_optimizer::Error("aoMaxError: expected a number from 0 (off) to " +
                                          std::to_string(static_cast<int>(quelt_optimizer::kMaxAdaptiveError)));
        }
        params.ray.max_error = *max_error;
    }
    if (a.has("aoModel")) {
        auto model = a.string("aoModel");
        if (!model) return model.take_error();
        auto parsed = quelt_optimizer::ao_model_named(*model);
        if (!parsed) return quelt_optimizer::Error("aoModel: expected falloff or classic, got " + *model);
        params.ray.model = *parsed;
    }
    return maps_of(a, params);
}

// A job's result as the page's answer.
CommandAnswer answer_of(const quelt_optimizer::Result<Json>& result) {
    return result ? CommandAnswer::success(*result) : from_error(result.error());
}

}  // namespace

// The returned job owns `body`, so whatever that lambda captured by value lives as long as the job
// does. Anything it captured as a plain pointer must be kept alive by someone else.
CommandJob guarded_job(std::function<CommandAnswer()> body) {
    return [body = std::move(body)]() -> CommandAnswer {
        try {
            return body();
        } catch (const std::exception& e) {
            return CommandAnswer::failure(std::string("Task panicked: ") + e.what());
        } catch (...) {
            return CommandAnswer::failure("Task panicked: unknown fault in the job");
        }
    };
}

CommandCall CommandRegistry::call(const std::string& name, const Json& args) {
    // The commands by name: the one list of what the page may call.
    using Body = CommandCall (CommandRegistry::*)(const CommandArguments&);
    // A new command needs a row here as well as its method, or it is answered as unknown.
    static const std::pair<const char*, Body> kCommands[] = {
        {"bake_ao", &CommandRegistry::bake_ao_command},
        {"simplify_mesh", &CommandRegistry::simplify_mesh_command},
        {"convert_native_to_glb", &CommandRegistry::convert_native_to_glb_command},
        {"cancel_bake", &CommandRegistry::cancel_bake_command},
        {"export_glb", &CommandRegistry::export_glb_command},
        {"write_temp_glb", &CommandRegistry::write_temp_glb_command},
        {"write_temp_icon", &CommandRegistry::write_temp_icon_command},
        {"live_ao_pass", &CommandRegistry::live_ao_pass_command},
        {"live_ao_colours", &CommandRegistry::live_ao_colours_command},
    };
    // The CommandArguments object is a temporary that refers to `args`, so a body must copy out
    // whatever its job will use later.
    for (const auto& [command, body] : kCommands) {
        if (name == command) return (this->*body)(CommandArguments(name, args));
    }
    return CommandAnswer::failure("Unknown command: " + name);
}

// Raises the flag handed to bake and simplify jobs and stops live passes. The flag stays up until
// the next bake or simplify call lowers it, so a cancel with nothing running does not stop that
// later job.
CommandCall CommandRegistry::cancel_bake_command(const CommandArguments&) {
    state_.cancel_requested->store(true);
    state_.live.stop();
    return CommandAnswer::success(nullptr);
}

// Does its work during the call and returns an answer, not a job. The source must be readable and
// the target writable for this window, and both are settled before export_glb is called.
CommandCall CommandRegistry::export_glb_command(const CommandArguments& a) {
    QUELT_DECODE(temp_path, a.string("tempPath"));
    QUELT_DECODE(output_path, a.string("outputPath"));
    // A fixed name: besides textures, stripping drops images, samplers, the
    // material slots that named them and the image data (see strip_textures).
    QUELT_DECODE(strip, a.boolean("stripTextures"));
    quelt_optimizer::CompressionSettings compression;
    if (a.has("compress")) {
        QUELT_DECODE(name, a.string("compress"));
        auto codec = quelt_optimizer::codec_named(name);
        // An unknown codec fails before the target is touched, so an earlier export there keeps
        // its contents.
        if (!codec) return CommandAnswer::failure("Failed to export: unknown compression " + name);
        compression.codec = *codec;
    }
    // Without stripping or a codec the export is a plain copy, and a refused source is reported as
    // a failed export. Otherwise the model has to be read and rewritten, and the message names the
    // reading step.
    const bool rewritten = strip || compression.codec != quelt_optimizer::MeshCodec::kNone;
    const char* read_prefix = rewritten ? "Failed to read baked model: " : "Failed to export: ";
    QUELT_REQUIRE_READABLE(temp_path, read_prefix);
    if (!state_.access.may_write(output_path)) {
        return CommandAnswer::failure(std::string(strip ? "Failed to write stripped model: " : "Failed to export: ") +
                                      "Refused: " + output_path + " was not chosen in this window's save dialog");
    }
    auto r = export_glb(temp_path, output_path, strip, compression);
    return r ? CommandAnswer::success(nullptr) : from_error(r.error());
}

CommandCall CommandRegistry::write_temp_glb_command(const CommandArguments& a) {
    QUELT_DECODE(data, a.bytes("data"));
    auto r = write_temp_glb(state_, data);
    return r ? CommandAnswer::success(*r) : from_error(r.error());
}

CommandCall CommandRegistry::write_temp_icon_command(const CommandArguments& a) {
    QUELT_DECODE(data, a.bytes("data"));
    auto r = write_temp_icon(state_, data);
    return r ? CommandAnswer::success(*r) : from_error(r.error());
}

// Unlike a bake, the job is given neither the cancel flag nor a progress object, so cancel_bake
// does not reach it.
CommandCall CommandRegistry::convert_native_to_glb_command(const CommandArguments& a) {
    QUELT_DECODE(input, a.string("inputPath"));
    // Optional: smooth normals at this angle for a model that arrives
    // without normals of its own. A GLB keeps the normals it has.
    quelt_optimizer::ImportOptions import;
    if (a.has("smoothNormals")) {
        QUELT_DECODE(angle, a.float32("smoothNormals"));
        // The text is spelled out here because `invalid`, which words the other argument errors,
        // is private to CommandArguments. The negated range refuses NaN too.
        if (!(angle >= 0.0f && angle <= 180.0f)) {
            return CommandAnswer::failure(
                "invalid args `smoothNormals` for command `convert_native_to_glb`: expected a number from 0 to 180");
        }
        import.smooth_normals_degrees = angle;
        import.smooth_only_missing_normals = is_glb_path(input);
    }
    // The refusal comes first, so a forbidden path neither stops the live passes nor uses up a
    // number.
    QUELT_REQUIRE_READABLE(input, "Failed to read: ");
    state_.live.stop();
    // The output is settled during the call, so numbers follow the order of the calls and not the
    // order in which the jobs run.
    const JobOutput output = next_output(state_, "native_");
    return guarded_job([input, output, import]() {
        auto r = convert_job(input, output, import);
        return r ? CommandAnswer::success(path_text(output.path)) : from_error(r.error());
    });
}

CommandCall CommandRegistry::bake_ao_command(const CommandArguments& a) {
    QUELT_DECODE(input, a.string("inputPath"));
    QUELT_DECODE(params, bake_params_of(a));
    QUELT_REQUIRE_READABLE(input, "Failed to read model: ");
    state_.live.stop();
    const JobOutput output = next_output(state_, "baked_");
    // The job holds its own reference to the flag, so the flag stays valid for as long as the job
    // exists.
    std::shared_ptr<std::atomic<bool>> cancel = state_.cancel_requested;
    // Cleared here and not inside the job, because a cancel that comes after this call but before
    // the job starts must still count. Clearing it in the job would wipe that cancel out.
    cancel->store(false);
    // A local pointer, because using `events_` in the lambda would capture `this` and tie the job
    // to the registry's lifetime as well.
    EventEmitter* events = &events_;
    return guarded_job([input, output, params, cancel, events]() {
        UiProgress progress(*events, *cancel);
        auto r = bake_job(input, output, params, progress);
        return r ? CommandAnswer::success(path_text(output.path)) : from_error(r.error());
    });
}

CommandCall CommandRegistry::live_ao_pass_command(const CommandArguments& a) {
    QUELT_DECODE(input, a.string("inputPath"));
    QUELT_DECODE(generation, a.unsigned64("generation"));
    QUELT_DECODE(params, bake_params_of(a));
    bool final = false;
    if (a.has("final")) {
        // Decoded under another name and copied out, since the macro declares a new variable that
        // ends with this block.
        QUELT_DECODE(final_pass, a.boolean("final"));
        final = final_pass;
    }
    QUELT_REQUIRE_READABLE(input, "Failed to read model: ");
    // Begins only after the checks, so a faulty request does not disturb the live state, and
    // before the file number is taken, so a final pass turned away here leaves no gap.
    std::shared_ptr<std::atomic<bool>> stop = state_.live.begin(generation);
    if (!stop) return CommandAnswer::failure(kLiveCancelled);
    // Only the final pass writes a file, so only it takes a number.
    LivePass pass{generation, input, params, final ? std::optional(next_output(state_, "baked_")) : std::nullopt};
    // The job works on the shared live state, so the AppState must outlive it; `stop` is held by a
    // reference of its own.
    LiveAo* live = &state_.live;
    return guarded_job([live, pass, stop]() { return answer_of(live_pass_job(*live, pass, *stop)); });
}

// Returns an answer at once when only colours are wanted, and a job only when a file is to be
// written.
CommandCall CommandRegistry::live_ao_colours_command(const CommandArguments& a) {
    QUELT_DECODE(generation, a.unsigned64("generation"));
    QUELT_DECODE(intensity, a.float32("aoIntensity"));
    QUELT_DECODE(minimum, a.float32("aoMin"));
    bool write = false;
    if (a.has("write")) {
        QUELT_DECODE(write_file, a.boolean("write"));
        write = write_file;
    }
    // `write` takes part in the lookup because a file can follow only a final pass. A wrong
    // generation and a pass that was not final both get the same cancelled answer.
    const std::optional<LiveOcclusion> kept = state_.live.kept_for(generation, write);
    if (!kept) return CommandAnswer::failure(kLiveCancelled);
    const quelt_optimizer::ColourSettings colour{intensity, minimum};
    // Intensity and minimum come from this call, while the map layout comes from the kept pass, so
    // a slider can change the colours with the occlusion left as it was computed.
    if (!write) return answer_of(live_colours_answer(generation, *kept->maps, kept->params.maps, colour));
    // The write reads the model again: the same check as every other read.
    QUELT_REQUIRE_READABLE(kept->input, "Failed to read model: ");
    const JobOutput output = next_output(state_, "baked_");
    // The lambda copies `kept`, since the local one is gone by the time the job runs.
    return guarded_job([kept, colour, output]() { return answer_of(live_write_job(*kept, colour, output)); });
}

// Follows the order of bake_ao: checks, stop of live passes, file number, cleared flag, job. It
// answers with an object and not a bare path, because the triangle counts go back with it.
CommandCall CommandRegistry::simplify_mesh_command(const CommandArguments& a) {
    QUELT_DECODE(input, a.string("inputPath"));
    QUELT_DECODE(ratio, a.float32("targetRatio"));
    QUELT_DECODE(algorithm, a.string("algorithm"));
    QUELT_REQUIRE_READABLE(input, "Failed to read model: ");
    state_.live.stop();
    const JobOutput output = next_output(state_, "simplified_");
    std::shared_ptr<std::atomic<bool>> cancel = state_.cancel_requested;
    cancel->store(false);
    EventEmitter* events = &events_;
    const SimplifyParams params{algorithm, ratio};
    return guarded_job([input, output, params, cancel, events]() {
        UiProgress progress(*events, *cancel);
        auto r = simplify_job(input, output, params, progress);
        if (!r) return from_error(r.error());
        Json result = Json::object();
        result["path"] = path_text(output.path);
        result["original_triangles"] = r->original_triangles;
        result["simplified_triangles"] = r->simplified_triangles;
        return CommandAnswer::success(std::move(result));
    });
}

CommandAnswer CommandRegistry::call_and_wait(const std::string& name, const Json& args) {
    CommandCall c = call(name, args);
    // get_if gives null when the call returned a job, and only then is there something left to
    // run.
    if (auto* answer = std::get_if<CommandAnswer>(&c)) return *answer;
    return std::get<CommandJob>(c)();
}

}  // namespace quelt_app
