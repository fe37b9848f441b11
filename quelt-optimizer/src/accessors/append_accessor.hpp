// Appending data to a document: the bytes at the next multiple of four of
// the binary chunk, a buffer view of them and an accessor that names it.
// Every stage that writes new vertex data writes it this way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "error/error.hpp"
#include "glb/glb.hpp"

namespace quelt_optimizer {

// Appends the bytes and a view of them (with `byteStride` when `byte_stride`
// is not 0); returns the view's index.
uint64_t append_buffer_view(Json& views, std::vector<uint8_t>& bin, const void* data, size_t size, size_t byte_stride = 0);

// Appends to loose arrays (for stages that assemble a document's arrays
// apart from it). `accessor` gets its `bufferView`; the view gets a
// `byteStride` when `byte_stride` is not 0. Returns the accessor's index.
uint64_t append_accessor(Json& views, Json& accessors, std::vector<uint8_t>& bin, const void* data, size_t size,
                         Json accessor, size_t byte_stride = 0);

// The same on a document; fails ("No bufferViews", "No accessors") when it
// lacks either array. Does not update the buffer's length.
Result<uint64_t> append_accessor(GlbData& glb, const void* data, size_t size, Json accessor, size_t byte_stride = 0);

}  // namespace quelt_optimizer
