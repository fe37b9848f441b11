/*
 * Turns minisign keys and signatures from text into structs that own their bytes, then checks a
 * message against them with libsodium. Both parsers recognise a plain file by its leading comment
 * line and otherwise try Base64, decoding it and parsing the result. Verification runs in a fixed
 * order: library ready, signature parsed, key ids equal, message signature, then comment
 * signature, and the first failure is returned as an error. The line helpers hand out views, so
 * the text they cut up must outlive them.
 */
#include "app/shell/minisign_verify.hpp"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

namespace quelt_shell {
namespace {

using quelt_optimizer::Error;
using quelt_optimizer::Result;

// This prefix stops at the colon while the next one includes the space: the signed comment starts
// right after that space, so the cut has to be exact.
constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// The first outcome is kept for the whole process. sodium_init gives 0 on a fresh start and 1 when
// it was already done, and both count as ready.
bool sodium_ready() {
    // sodium_init is idempotent and thread-safe; it fails only when the
    // system cannot provide randomness, which verification does not need,
    // but the library wants it called first.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Strict Base64 (the standard alphabet with padding), surrounding blanks
// ignored. Anything after the encoded text is an error, not ignored.
std::optional<std::vector<uint8_t>> decode_base64(std::string_view text) {
    // Room for the largest result: 56 characters give 56 / 4 * 3 + 3 = 45 bytes, enough for a
    // 42-byte key. The extra 3 cover an incomplete last group and keep the buffer from being
    // empty.
    std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
    size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    // Given an end pointer, libsodium stops at a foreign character and still succeeds. "!!!!"
    // decodes to zero bytes with the end at the start, and only this comparison refuses it.
    if (end != text.data() + text.size()) return std::nullopt;
    out.resize(length);
    return out;
}

// Blank lines inside the text are kept as empty views, so line positions stay meaningful;
// "a\r\n\nb" gives "a", "" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    // A final newline does not start another line.
    return lines;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

Result<MinisignPublicKey> parse_key_line(std::string_view line) {
    auto bytes = decode_base64(trim(line));
    // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key, which fixes
    // the offsets 2 and 10 below.
    if (!bytes || bytes->size() != 42) return Error("invalid public key: the key line is not a minisign key");
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return Error("invalid public key: unsupported key algorithm");
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
    std::memcpy(key.key.data(), bytes->data() + 10, 32);
    return key;
}

Result<MinisignSignature> parse_signature_file(std::string_view text) {
    const std::vector<std::string_view> lines = split_lines(text);
    if (lines.size() < 4) return Error("invalid signature: expected four lines");
    if (!lines[0].starts_with(kUntrusted)) return Error("invalid signature: missing untrusted comment");
    auto sig = decode_base64(lines[1]);
    // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
    if (!sig || sig->size() != 74) return Error("invalid signature: malformed signature line");
    MinisignSignature out;
    if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
        out.prehashed = false;
    } else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
        out.prehashed = true;
    } else {
        return Error("invalid signature: unsupported signature algorithm");
    }
    std::memcpy(out.key_id.data(), sig->data() + 2, 8);
    std::memcpy(out.signature.data(), sig->data() + 10, 64);
    if (!lines[2].starts_with(kTrusted)) return Error("invalid signature: missing trusted comment");
    // A copy, because the lines may point into a decoded buffer that the caller frees on return.
    out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    auto global = decode_base64(lines[3]);
    if (!global || global->size() != 64) return Error("invalid signature: malformed trusted comment signature");
    std::memcpy(out.global_signature.data(), global->data(), 64);
    for (size_t i = 4; i < lines.size(); ++i) {
        if (!trim(lines[i]).empty()) return Error("invalid signature: unexpected text after the signature");
    }
    return out;
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
    text = trim(text);
    if (text.starts_with(kUntrusted)) {
        const std::vector<std::string_view> lines = split_lines(text);
        if (lines.size() < 2) return Error("invalid public key: the key line is missing");
        for (size_t i = 2; i < lines.size(); ++i) {
            if (!trim(lines[i]).empty()) return Error("invalid public key: unexpected text after the key");
        }
        return parse_key_line(lines[1]);
    }
    auto bytes = decode_base64(text);
    if (!bytes) return Error("invalid public key: not Base64");
    // A bare key decodes to exactly 42 bytes. The whole file cannot: its comment prefix, a newline
    // and 56 characters of key already make 75.
    if (bytes->size() == 42) return parse_key_line(text);
    const std::string_view file(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!file.starts_with(kUntrusted)) return Error("invalid public key: not a minisign public key");
    // Recurses once at most, since the decoded text starts with the comment prefix and so takes
    // the first branch.
    return parse_minisign_public_key(file);
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
    text = trim(text);
    // The colon in the prefix is not a Base64 character, so the two forms cannot be confused.
    if (text.starts_with(kUntrusted)) return parse_signature_file(text);
    auto bytes = decode_base64(text);
    if (!bytes) return Error("invalid signature: neither a signature file nor its Base64 form");
    const std::string_view file(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!trim(file).starts_with(kUntrusted)) return Error("invalid signature: not a minisign signature");
    return parse_signature_file(trim(file));
}

Result<void> verify_minisign(const MinisignPublicKey& key, std::string_view signature_text,
                             std::span<const uint8_t> message) {
    if (!sodium_ready()) return Error("signature check unavailable: libsodium failed to initialise");
    auto sig = parse_minisign_signature(signature_text);
    if (!sig) return sig.take_error();
    // Gives a clearer error for the wrong key, but proves nothing by itself: the id is plain data
    // in the file, and the signature checks below decide.
    if (sig->key_id != key.key_id) return Error("the package was signed with another key");

    // An empty span may carry a null pointer, which libsodium must not see.
    static const uint8_t kNothing = 0;
    const uint8_t* data = message.empty() ? &kNothing : message.data();
    int status = 0;
    if (sig->prehashed) {
        // The full 64-byte BLAKE2b hash, without a key (null, 0). The signature is then checked
        // over these 64 bytes instead of the message.
        std::array<uint8_t, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), data, message.size(), nullptr, 0);
        status = crypto_sign_verify_detached(sig->signature.data(), hash.data(), hash.size(), key.key.data());
    } else {
        status = crypto_sign_verify_detached(sig->signature.data(), data, message.size(), key.key.data());
    }
    if (status != 0) return Error("the package does not match its signature");

    // The second signature covers the 64 signature bytes followed by the comment, so a 20-byte
    // comment makes 84 bytes. This ties the comment to this one signature: a comment taken from
    // another file by the same signer fails too.
    std::vector<uint8_t> global(sig->signature.begin(), sig->signature.end());
    global.insert(global.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
    if (crypto_sign_verify_detached(sig->global_signature.data(), global.data(), global.size(), key.key.data()) != 0) {
        return Error("the signature's trusted comment does not match its signature");
    }
    return {};
}

}  // namespace quelt_shell
