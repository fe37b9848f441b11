/*
 * Runs the parsers and the verifier against files written by the real minisign tool, which must be
 * installed. The suite's set-up creates a folder named after the process, makes two key pairs and
 * signs a small package and an empty file; the tests read these by name and alter copies in
 * memory. Refusals are checked by their error text, so a case passes only when the intended check
 * turned the input down.
 */
#include "app/shell/minisign_verify.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace quelt_shell {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_bytes(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// A separate encoder for the tests, so the library's decoder is not checked against its own
// counterpart.
std::string base64(const std::string& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for strings shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts matter where char is signed: a byte from 0x80 up would otherwise become
        // negative and overwrite the higher bits.
        const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
    }
    // One or two bytes remain and are padded to four characters: "hi" becomes "aGk=" and "h"
    // becomes "aA==".
    if (i < bytes.size()) {
        uint32_t v = uint8_t(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= uint8_t(bytes[i + 1]) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Borrows the string's bytes. A temporary such as package() lives until the end of the full
// expression, which is long enough for a call argument.
std::span<const uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Two key pairs and signatures made by Debian's minisign, once for the suite.
class Minisign : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = fs::temp_directory_path() / ("quelt-minisign-test-" + std::to_string(::getpid()));
        // A process id can come round again, so remains of an earlier run are removed first.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        write_bytes(dir_ / "package", package());
        write_bytes(dir_ / "empty", "");
        const std::string d = dir_.string();
        // -W makes keys without a password, so nothing prompts; -l asks for the legacy algorithm;
        // -x names each signature file, so the three for the same package do not overwrite one
        // another. The && chain turns any failing step into a non-zero status.
        const std::string script =
            "cd '" + d + "' && "
            "minisign -G -W -p a.pub -s a.key >/dev/null && minisign -G -W -p b.pub -s b.key >/dev/null && "
            "minisign -S -s a.key -m package -x prehashed.minisig >/dev/null && "
            "minisign -S -l -s a.key -m package -x legacy.minisig >/dev/null && "
            "minisign -S -s b.key -m package -x other.minisig >/dev/null && "
            "minisign -S -s a.key -m empty -x empty.minisig >/dev/null";
        ASSERT_EQ(std::system(script.c_str()), 0) << "minisign is needed to make the test keys";
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    // The explicit length is needed because the text holds a zero byte, where a plain C string
    // would end.
    static std::string package() { return std::string("\x7f" "ELF pretend program\n\0 with a zero byte", 38); }
    static std::string file(const char* name) { return read_text(dir_ / name); }
    static MinisignPublicKey key(const char* name) {
        auto k = parse_minisign_public_key(file(name));
        // EXPECT rather than ASSERT, which only works in functions returning void.
        EXPECT_TRUE(k) << k.error().message();
        return *k;
    }

    static fs::path dir_;
};
fs::path Minisign::dir_;

TEST_F(Minisign, AcceptsBothAlgorithmsInBothForms) {
    const MinisignPublicKey a = key("a.pub");
    for (const char* sig : {"prehashed.minisig", "legacy.minisig"}) {
        SCOPED_TRACE(sig);
        auto parsed = parse_minisign_signature(file(sig));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->prehashed, std::string(sig) == "prehashed.minisig");
        EXPECT_TRUE(verify_minisign(a, file(sig), bytes_of(package())));
        // Update manifests carry the signature file as Base64.
        EXPECT_TRUE(verify_minisign(a, base64(file(sig)), bytes_of(package())));
    }
    // An empty span has a null pointer, so this goes through the substitute byte in
    // verify_minisign.
    EXPECT_TRUE(verify_minisign(a, file("empty.minisig"), {}));
}

TEST_F(Minisign, RefusesWhatWasNotSignedByTheKey) {
    const MinisignPublicKey a = key("a.pub");
    const MinisignPublicKey b = key("b.pub");
    std::string flipped = package();
    // Changes one bit and keeps the length, so only the content differs.
    flipped[20] ^= 1;
    const std::string longer = package() + "x";

    // The same key under a forged key id: only the Ed25519 check can tell.
    MinisignPublicKey b_posing_as_a = b;
    b_posing_as_a.key_id = a.key_id;

    // The trusted comment is covered by its own signature.
    std::string recommented = file("prehashed.minisig");
    // The newline in the search skips the first line, whose "untrusted comment: " contains the
    // same words. Adding 18 passes that newline and the 17-character prefix. The signature over
    // the package stays valid, so only the comment's own check can fail.
    recommented.replace(recommented.find("\ntrusted comment: ") + 18, 9, "timestamp:0");

    struct Case {
        const char* name;
        MinisignPublicKey key;
        std::string signature;
        std::string message;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"flipped bit, prehashed", a, file("prehashed.minisig"), flipped, "the package does not match its signature"},
        {"flipped bit, legacy", a, file("legacy.minisig"), flipped, "the package does not match its signature"},
        {"appended byte", a, file("prehashed.minisig"), longer, "the package does not match its signature"},
        {"other signer", a, file("other.minisig"), package(), "the package was signed with another key"},
        {"forged key id", b_posing_as_a, file("prehashed.minisig"), package(),
         "the package does not match its signature"},
        {"edited trusted comment", a, recommented, package(),
         "the signature's trusted comment does not match its signature"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = verify_minisign(c.key, c.signature, bytes_of(c.message));
        // ASSERT, because the next line reads an error that exists only on failure.
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.error);
    }
}

TEST_F(Minisign, RefusesMalformedSignatures) {
    const MinisignPublicKey a = key("a.pub");
    const std::string good = file("prehashed.minisig");
    std::string unknown_algorithm = good;
    // "RUT..." is the Base64 of "ED" + key id; "RVT..." decodes to "ET".
    const size_t line2 = good.find('\n') + 1;
    // The second character holds the low two bits of the first byte and the high four of the
    // second. Going from 'U' to 'V' adds one to those four, so 0x44 ('D') becomes 0x54 ('T') and
    // the key id stays intact.
    unknown_algorithm[line2 + 1] = 'V';

    // Searching back from size - 2 steps over the final newline and finds the one before the last
    // line, so the cut drops the comment's signature. With the first line gone, the text is tried
    // as Base64 and stops at the trusted comment.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"three lines", good.substr(0, good.rfind('\n', good.size() - 2))},
        {"no untrusted comment", good.substr(good.find('\n') + 1)},
        {"unknown algorithm", unknown_algorithm},
        {"not Base64", "!!!!"},
        {"Base64 of something else", base64("hello world")},
        {"trailing text", good + "more\n"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        auto r = verify_minisign(a, text, bytes_of(package()));
        ASSERT_FALSE(r);
        // The shared prefix shows that parsing refused the text, before any signature was checked.
        EXPECT_TRUE(r.error().message().starts_with("invalid signature: ")) << r.error().message();
    }
}

TEST_F(Minisign, ReadsThePublicKeyInEveryConfiguredForm) {
    const std::string file_text = file("a.pub");
    // Keeps its final newline, so the bare form is also tried with a trailing blank.
    const std::string key_line = file_text.substr(file_text.find('\n') + 1);
    const MinisignPublicKey expected = key("a.pub");

    // The build setting is the Base64 of the two-line file. Its length is not
    // fixed: the comment prints the key number without leading zeros.
    for (const std::string& form : {file_text, base64(file_text), key_line}) {
        auto k = parse_minisign_public_key(form);
        ASSERT_TRUE(k) << form;
        EXPECT_EQ(k->key, expected.key);
        EXPECT_EQ(k->key_id, expected.key_id);
    }
    // In order: nothing to decode, no key line, a key line of only 3 bytes, 40 characters that
    // decode to 30 bytes instead of 42, and a third line after the key.
    for (const std::string& bad : {std::string(), std::string("untrusted comment: x"), base64("untrusted comment: x\nAAAA\n"),
                                   key_line.substr(0, 40), file_text + "extra\n"}) {
        EXPECT_FALSE(parse_minisign_public_key(bad)) << bad;
    }
}

}  // namespace
}  // namespace quelt_shell
