/*
 * Turns a stage's progress calls into events on one channel and turns events into JSON text.
 * Starting a stage stores its total and clears the running sum; each advance adds to that sum and
 * sends the percentage reached.
 */
#include "app/commands/progress_event.hpp"

#include <cmath>

#include "glb/glb.hpp"
#include "glb/json_text.hpp"

namespace quelt_app {
namespace {

std::string json_string(const std::string& s) {
    // Invalid UTF-8 in a log line must not lose the message: replace it.
    return quelt_optimizer::Json(s).dump(-1, ' ', false, quelt_optimizer::Json::error_handler_t::replace);
}

}  // namespace

std::string ProgressEvent::to_json() const {
    switch (type) {
        case Type::Log: return "{\"type\":\"log\",\"message\":" + json_string(text) + "}";
        case Type::Start:
            return "{\"type\":\"start\",\"stage\":" + json_string(text) + ",\"total\":" + std::to_string(total) + "}";
        case Type::Advance:
            // JSON has no notation for infinity or NaN, so such a percentage is sent as 0.
            return "{\"type\":\"advance\",\"percent\":" +
                   quelt_optimizer::format_json_float(std::isfinite(percent) ? percent : 0.0) + "}";
        case Type::Finish: return "{\"type\":\"finish\"}";
    }
    // Reached only when type holds a value outside the enumeration.
    return "{}";
}

void UiProgress::start_stage(const std::string& name, uint64_t total) {
    // The total and the sum are separate atomics, so a stage must be started before its workers
    // advance.
    total_.store(total, std::memory_order_relaxed);
    done_.store(0, std::memory_order_relaxed);
    app_.emit(kProgressChannel, {ProgressEvent::Type::Start, name, total, 0});
}

void UiProgress::advance(uint64_t amount) {
    // Each caller computes its percentage from the sum its own addition
    // produced, so concurrent workers never lose an amount.
    const uint64_t sum = done_.fetch_add(amount, std::memory_order_relaxed) + amount;
    // 30 added to 30 of 120 gives 50 percent; a total of 0 gives 0 instead of a division by zero.
    // Workers may emit in another order than they added, so a percentage can arrive after a higher
    // one.
    const uint64_t total = total_.load(std::memory_order_relaxed);
    const double percent = total == 0 ? 0.0 : static_cast<double>(sum) / static_cast<double>(total) * 100.0;
    app_.emit(kProgressChannel, {ProgressEvent::Type::Advance, {}, 0, percent});
}

void UiProgress::finish_stage() { app_.emit(kProgressChannel, {ProgressEvent::Type::Finish, {}, 0, 0}); }

void UiProgress::log(const std::string& message) { app_.emit(kProgressChannel, {ProgressEvent::Type::Log, message, 0, 0}); }

}  // namespace quelt_app
