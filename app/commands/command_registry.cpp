#include "app/commands/command_registry.hpp"

#include <cctype>
#include <exception>
#include <filesystem>
#include <memory>

#include "app/commands/command_arguments.hpp"
#include "app/commands/export_commands.hpp"
#include "app/commands/processing_jobs.hpp"

namespace quelt_app {
namespace {

using quelt_optimizer::Json;

// The whole chain, down to the system's reason.
CommandAnswer from_error(const quelt_optimizer::Error& e) { return CommandAnswer::failure(e.describe()); }

// The reader is chosen by extension in any letter case, as `read_glb` does.
bool is_glb_path(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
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

}  // namespace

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
    static const std::pair<const char*, Body> kCommands[] = {
        {"bake_ao", &CommandRegistry::bake_ao_command},
        {"simplify_mesh", &CommandRegistry::simplify_mesh_command},
        {"convert_native_to_glb", &CommandRegistry::convert_native_to_glb_command},
        {"cancel_bake", &CommandRegistry::cancel_bake_command},
        {"export_glb", &CommandRegistry::export_glb_command},
        {"write_temp_glb", &CommandRegistry::write_temp_glb_command},
        {"write_temp_icon", &CommandRegistry::write_temp_icon_command},
    };
    for (const auto& [command, body] : kCommands) {
        if (name == command) return (this->*body)(CommandArguments(name, args));
    }
    return CommandAnswer::failure("Unknown command: " + name);
}

CommandCall CommandRegistry::cancel_bake_command(const CommandArguments&) {
    state_.cancel_requested->store(true);
    return CommandAnswer::success(nullptr);
}

CommandCall CommandRegistry::export_glb_command(const CommandArguments& a) {
    QUELT_DECODE(temp_path, a.string("tempPath"));
    QUELT_DECODE(output_path, a.string("outputPath"));
    QUELT_DECODE(strip, a.boolean("stripTextures"));
    const char* read_prefix = strip ? "Failed to read baked model: " : "Failed to export: ";
    QUELT_REQUIRE_READABLE(temp_path, read_prefix);
    if (!state_.access.may_write(output_path)) {
        return CommandAnswer::failure(std::string(strip ? "Failed to write stripped model: " : "Failed to export: ") +
                                      "Refused: " + output_path + " was not chosen in this window's save dialog");
    }
    auto r = export_glb(temp_path, output_path, strip);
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

CommandCall CommandRegistry::convert_native_to_glb_command(const CommandArguments& a) {
    QUELT_DECODE(input, a.string("inputPath"));
    // Optional: smooth normals at this angle for a model that arrives
    // without normals of its own. A GLB keeps the normals it has.
    quelt_optimizer::ImportOptions import;
    if (a.has("smoothNormals")) {
        QUELT_DECODE(angle, a.float32("smoothNormals"));
        if (!(angle >= 0.0f && angle <= 180.0f)) {
            return CommandAnswer::failure(
                "invalid args `smoothNormals` for command `convert_native_to_glb`: expected a number from 0 to 180");
        }
        import.smooth_normals_degrees = angle;
        import.smooth_only_missing_normals = is_glb_path(input);
    }
    QUELT_REQUIRE_READABLE(input, "Failed to read: ");
    const uint32_t n = state_.file_counter.next();
    const std::filesystem::path out = state_.temp_dir / ("native_" + std::to_string(n) + ".glb");
    JobOutput output{out.string(), state_.temp_dir.string(), quelt_optimizer::FileMode::Private};
    return guarded_job([input, output, out, import]() {
        auto r = convert_job(input, output, import);
        return r ? CommandAnswer::success(path_text(out)) : from_error(r.error());
    });
}

CommandCall CommandRegistry::bake_ao_command(const CommandArguments& a) {
    QUELT_DECODE(input, a.string("inputPath"));
    BakeParams params;
    QUELT_DECODE(rays, a.unsigned64("aoRays"));
    QUELT_DECODE(radius, a.float32("aoRadius"));
    QUELT_DECODE(intensity, a.float32("aoIntensity"));
    QUELT_DECODE(minimum, a.float32("aoMin"));
    QUELT_DECODE(cavity, a.float32("cavityStrength"));
    QUELT_DECODE(smooth, a.boolean("aoSmooth"));
    params = {rays, smooth, radius, intensity, minimum, cavity};
    if (a.has("aoGround")) {
        QUELT_DECODE(ground, a.boolean("aoGround"));
        params.ground = ground;
    }
    QUELT_REQUIRE_READABLE(input, "Failed to read model: ");
    const uint32_t n = state_.file_counter.next();
    std::shared_ptr<std::atomic<bool>> cancel = state_.cancel_requested;
    cancel->store(false);
    const std::filesystem::path out = state_.temp_dir / ("baked_" + std::to_string(n) + ".glb");
    JobOutput output{out.string(), state_.temp_dir.string(), quelt_optimizer::FileMode::Private};
    EventEmitter* events = &events_;
    return guarded_job([input, output, out, params, cancel, events]() {
        UiProgress progress(*events, *cancel);
        auto r = bake_job(input, output, params, progress);
        return r ? CommandAnswer::success(path_text(out)) : from_error(r.error());
    });
}

CommandCall CommandRegistry::simplify_mesh_command(const CommandArguments& a) {
    QUELT_DECODE(input, a.string("inputPath"));
    QUELT_DECODE(ratio, a.float32("targetRatio"));
    QUELT_DECODE(algorithm, a.string("algorithm"));
    QUELT_REQUIRE_READABLE(input, "Failed to read model: ");
    const uint32_t n = state_.file_counter.next();
    std::shared_ptr<std::atomic<bool>> cancel = state_.cancel_requested;
    cancel->store(false);
    const std::filesystem::path out = state_.temp_dir / ("simplified_" + std::to_string(n) + ".glb");
    JobOutput output{out.string(), state_.temp_dir.string(), quelt_optimizer::FileMode::Private};
    EventEmitter* events = &events_;
    const SimplifyParams params{algorithm, ratio};
    return guarded_job([input, output, out, params, cancel, events]() {
        UiProgress progress(*events, *cancel);
        auto r = simplify_job(input, output, params, progress);
        if (!r) return from_error(r.error());
        Json result = Json::object();
        result["path"] = path_text(out);
        result["original_triangles"] = r->original_triangles;
        result["simplified_triangles"] = r->simplified_triangles;
        return CommandAnswer::success(std::move(result));
    });
}

CommandAnswer CommandRegistry::call_and_wait(const std::string& name, const Json& args) {
    CommandCall c = call(name, args);
    if (auto* answer = std::get_if<CommandAnswer>(&c)) return *answer;
    return std::get<CommandJob>(c)();
}

}  // namespace quelt_app
