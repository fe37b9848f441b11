// Fixtures shared by the glb module's tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "glb/glb.hpp"

namespace quelt_test {

// A fresh folder under the system temporary folder, removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
void write_file(const std::string& path, const std::string& text);
std::vector<uint8_t> read_file(const std::string& path);

// A GLB file from raw chunk contents; `bin` is written only when `with_bin`.
std::vector<uint8_t> glb_bytes(const std::string& json, const std::vector<uint8_t>& bin, bool with_bin = true);

// A ZIP archive (deflated entries) holding the given name/content pairs.
void write_zip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries);

using Vec3 = std::array<float, 3>;
// Reads `count` vectors of three floats from `bin` at byte `offset`.
std::vector<Vec3> floats3(const std::vector<uint8_t>& bin, size_t offset, size_t count);
std::vector<uint32_t> uints(const std::vector<uint8_t>& bin, size_t offset, size_t count);

// The written JSON text of a document, as write_glb would emit it.
std::string json_text(const quelt_optimizer::Json& json);

}  // namespace quelt_test
