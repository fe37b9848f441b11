#include "app/shell/self_install.hpp"

#include <sys/stat.h>

#include "glb/file_io.hpp"

namespace quelt_shell {

quelt_optimizer::Result<void> replace_file_atomically(const std::filesystem::path& target,
                                                      std::span<const uint8_t> bytes) {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        return quelt_optimizer::Error("the install target is not a regular file");
    }
    // The program's one writer: the old program's mode is kept, a new one is
    // runnable, and a failure leaves the old program in place.
    auto written = quelt_optimizer::write_file_atomically(target.string(), bytes, quelt_optimizer::FileMode::Executable);
    if (!written) return quelt_optimizer::Error("cannot replace " + target.string() + ": " + written.error().message());
    return {};
}

}  // namespace quelt_shell
