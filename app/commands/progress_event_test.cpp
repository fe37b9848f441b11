/*
 * Pins the exact JSON text of progress events and the percentages that UiProgress derives from raw
 * advance counts. The tests drive UiProgress through a collecting emitter that keeps every event
 * as its JSON line, then compare those lines with the expected ones. The last test advances from
 * four threads at once, which is why the collector guards its list.
 */
#include "app/commands/progress_event.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace quelt_app {
namespace {

class CollectingEmitter : public EventEmitter {
public:
    void emit(const char* channel, const ProgressEvent& event) override {
        // Several threads may emit at once, so push_back needs the lock. The tests read the lines
        // without it, once the workers have joined.
        std::lock_guard lock(mutex);
        EXPECT_STREQ(channel, "ao-progress");
        lines.push_back(event.to_json());
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST(ProgressEvent, JsonHasTypeFirstThenMembersInOrder) {
    EXPECT_EQ((ProgressEvent{ProgressEvent::Type::Log, "Building scene...", 0, 0}).to_json(),
              R"({"type":"log","message":"Building scene..."})");
    EXPECT_EQ((ProgressEvent{ProgressEvent::Type::Log, "", 0, 0}).to_json(), R"({"type":"log","message":""})");
    // The quote and the newline are escaped, and the lone byte 0xFF, which is not valid UTF-8,
    // comes out as U+FFFD (EF BF BD) instead of failing the event.
    EXPECT_EQ((ProgressEvent{ProgressEvent::Type::Log, "a \"q\"\n\xFF", 0, 0}).to_json(),
              "{\"type\":\"log\",\"message\":\"a \\\"q\\\"\\n\xEF\xBF\xBD\"}");
    // The same text member goes out as "message" for a log and as "stage" for a start.
    EXPECT_EQ((ProgressEvent{ProgressEvent::Type::Start, "Calculating", 480, 0}).to_json(),
              R"({"type":"start","stage":"Calculating","total":480})");
    EXPECT_EQ((ProgressEvent{ProgressEvent::Type::Advance, "", 0, 12.5}).to_json(), R"({"type":"advance","percent":12.5})");
    // A whole percentage keeps its ".0", which the expected lines of the UiProgress tests rely on.
    EXPECT_EQ((ProgressEvent{ProgressEvent::Type::Advance, "", 0, 100}).to_json(), R"({"type":"advance","percent":100.0})");
    EXPECT_EQ((ProgressEvent{ProgressEvent::Type::Finish, "", 0, 0}).to_json(), R"({"type":"finish"})");
}

TEST(UiProgress, PercentagesFollowTheCurrentStage) {
    CollectingEmitter app;
    std::atomic<bool> cancel{false};
    UiProgress progress(app, cancel);
    progress.advance(3);              // before any stage: 0
    progress.start_stage("X", 0);
    progress.advance(5);              // total 0: 0
    // Counts add up within a stage: 2 of 200 is 1.0, then 4 of 200 is 2.0.
    progress.start_stage("A", 200);
    progress.advance(2);
    progress.advance(2);
    // A new stage starts again from nothing: 10 of 10 is 100.0, not 14 of 10.
    progress.start_stage("B", 10);
    progress.advance(10);
    progress.advance(5);              // beyond the total: not clamped
    progress.finish_stage();
    EXPECT_EQ(app.lines, (std::vector<std::string>{
                             R"({"type":"advance","percent":0.0})",
                             R"({"type":"start","stage":"X","total":0})",
                             R"({"type":"advance","percent":0.0})",
                             R"({"type":"start","stage":"A","total":200})",
                             R"({"type":"advance","percent":1.0})",
                             R"({"type":"advance","percent":2.0})",
                             R"({"type":"start","stage":"B","total":10})",
                             R"({"type":"advance","percent":100.0})",
                             R"({"type":"advance","percent":150.0})",
                             R"({"type":"finish"})",
                         }));
    EXPECT_FALSE(progress.is_cancelled());
    // The flag is shared with UiProgress, so a change made after construction must show.
    cancel = true;
    EXPECT_TRUE(progress.is_cancelled());
}

TEST(UiProgress, ConcurrentAdvancesLoseNothing) {
    CollectingEmitter app;
    std::atomic<bool> cancel{false};
    UiProgress progress(app, cancel);
    // Four threads with 1000 steps of 1 make exactly 4000, so a lost step would leave no line with
    // 100.0.
    progress.start_stage("S", 4000);
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) progress.advance(1);
        });
    }
    for (auto& w : workers) w.join();
    // Messages may arrive out of order, but exactly one carries the full sum.
    EXPECT_EQ(std::count(app.lines.begin(), app.lines.end(), R"({"type":"advance","percent":100.0})"), 1);
    // One start line and 4000 advance lines.
    EXPECT_EQ(app.lines.size(), 4001u);
}

}  // namespace
}  // namespace quelt_app
