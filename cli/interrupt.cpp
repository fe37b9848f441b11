#include "cli/interrupt.hpp"

#include <csignal>

namespace quelt_cli {
namespace {

// Lock-free, so touching it from the signal handler is safe.
std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_interrupt(int) {
    g_interrupted.store(true);
    std::signal(SIGINT, SIG_DFL);
}

}  // namespace

InterruptGuard::InterruptGuard() {
    g_interrupted.store(false);
    std::signal(SIGINT, on_interrupt);
}

InterruptGuard::~InterruptGuard() { std::signal(SIGINT, SIG_DFL); }

const std::atomic<bool>& InterruptGuard::flag() const { return g_interrupted; }

}  // namespace quelt_cli
