// Ctrl-C as a cancellation request: the first SIGINT sets a flag that the
// running stage polls; a second one ends the process at once.
#pragma once

#include <atomic>

namespace quelt_cli {

class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    const std::atomic<bool>& flag() const;
    bool interrupted() const { return flag().load(); }
};

}  // namespace quelt_cli
