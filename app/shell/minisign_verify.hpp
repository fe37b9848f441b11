// Checks minisign signatures of downloaded update packages (Ed25519 through
// libsodium). Both signature algorithms minisign writes are accepted: the
// legacy "Ed" one, signed over the file itself, and the prehashed "ED" one,
// signed over the file's BLAKE2b-512 hash. The trusted comment's own
// signature is checked as well, so a comment cannot be swapped either.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace quelt_shell {

struct MinisignPublicKey {
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false;  // "ED" rather than the legacy "Ed"
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 64> signature{};
    std::string trusted_comment;  // without the "trusted comment: " prefix
    std::array<uint8_t, 64> global_signature{};
};

// Accepts the public key file's two lines, the Base64 text of that file (the
// form the build configuration carries), or the bare key line.
quelt_optimizer::Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// Accepts the four-line signature file or the Base64 text of it (the form an
// update manifest carries).
quelt_optimizer::Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Success only when `signature_text` was made by `key` over exactly `message`.
quelt_optimizer::Result<void> verify_minisign(const MinisignPublicKey& key, std::string_view signature_text,
                                              std::span<const uint8_t> message);

}  // namespace quelt_shell
