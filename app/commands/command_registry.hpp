// The commands the page can call, behind one entry point that any front
// end (the desktop shell, tests) can drive: a command name and a JSON
// argument object in, a JSON value or an error string out.
//
// Immediate commands answer at once. The three processing commands decode
// their arguments, take their file number and (bake, simplify) clear the
// cancellation flag right away, then hand back a job for a blocking thread;
// the job answers when it is done. A fault inside a job (an exception
// escaping a stage) is answered "Task panicked: " and its description.
//
// The two live commands (see live_ao.hpp) answer colours, not files:
//   live_ao_pass     the bake settings of bake_ao plus `generation` and an
//                    optional `final`; answers {generation, vertices,
//                    primitives: [{mesh, primitive, colors}], seconds} with
//                    the RGBA bytes of each primitive's vertices in Base64,
//                    and with `final` also writes baked_N.glb (`path`).
//   live_ao_colours  `generation`, aoIntensity, aoMin and an optional
//                    `write`: the last pass's colours at those values, cast
//                    no ray; with `write` (after a final pass) also the file.
// A pass of a superseded generation fails "AO baking failed: Cancelled".
// Every other processing command, and cancel_bake, stops live passes first.
#pragma once

#include <functional>
#include <string>
#include <variant>

#include "app/commands/app_state.hpp"
#include "app/commands/command_arguments.hpp"
#include "app/commands/progress_event.hpp"
#include "glb/glb.hpp"

namespace quelt_app {

struct CommandAnswer {
    bool ok = true;
    quelt_optimizer::Json value;  // when ok
    std::string error;            // when not ok

    static CommandAnswer success(quelt_optimizer::Json v) { return {true, std::move(v), {}}; }
    static CommandAnswer failure(std::string e) { return {false, nullptr, std::move(e)}; }
};

// Work to run on a blocking thread; never throws.
using CommandJob = std::function<CommandAnswer()>;

// What a call gives back: an answer now, or a job that will produce it.
using CommandCall = std::variant<CommandAnswer, CommandJob>;

class CommandRegistry {
public:
    // `events` receives the progress of bake and simplify jobs; it must
    // outlive every job handed out.
    CommandRegistry(AppState& state, EventEmitter& events) : state_(state), events_(events) {}

    // Unknown names (compared exactly, case-sensitive) are answered with
    // "Unknown command: {name}".
    CommandCall call(const std::string& name, const quelt_optimizer::Json& args);

    // Runs a call to completion on the calling thread (for tests and tools).
    CommandAnswer call_and_wait(const std::string& name, const quelt_optimizer::Json& args);

private:
    // One body per command, each given its decoded-on-demand arguments.
    CommandCall bake_ao_command(const CommandArguments& a);
    CommandCall simplify_mesh_command(const CommandArguments& a);
    CommandCall convert_native_to_glb_command(const CommandArguments& a);
    CommandCall cancel_bake_command(const CommandArguments& a);
    CommandCall export_glb_command(const CommandArguments& a);
    CommandCall write_temp_glb_command(const CommandArguments& a);
    CommandCall write_temp_icon_command(const CommandArguments& a);
    CommandCall live_ao_pass_command(const CommandArguments& a);
    CommandCall live_ao_colours_command(const CommandArguments& a);

    AppState& state_;
    EventEmitter& events_;
};

// Wraps a job body so that an escaping exception becomes "Task panicked: ...".
CommandJob guarded_job(std::function<CommandAnswer()> body);

}  // namespace quelt_app
