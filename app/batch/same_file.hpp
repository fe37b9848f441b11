// Whether two paths name one file, for refusals that protect inputs.
#pragma once

#include <string>

namespace quelt_app {

// The same device and inode, or (when one of them does not exist yet) the
// same path once resolved.
bool same_file(const std::string& a, const std::string& b);

}  // namespace quelt_app
