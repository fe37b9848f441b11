// Keyword arguments of the module, decoded by the command line's rules: the
// same bounds and, for a value out of them, the same words in a ValueError
// ("rays: expected a whole number from 1 to 65536, got 0").
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>

#include "app/commands/processing_jobs.hpp"
#include "compression/compressed_meshes.hpp"
#include "glb/glb.hpp"

namespace quelt_python {

uint64_t whole_number(const char* name, const pybind11::object& value, uint64_t min, uint64_t max);
float number(const char* name, const pybind11::object& value, double min, double max);
bool flag(const char* name, const pybind11::object& value);

// max_vertices, weld, smooth_normals (None or False: off; True: the default
// angle; a number of degrees).
quelt_optimizer::ImportOptions model_options(const pybind11::object& max_vertices, const pybind11::object& weld,
                                             const pybind11::object& smooth_normals);

// compress (None, "none", "meshopt", "draco") and compress_bits.
quelt_optimizer::CompressionSettings compression_options(const pybind11::object& compress,
                                                         const pybind11::object& compress_bits);

}  // namespace quelt_python
