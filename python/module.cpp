// The Python module `quelt_ao`: the command line's jobs in the calling
// process, and the bake's occlusion of arrays.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/batch/batch_plan.hpp"
#include "app/batch/batch_run.hpp"
#include "app/commands/option_bounds.hpp"
#include "app/commands/processing_jobs.hpp"
#include "embree_stage/mesh_occlusion.hpp"
#include "python/blocking_call.hpp"
#include "python/keyword_values.hpp"

namespace py = pybind11;
using namespace pybind11::literals;

namespace quelt_python {
namespace {

// quelt_ao.Error: what the command line prints as its error, cause by cause.
struct ScriptError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The job calls and structs below take paths as plain strings.
std::string path_text(const std::filesystem::path& path) { return path.string(); }

// For jobs that return no value. simplify(), batch() and occlusion() test their own results,
// because they go on to read them. It has to run on the calling thread after run_blocking(), where
// pybind11 can turn the ScriptError into quelt_ao.Error.
void raise_on(const quelt_optimizer::Result<void>& result) {
    if (!result) throw ScriptError(result.error().describe());
}

// Decoding the compression here, ahead of the job, means that an unknown codec or a bad bit count
// raises before the worker starts.
quelt_app::JobOutput output_of(const std::filesystem::path& output, const py::object& compress, const py::object& bits) {
    quelt_app::JobOutput out;
    out.path = path_text(output);
    out.compression = compression_options(compress, bits);
    return out;
}

// Fills the ray and colour settings for bake() and batch(); apply_quality() and apply_maps() then
// add their keywords to the same struct. The strings are the Python keyword names that errors
// quote, so `minimum` is reported as "min". Arguments are checked in the order written, and the
// first bad one raises.
quelt_app::BakeParams bake_params(const py::object& rays, const py::object& radius, const py::object& intensity,
                                  const py::object& minimum, const py::object& cavity, const py::object& smooth,
                                  const py::object& ground) {
    quelt_app::BakeParams params;
    params.ray.rays = whole_number("rays", rays, 1, quelt_app::kMaxRays);
    params.ray.radius = number("radius", radius, quelt_app::kMinRadius, quelt_app::kMaxRadius);
    params.ray.cavity = number("cavity", cavity, 0, 1);
    // The keyword is a switch but the setting is a count: True gives the fixed kSofteningPasses,
    // False gives 0 passes.
    params.ray.softening_passes = flag("smooth", smooth) ? quelt_optimizer::kSofteningPasses : 0;
    params.ray.ground = flag("ground", ground);
    params.colour.intensity = number("intensity", intensity, 0, quelt_app::kMaxIntensity);
    params.colour.minimum = number("min", minimum, 0, 1);
    return params;
}

// The bake's quality options, off by default: the keywords place_nodes,
// seamless, area_samples, max_error and ao_model.
struct QualityOptions {
    // The values stay Python objects until apply_quality() decodes them, so creating, copying or
    // destroying an instance needs the interpreter lock. Braced lists in bake(), batch() and
    // occlusion() fill the members by position; as they share one type, two swapped entries would
    // still compile. batch() takes its fallbacks from a default instance, so these values must
    // agree with the defaults bound for bake().
    py::object place_nodes = py::bool_(false), seamless = py::bool_(false), area_samples = py::bool_(false),
               max_error = py::float_(0.0), ao_model = py::str("falloff");
};

// with_nodes is false for occlusion(), which has no place_nodes keyword: the setting then keeps
// its value, and the q.place_nodes entry only fills its position in the list. Fields are written
// as they are checked, so a throw partway leaves `ray` partly changed; the callers let the
// exception pass and drop the struct.
void apply_quality(const QualityOptions& q, quelt_optimizer::RaySettings& ray, bool with_nodes = true) {
    if (with_nodes) ray.place_nodes = flag("place_nodes", q.place_nodes);
    ray.seamless = flag("seamless", q.seamless);
    ray.area_samples = flag("area_samples", q.area_samples);
    ray.max_error = number("max_error", q.max_error, 0, quelt_optimizer::kMaxAdaptiveError);
    if (!py::isinstance<py::str>(q.ao_model)) throw py::type_error("ao_model must be a str");
    const auto model = quelt_optimizer::ao_model_named(q.ao_model.cast<std::string>());
    if (!model) {
        throw py::value_error("ao_model: expected \"falloff\" or \"classic\", got " + std::string(py::repr(q.ao_model)));
    }
    ray.model = *model;
}

// Which maps a bake makes and where they go: the keywords target, map,
// pack, precision and curvature_radius, as on the command line.
struct MapOptions {
    // Filled by position too. pack alone starts as None, which apply_maps() reads as no packing,
    // so that target and map decide the output.
    py::object target = py::str("color"), map = py::str("ao"), pack = py::none(), precision = py::int_(8),
               curvature_radius = py::float_(quelt_optimizer::kCurvatureRadius);
};

// Casting an object that is not a str would raise pybind11's own cast error, which does not name
// the keyword; testing the type first gives a TypeError that does.
std::string text_of(const char* name, const py::object& value) {
    if (!py::isinstance<py::str>(value)) throw py::type_error(std::string(name) + " must be a str");
    return value.cast<std::string>();
}

// Resolves the names first, then the pack, then the numbers. target and map are looked up even
// when pack is given, so a misspelt target is reported as such and not as a clash with pack.
void apply_maps(const MapOptions& o, quelt_optimizer::MapLayout& maps) {
    const MapOptions off;
    const std::string target = text_of("target", o.target), map = text_of("map", o.map);
    const auto parsed_target = quelt_optimizer::map_target_named(target);
    if (!parsed_target) {
        throw py::value_error("target: expected \"color\", \"red\", \"green\", \"blue\", \"alpha\" or "
                              "\"attribute\", got " + std::string(py::repr(o.target)));
    }
    const auto parsed_map = quelt_optimizer::vertex_map_named(map);
    if (!parsed_map) {
        throw py::value_error("map: expected \"ao\", \"thickness\" or \"curvature\", got " + std::string(py::repr(o.map)));
    }
    maps.target = *parsed_target;
    maps.map = *parsed_map;
    if (!o.pack.is_none()) {
        // Only the values can be compared, not whether the caller wrote them: target="color" with
        // map="ao" equals the defaults and passes next to a pack, while target="red" with a pack
        // raises.
        if (target != "color" || map != "ao") throw py::value_error("pack cannot be given with target or map");
        auto pack = quelt_optimizer::parse_pack(text_of("pack", o.pack));
        if (!pack) throw py::value_error("pack: " + pack.error().message());
        maps.pack = *pack;
    }
    // The range check catches wrong types and far-off numbers, and the second test removes 9 to
    // 15. precision=32 stops at the first, precision=12 passes it and stops at the second.
    const uint64_t bits = whole_number("precision", o.precision, 8, 16);
    if (bits != 8 && bits != 16) throw py::value_error("precision: expected 8 or 16");
    maps.precision = static_cast<int>(bits);
    maps.curvature_radius =
        number("curvature_radius", o.curvature_radius, quelt_app::kMinRadius, quelt_app::kMaxRadius);
}

// Serves simplify() and batch(). The algorithm travels on as text, so its spelling is checked
// here, before a job starts. A ratio of exactly 0 or 1 is accepted.
quelt_app::SimplifyParams simplify_params(const py::object& ratio, const py::object& algorithm) {
    quelt_app::SimplifyParams params;
    params.ratio = number("ratio", ratio, 0, 1);
    if (!py::isinstance<py::str>(algorithm)) throw py::type_error("algorithm must be a str");
    params.algorithm = algorithm.cast<std::string>();
    if (params.algorithm != "quadric" && params.algorithm != "meshopt") {
        throw py::value_error("algorithm: expected \"quadric\" or \"meshopt\", got " + std::string(py::repr(algorithm)));
    }
    // As on the command line: a stopped simplification writes nothing.
    params.keep_partial_on_cancel = false;
    return params;
}

// Shows the pattern of the single-file calls: decode the keywords while the interpreter lock is
// held, run the job through run_blocking(), then turn a failed Result into an exception. The
// decoding cannot move into the job, since the worker runs without the lock and must not touch a
// Python object. The locals captured by reference outlive the worker because run_blocking() joins
// it before returning.
void convert(const std::filesystem::path& input, const std::filesystem::path& output, const py::object& max_vertices,
             const py::object& weld, const py::object& smooth_normals, const py::object& compress,
             const py::object& compress_bits, const py::object& progress) {
    const auto import = model_options(max_vertices, weld, smooth_normals);
    const auto out = output_of(output, compress, compress_bits);
    ScriptProgress reporter;
    quelt_optimizer::Result<void> result;
    // `progress` does not enter the job, which sees only the reporter; run_blocking() makes the
    // callback on this thread. `result` is assigned on the worker, and the join orders that write
    // before the read in raise_on().
    run_blocking(progress, reporter, [&] { result = quelt_app::convert_job(path_text(input), out, import, nullptr, &reporter); });
    raise_on(result);
}

// The parameters after the two paths are all py::object and pair with the py::arg list in the
// module definition by position. A swap on either side compiles and feeds one keyword's value to
// another, so both lists have to change together.
void bake(const std::filesystem::path& input, const std::filesystem::path& output, const py::object& rays,
          const py::object& radius, const py::object& intensity, const py::object& minimum, const py::object& cavity,
          const py::object& smooth, const py::object& ground, const py::object& place_nodes,
          const py::object& seamless, const py::object& area_samples, const py::object& max_error,
          const py::object& ao_model, const py::object& target, const py::object& map, const py::object& pack,
          const py::object& precision, const py::object& curvature_radius, const py::object& max_vertices,
          const py::object& weld, const py::object& smooth_normals, const py::object& compress,
          const py::object& compress_bits, const py::object& progress) {
    auto params = bake_params(rays, radius, intensity, minimum, cavity, smooth, ground);
    // apply_quality() takes the inner RaySettings and not the whole BakeParams, so that
    // occlusion(), which has no BakeParams, can share it.
    apply_quality({place_nodes, seamless, area_samples, max_error, ao_model}, params.ray);
    apply_maps({target, map, pack, precision, curvature_radius}, params.maps);
    const auto import = model_options(max_vertices, weld, smooth_normals);
    const auto out = output_of(output, compress, compress_bits);
    ScriptProgress reporter;
    quelt_optimizer::Result<void> result;
    run_blocking(progress, reporter, [&] { result = quelt_app::bake_job(path_text(input), out, params, reporter, import); });
    raise_on(result);
}

py::dict simplify(const std::filesystem::path& input, const std::filesystem::path& output, const py::object& ratio,
                  const py::object& algorithm, const py::object& max_vertices, const py::object& weld,
                  const py::object& smooth_normals, const py::object& compress, const py::object& compress_bits,
                  const py::object& progress) {
    const auto params = simplify_params(ratio, algorithm);
    const auto import = model_options(max_vertices, weld, smooth_normals);
    const auto out = output_of(output, compress, compress_bits);
    ScriptProgress reporter;
    // A Result that carries a value starts here as an error, and the job overwrites it. Should the
    // job throw, run_blocking() rethrows and this starting text is not seen.
    quelt_optimizer::Result<quelt_app::SimplifyResult> result = quelt_optimizer::Error("not run");
    run_blocking(progress, reporter, [&] { result = quelt_app::simplify_job(path_text(input), out, params, reporter, import); });
    if (!result) throw ScriptError(result.error().describe());
    // Creating Python objects needs the interpreter lock, which this thread holds again once
    // run_blocking() has returned.
    return py::dict("triangles_before"_a = result->original_triangles, "triangles_after"_a = result->simplified_triangles);
}

// A batch's files counted for the progress callback.
class ScriptObserver : public quelt_app::BatchObserver {
public:
    // Keeps a reference, so the ScriptProgress has to outlive the observer; batch() declares them
    // in that order. total is the number of planned files and stays fixed for the run.
    ScriptObserver(ScriptProgress& progress, size_t total) : progress_(progress), total_(total) {}
    // Announces the new name without moving the fraction: with 1 of 4 files done it reports 0.25
    // beside the file that starts. When files overlap, the message is simply the latest one to
    // start or finish.
    void file_started(const quelt_app::PlannedFile& file) override {
        std::lock_guard lock(mutex_);
        progress_.set(fraction(), file.input);
    }
    // The outcome is not looked at, so a failed file moves the fraction just as a written one
    // does.
    void file_finished(const quelt_app::PlannedFile& file, const quelt_app::FileOutcome&) override {
        // Files can finish on several threads, so counting and reporting are one step under this
        // mutex. If the lock ended after the increment, a slower thread could set 0.25 after
        // another had set 0.5, and the progress would run backwards.
        std::lock_guard lock(mutex_);
        ++done_;
        progress_.set(fraction(), file.input);
    }

private:
    // The caller must hold mutex_, since this reads done_. A total of zero gives 1 in place of a
    // division of zero by zero.
    double fraction() const { return total_ == 0 ? 1.0 : static_cast<double>(done_) / static_cast<double>(total_); }
    ScriptProgress& progress_;
    size_t total_;
    size_t done_ = 0;
    // Taken before the reporter's own mutex, which set() locks inside it. ScriptProgress does not
    // call back into the observer, so the two are not taken in the opposite order.
    std::mutex mutex_;
};

// Decodes the keywords, checks their names, plans the files, prepares the destinations and only
// then starts the worker. A bad keyword therefore raises before the inputs are planned or a
// destination is prepared.
py::list batch(const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& out_dir,
               const std::string& command, const py::object& jobs, const py::object& skip_existing,
               const py::object& shard, const py::object& report, const py::object& recursive, const py::object& progress,
               const py::kwargs& options) {
    quelt_app::BatchSettings settings;
    // The command's own keywords, with the command line's defaults.
    auto take = [&](const char* key, py::object fallback) -> py::object {
        if (!options.contains(key)) return fallback;
        return options[key];
    };
    // Grows with the chosen command and has to list each key passed to take(): a key taken but not
    // listed would be refused below, and one listed but not taken would be accepted and have no
    // effect.
    std::vector<std::string> known = {"max_vertices", "weld", "smooth_normals", "compress", "compress_bits"};
    // max_vertices falls back to the struct's own default, as in the single-file calls.
    const quelt_optimizer::ImportOptions defaults;
    settings.import = model_options(take("max_vertices", py::int_(defaults.max_vertices)), take("weld", py::bool_(false)),
                                    take("smooth_normals", py::none()));
    // The fallback of 14 bits is a literal here, while the single-file calls bind
    // CompressionSettings' own default; the two have to stay equal for batch() to match them.
    settings.compression = compression_options(take("compress", py::none()), take("compress_bits", py::int_(14)));
    if (command == "convert") {
        settings.command = quelt_app::BatchCommand::Convert;
    } else if (command == "bake") {
        settings.command = quelt_app::BatchCommand::Bake;
        // These literals repeat the defaults bound for bake(), so that a batch without options
        // uses the settings of a plain bake() call. Change both together.
        settings.bake = bake_params(take("rays", py::int_(1024)), take("radius", py::float_(0.05)),
                                    take("intensity", py::float_(1.0)), take("min", py::float_(0.05)),
                                    take("cavity", py::float_(0.0)), take("smooth", py::bool_(false)),
                                    take("ground", py::bool_(false)));
        // Default instances supply the fallbacks of the quality and map keywords, so their values
        // need no further copy here.
        const QualityOptions off;
        apply_quality({take("place_nodes", off.place_nodes), take("seamless", off.seamless),
                       take("area_samples", off.area_samples), take("max_error", off.max_error),
                       take("ao_model", off.ao_model)},
                      settings.bake.ray);
        const MapOptions maps;
        apply_maps({take("target", maps.target), take("map", maps.map), take("pack", maps.pack),
                    take("precision", maps.precision), take("curvature_radius", maps.curvature_radius)},
                   settings.bake.maps);
        known.insert(known.end(), {"rays", "radius", "intensity", "min", "cavity", "smooth", "ground", "place_nodes",
                                   "seamless", "area_samples", "max_error", "ao_model", "target", "map", "pack",
                                   "precision", "curvature_radius"});
    } else if (command == "simplify") {
        settings.command = quelt_app::BatchCommand::Simplify;
        // These two fallbacks repeat the defaults bound for simplify().
        settings.simplify = simplify_params(take("ratio", py::float_(0.5)), take("algorithm", py::str("quadric")));
        known.insert(known.end(), {"ratio", "algorithm"});
    } else {
        throw py::value_error("command: expected \"convert\", \"bake\" or \"simplify\", got \"" + command + "\"");
    }
    // Runs after the values are decoded, so a bad value of a known keyword is reported ahead of an
    // unknown name. rays=64 with "convert" ends here: that branch does not take rays, and without
    // this check the keyword would be dropped without a word.
    for (const auto& item : options) {
        const std::string key = py::str(item.first);
        if (std::find(known.begin(), known.end(), key) == known.end()) {
            throw py::type_error("batch() got an unexpected keyword argument '" + key + "' for " + command);
        }
    }
    // None leaves settings.jobs as BatchSettings initialises it.
    if (!jobs.is_none()) settings.jobs = static_cast<unsigned>(whole_number("jobs", jobs, 1, 1024));

    quelt_app::PlanOptions plan_options;
    for (const auto& input : inputs) plan_options.inputs.push_back(path_text(input));
    plan_options.out_dir = path_text(out_dir);
    plan_options.recursive = flag("recursive", recursive);
    plan_options.skip_existing = flag("skip_existing", skip_existing);
    if (!shard.is_none()) {
        // A str goes to parse_shard() as given and a pair is joined first, so (2, 4) becomes "2/4"
        // and both forms share one parser. Another kind of object is turned into text as well, and
        // the parser judges it.
        const std::string text = py::isinstance<py::str>(shard) ? shard.cast<std::string>()
                                 : py::isinstance<py::tuple>(shard) && py::len(shard) == 2
                                     ? std::string(py::str(shard.cast<py::tuple>()[0])) + "/" + std::string(py::str(shard.cast<py::tuple>()[1]))
                                     : std::string(py::str(shard));
        auto parsed = quelt_app::parse_shard(text);
        if (!parsed) throw py::value_error("shard: " + parsed.error().message());
        plan_options.shard = *parsed;
    }
    // The cast takes a str or a path object. The plan and the run settings get the same text, and
    // the error after the run quotes it.
    if (!report.is_none()) plan_options.report = path_text(report.cast<std::filesystem::path>());
    settings.report_path = plan_options.report;
    // Planning comes first, so a plan that fails raises before prepare_destinations() is reached.
    // Both calls run on this thread with the interpreter lock held; only the batch itself moves to
    // the worker.
    auto plan = quelt_app::plan_batch(plan_options);
    if (!plan) throw ScriptError(plan.error().describe());
    if (auto ready = quelt_app::prepare_destinations(plan_options.out_dir, plan_options.report); !ready) {
        throw ScriptError(ready.error().describe());
    }

    ScriptProgress reporter;
    ScriptObserver observer(reporter, plan->files.size());
    quelt_app::BatchResult result;
    // The batch reads the reporter's own stop flag, the one run_blocking() sets on Ctrl-C or when
    // the callback raises. In those cases the exception leaves this function, and no list is built
    // from the partial result.
    run_blocking(progress, reporter, [&] { result = quelt_app::run_batch(*plan, settings, observer, reporter.stop); });
    // A failed report is the only outcome turned into an exception here; the failure of a single
    // file stays in that file's entry. The test follows the run, so the files have been handled by
    // then.
    if (result.report_error) throw ScriptError("Failed to write the report " + settings.report_path + ": " + result.report_error->describe());
    py::list files;
    for (const auto& entry : result.report["files"]) {
        py::dict file;
        for (const auto& [key, value] : entry.items()) {
            // Unsigned is tested ahead of the general number case because an unsigned value
            // satisfies both: a count of 12 stays the int 12, while 0.5 becomes a float. A value
            // that is neither text nor a number, such as null, gets no key, so readers of the dict
            // have to allow for its absence.
            if (value.is_string()) file[py::str(key)] = value.get<std::string>();
            else if (value.is_number_unsigned()) file[py::str(key)] = value.get<uint64_t>();
            else if (value.is_number()) file[py::str(key)] = value.get<double>();
        }
        files.append(file);
    }
    return files;
}

// A float array of shape (V, 3), read in place when it is C-contiguous float32.
py::array_t<float, py::array::c_style> vectors(const char* name, const py::object& value) {
    // ensure() gives an empty handle, without throwing, when the value cannot become an array. The
    // test for that has to come first, since the checks after it would read a null object.
    // Integers fail the kind 'f' test, and float16 fails on its 2-byte items.
    const py::array array = py::array::ensure(value);
    if (!array || (array.dtype().kind() != 'f') || (array.itemsize() != 4 && array.itemsize() != 8) || array.ndim() != 2 ||
        array.shape(1) != 3) {
        throw py::type_error(std::string(name) + " must be an array of shape (V, 3) of float32 or float64");
    }
    // float64 or strided input comes back as a new array. Either way the returned object holds a
    // reference to its buffer, so the caller must keep it for as long as it uses data().
    return py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(array);
}

// Lengths and index range are settled here because mesh_occlusion() gets bare pointers and counts.
// positions, index_array, converted and normals hold the memory behind those pointers and must
// stay in scope until run_blocking() returns.
py::array_t<float> occlusion(const py::object& positions_in, const py::object& indices_in, const py::object& normals_in,
                             const py::object& rays, const py::object& radius, const py::object& absolute_radius,
                             const py::object& cavity, const py::object& smooth, const py::object& ground,
                             const py::object& seamless, const py::object& area_samples, const py::object& max_error,
                             const py::object& ao_model, const py::object& progress) {
    const auto positions = vectors("positions", positions_in);
    const size_t vertex_count = static_cast<size_t>(positions.shape(0));
    const py::array index_array = py::array::ensure(indices_in);
    // Signed and unsigned integers pass, flat or in rows of three. Floats and bools are refused,
    // not rounded or converted.
    if (!index_array || (index_array.dtype().kind() != 'i' && index_array.dtype().kind() != 'u') ||
        !(index_array.ndim() == 1 || (index_array.ndim() == 2 && index_array.shape(1) == 3))) {
        throw py::type_error("indices must be an integer array of shape (T, 3) or (3T,)");
    }
    // Only the flat form can fail this, as rows of three divide evenly. Eight indices would make
    // two triangles with two left over; an empty array passes.
    if (index_array.size() % 3 != 0) throw py::value_error("indices: " + std::to_string(index_array.size()) + " indices do not make whole triangles");
    // 32-bit unsigned indices in C order are read in place; others are
    // widened first.
    const uint32_t* index_data = nullptr;
    // Stays empty when the indices are read in place. Otherwise it owns the 32-bit copy that
    // index_data points to, so it has to live in this outer scope and must not be resized
    // afterwards.
    std::vector<uint32_t> converted;
    const size_t index_count = static_cast<size_t>(index_array.size());
    // Builds the exception and leaves the throw to the two loops. int64_t holds each uint32_t
    // index as well as the negative ones the message may have to show.
    auto out_of_range = [&](int64_t index) {
        return py::value_error("indices: index " + std::to_string(index) + " is not a vertex of the " +
                               std::to_string(vertex_count) + " given");
    };
    // is() compares dtype objects, not their meaning. An equivalent dtype held in another object
    // takes the copying branch, which yields the same indices at the cost of memory. The
    // contiguity flag is needed because the pointer is then read as one unbroken run.
    if (index_array.dtype().is(py::dtype::of<uint32_t>()) && (index_array.flags() & py::array::c_style) != 0) {
        index_data = static_cast<const uint32_t*>(index_array.data());
        for (size_t i = 0; i < index_count; ++i) {
            if (index_data[i] >= vertex_count) throw out_of_range(index_data[i]);
        }
    } else {
        // Going through int64 keeps negative values visible: cast straight to uint32, -1 would
        // become 4294967295 and be reported as that. The c_style flag puts a (T, 3) array in row
        // order, so the flat loop reads triangle by triangle whatever the input's layout.
        const auto wide = py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(index_array);
        const int64_t* raw = wide.data();
        converted.resize(index_count);
        for (size_t i = 0; i < index_count; ++i) {
            if (raw[i] < 0 || static_cast<uint64_t>(raw[i]) >= vertex_count) throw out_of_range(raw[i]);
            converted[i] = static_cast<uint32_t>(raw[i]);
        }
        index_data = converted.data();
    }
    py::array_t<float, py::array::c_style> normals;
    if (!normals_in.is_none()) {
        normals = vectors("normals", normals_in);
        // Only vertex_count goes with the pointers, so the normals must match the positions one
        // for one.
        if (static_cast<size_t>(normals.shape(0)) != vertex_count) {
            throw py::value_error("normals: " + std::to_string(normals.shape(0)) + " normals for " +
                                  std::to_string(vertex_count) + " positions");
        }
    }

    quelt_optimizer::RaySettings settings;
    settings.rays = whole_number("rays", rays, 1, quelt_app::kMaxRays);
    settings.cavity = number("cavity", cavity, 0, 1);
    settings.softening_passes = flag("smooth", smooth) ? quelt_optimizer::kSofteningPasses : 0;
    settings.ground = flag("ground", ground);
    apply_quality({py::bool_(false), seamless, area_samples, max_error, ao_model}, settings, false);
    // Both are bound to None so that a given value can be told from an absent one. With 0.05 bound
    // for radius, as in bake(), absolute_radius alone would look like a clash.
    if (!radius.is_none() && !absolute_radius.is_none()) throw py::value_error("give radius or absolute_radius, not both");
    if (!radius.is_none()) settings.radius = number("radius", radius, quelt_app::kMinRadius, quelt_app::kMaxRadius);
    if (!absolute_radius.is_none()) {
        // These bounds keep out zero, negative and non-finite lengths while leaving room for very
        // small and very large units.
        const float absolute = number("absolute_radius", absolute_radius, 1e-30, 1e30);
        // The bake's radius is a fraction of the diagonal of the box around the positions.
        float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
        // A box of 3 by 4 by 12 has the diagonal sqrt(9 + 16 + 144) = 13, so absolute_radius=0.65
        // becomes the radius 0.05.
        const float* p = positions.data();
        for (size_t v = 0; v < vertex_count; ++v) {
            for (size_t k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[3 * v + k]), hi[k] = std::max(hi[k], p[3 * v + k]);
        }
        float diagonal = 0;
        // With no vertices the box is still infinite, so the count in the condition skips the sum
        // and the diagonal stays 0.
        for (size_t k = 0; k < 3 && vertex_count > 0; ++k) diagonal += (hi[k] - lo[k]) * (hi[k] - lo[k]);
        diagonal = std::sqrt(diagonal);
        // Positions that all coincide leave nothing to divide by. For them, and for a diagonal
        // that is not finite, settings.radius keeps its default.
        if (diagonal > 0 && std::isfinite(diagonal)) settings.radius = absolute / diagonal;
    }

    quelt_optimizer::MeshArrays mesh;
    mesh.positions = positions.data();
    mesh.vertex_count = vertex_count;
    mesh.indices = index_data;
    mesh.index_count = index_count;
    // Null when the caller gave no normals; the local `normals` array is then a placeholder and is
    // not passed on.
    mesh.normals = normals_in.is_none() ? nullptr : normals.data();
    ScriptProgress reporter;
    quelt_optimizer::Result<std::vector<uint8_t>> result = quelt_optimizer::Error("not run");
    run_blocking(progress, reporter, [&] { result = quelt_optimizer::mesh_occlusion(mesh, settings, reporter); });
    if (!result) throw ScriptError(result.error().describe());
    // Made only after the worker has ended, since a NumPy array cannot be created without the
    // interpreter lock.
    py::array_t<float> out(static_cast<py::ssize_t>(vertex_count));
    float* values = out.mutable_data();
    // Bytes are scaled to the range 0 to 1: 255 gives 1 and 51 gives 0.2. A vertex past the end of
    // the result gets 1, fully open, so the output has one value for each position.
    for (size_t v = 0; v < vertex_count; ++v) values[v] = v < result->size() ? static_cast<float>((*result)[v]) / 255.0f : 1.0f;
    return out;
}

}  // namespace
}  // namespace quelt_python

// Python passes the defaults bound here when a keyword is left out, so they go through the same
// decoders as a caller's own values. The py::arg names are the module's public interface.
PYBIND11_MODULE(quelt_ao, m) {
    using namespace quelt_python;
    m.doc() = R"(Quelt AO Baker: bake ambient occlusion into 3D models from Python.

The functions run the jobs of the command-line tool quelt-ao-baker-cli in
this process, with its defaults and its bounds, and write the same bytes.
Long calls release the interpreter lock; Ctrl-C stops them and raises
KeyboardInterrupt, and a stopped call writes nothing. Failures raise
quelt_ao.Error with the whole message the command line prints; values out
of range raise ValueError, values of the wrong kind TypeError.

Every function takes progress=callable(fraction, message), called on the
calling thread at most ten times a second.)";

    // Error derives from RuntimeError, so code that catches RuntimeError catches it too.
    // ValueError and TypeError need no registration: pybind11 translates py::value_error and
    // py::type_error itself.
    py::register_exception<ScriptError>(m, "Error", PyExc_RuntimeError);
    // Each docstring starts with its own signature, written as Python
    // shows keyword defaults.
    py::options options;
    // Applies to functions defined while `options` is alive, so it has to stay above the first
    // m.def(). Without it pybind11 would put a generated signature ahead of the written one.
    options.disable_function_signatures();

    // Read from the structs, so the bound defaults follow them. The docstrings spell the same
    // values as literals, such as 67108864 and 14, and those have to be changed by hand.
    const quelt_optimizer::ImportOptions model_defaults;
    const quelt_optimizer::CompressionSettings compression_defaults;

    // py::kw_only() makes what follows input and output keyword-only for Python callers, so
    // options can be added or moved without breaking calls. The C++ parameter list still has to
    // follow the same order.
    m.def("convert", &convert, py::arg("input"), py::arg("output"), py::kw_only(),
          py::arg("max_vertices") = model_defaults.max_vertices, py::arg("weld") = false,
          py::arg("smooth_normals") = py::none(), py::arg("compress") = py::none(),
          py::arg("compress_bits") = compression_defaults.position_bits, py::arg("progress") = py::none(),
          R"(convert(input, output, *, max_vertices=67108864, weld=False, smooth_normals=None,
        compress=None, compress_bits=14, progress=None)

Read a GLB, OBJ, STL (binary or text) or 3MF model and write it as GLB.
A compressed GLB (Draco, meshopt, quantized) is written plain unless
compress asks otherwise. The output is written beside itself and renamed
into place: it is complete or left as it was.

Model options (off by default; then the output is the file's own data):
  max_vertices    largest number of vertices a model may expand to (a 3MF
                  build through its components, an OBJ or text STL with
                  every face corner its own vertex), 1 to 4294967295
  weld            merge vertices whose attributes are all bitwise equal
  smooth_normals  compute normals from the geometry, replacing stored ones,
                  and weld: True for 30 degrees, or the angle (0 to 180)
                  beyond which edges stay sharp
Compression:
  compress        "meshopt" or "draco": store the written meshes compressed
  compress_bits   bits of the position grid over the largest extent, 8 to 16)");

    // The Python name `min` lands in the C++ parameter `minimum`, since names are paired by
    // position. The docstring gives kCurvatureRadius as 0.02 and the ray limit as 65536; both are
    // plain text and do not follow the constants.
    m.def("bake", &bake, py::arg("input"), py::arg("output"), py::kw_only(), py::arg("rays") = 1024,
          py::arg("radius") = 0.05, py::arg("intensity") = 1.0, py::arg("min") = 0.05, py::arg("cavity") = 0.0,
          py::arg("smooth") = false, py::arg("ground") = false, py::arg("place_nodes") = false,
          py::arg("seamless") = false, py::arg("area_samples") = false, py::arg("max_error") = 0.0,
          py::arg("ao_model") = "falloff", py::arg("target") = "color", py::arg("map") = "ao",
          py::arg("pack") = py::none(), py::arg("precision") = 8,
          py::arg("curvature_radius") = quelt_optimizer::kCurvatureRadius,
          py::arg("max_vertices") = model_defaults.max_vertices, py::arg("weld") = false,
          py::arg("smooth_normals") = py::none(), py::arg("compress") = py::none(),
          py::arg("compress_bits") = compression_defaults.position_bits, py::arg("progress") = py::none(),
          R"(bake(input, output, *, rays=1024, radius=0.05, intensity=1.0, min=0.05, cavity=0.0,
     smooth=False, ground=False, place_nodes=False, seamless=False, area_samples=False,
     max_error=0.0, ao_model="falloff", target="color", map="ao", pack=None, precision=8,
     curvature_radius=0.02, max_vertices=67108864, weld=False, smooth_normals=None,
     compress=None, compress_bits=14, progress=None)

Bake per-vertex ambient occlusion into the COLOR_0 vertex colours of a model
and write GLB: the bytes quelt-ao-baker-cli bake writes with the same
settings.

  rays        rays per vertex, 1 to 65536
  radius      ray length as a fraction of the model's diagonal, 0.001 to 1
  intensity   how strongly occlusion darkens, 0 to 10
  min         lowest brightness factor, 0 to 1
  cavity      strength of the short-range detail pass, 0 to 1 (0: off)
  smooth      soften the result over the mesh's connectivity
  ground      bake as if the model stood on a floor at its lowest point
  place_nodes place every part where its nodes put it; a mesh used by
              several nodes gets the mean of its copies
  seamless    one value for all corners at one position
  area_samples sample the surface around each vertex and smooth by
              distance (for coarse meshes)
  max_error   adaptive sampling: a vertex stops casting once the standard
              error of its estimate is below this many levels of 255,
              0 to 64 (0: off; rays stays the ceiling)
  ao_model    "falloff" (a hit counts by its distance) or "classic" (any
              hit within the radius occludes fully)
  target      where the map goes: "color" multiplies it into COLOR_0's RGB;
              "red", "green", "blue" or "alpha" write it into that channel
              and keep the others; "attribute" writes _OCCLUSION,
              _THICKNESS or _CURVATURE and keeps COLOR_0
  map         "ao", "thickness" (thin places bright) or "curvature"
              (convex bright, cavities dark, flat 0.5)
  pack        several maps, each into its channel of COLOR_0, as
              "r=ao,g=thickness,b=curvature"; not with target or map
  precision   8, or 16 for normalized 16-bit values
  curvature_radius  curvature's reach as a fraction of the diagonal,
              0.001 to 1
Model options and compression as for convert().)");

    // batch() does not read what is bound here, so a new default for ratio or algorithm has to be
    // entered there as well.
    m.def("simplify", &simplify, py::arg("input"), py::arg("output"), py::kw_only(), py::arg("ratio") = 0.5,
          py::arg("algorithm") = "quadric", py::arg("max_vertices") = model_defaults.max_vertices,
          py::arg("weld") = false, py::arg("smooth_normals") = py::none(), py::arg("compress") = py::none(),
          py::arg("compress_bits") = compression_defaults.position_bits, py::arg("progress") = py::none(),
          R"(simplify(input, output, *, ratio=0.5, algorithm="quadric", max_vertices=67108864,
         weld=False, smooth_normals=None, compress=None, compress_bits=14, progress=None)

Reduce the triangle count of every mesh and write GLB. Returns
{"triangles_before": N, "triangles_after": M}.

  ratio       fraction of each primitive's triangles to keep, 0 to 1
  algorithm   "quadric" (ours) or "meshopt"
Model options and compression as for convert().)");

    // The trailing py::kwargs parameter has no py::arg: pybind11 gathers into it the keywords that
    // match none of the names listed. A command option must therefore not share a name with one of
    // batch()'s own, such as jobs or report, or it would not reach `options`.
    m.def("batch", &batch, py::arg("inputs"), py::arg("out_dir"), py::arg("command"), py::kw_only(),
          py::arg("jobs") = py::none(), py::arg("skip_existing") = false, py::arg("shard") = py::none(),
          py::arg("report") = py::none(), py::arg("recursive") = false, py::arg("progress") = py::none(),
          R"(batch(inputs, out_dir, command, *, jobs=None, skip_existing=False, shard=None,
      report=None, recursive=False, progress=None, **options)

Run convert, bake or simplify (command) over files and folders, as
quelt-ao-baker-cli COMMAND INPUT... --out-dir DIR does: out_dir/<path
relative to its input>.glb for each, the same bytes as the single-file
call, several files at once, a failing file reported while the rest go on.
Returns one dict per file: input, output, status ("ok", "failed",
"skipped", "cancelled"), error, seconds, and the vertices, triangles and
bytes of the file written. options are the command's keywords.

  jobs            files at once, 1 to 1024 (None: one per processor)
  skip_existing   leave files whose output is newer than the input
  shard           "I/N" or (I, N): only the I-th of N shares of the inputs
  report          also write the JSON report the command line writes
  recursive       take models from subfolders too
progress gets the fraction of files done and the file's name.)");

    // normals stands before py::kw_only(), so it may be given by position, unlike the options.
    // With both radius keywords left at None, the radius used is the one RaySettings starts with.
    m.def("occlusion", &occlusion, py::arg("positions"), py::arg("indices"), py::arg("normals") = py::none(),
          py::kw_only(), py::arg("rays") = 1024, py::arg("radius") = py::none(), py::arg("absolute_radius") = py::none(),
          py::arg("cavity") = 0.0, py::arg("smooth") = false, py::arg("ground") = false,
          py::arg("seamless") = false, py::arg("area_samples") = false, py::arg("max_error") = 0.0,
          py::arg("ao_model") = "falloff", py::arg("progress") = py::none(),
          R"(occlusion(positions, indices, normals=None, *, rays=1024, radius=None,
          absolute_radius=None, cavity=0.0, smooth=False, ground=False, seamless=False,
          area_samples=False, max_error=0.0, ao_model="falloff", progress=None)

The bake's occlusion of one mesh given as arrays, with no file: a float32
array of one value per vertex in [0, 1], the value the bake maps to colours
(1 is open). No colour mapping (intensity, min) is applied.

  positions        array (V, 3) of float32 or float64; float32 in C order is
                   read in place
  indices          integer array (T, 3) or (3T,)
  normals          array (V, 3), or None for the normals the bake finds from
                   the triangles
  radius           ray length as a fraction of the positions' diagonal,
                   0.001 to 1 (0.05 when neither radius is given)
  absolute_radius  ray length in the positions' units (not with radius)
  rays, cavity, smooth, ground, seamless, area_samples, max_error, ao_model
                   as for bake().
An exception raised by progress stops the call and propagates: a way to
cancel it from the callback.)");
}
