// Small pieces the command layer's tests share.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "app/commands/progress_event.hpp"

namespace quelt_app {

// For commands whose progress a test does not look at.
class NoEvents : public EventEmitter {
public:
    void emit(const char*, const ProgressEvent&) override {}
};

// A whole file's bytes; empty when it cannot be read.
inline std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace quelt_app
