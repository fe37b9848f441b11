#include "app/shell/update_manifest.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quelt_shell {
namespace {

TEST(Versions, OrderAsReleasesDo) {
    // Each row: a < b.
    const std::vector<std::pair<const char*, const char*>> ordered = {
        {"1.1.2", "1.1.3"},         {"1.1.2", "1.2.0"},           {"1.1.2", "2.0.0"},
        {"1.9.0", "1.10.0"},        {"1.1.2-beta", "1.1.2"},      {"1.2.0-alpha", "1.2.0-alpha.1"},
        {"1.2.0-alpha.1", "1.2.0-alpha.beta"}, {"1.2.0-beta.2", "1.2.0-beta.11"}, {"1.2.0-beta.11", "1.2.0-rc.1"},
        {"0.9.99", "v1.0.0"},       {"1.1.2", "18446744073709551615.0.0"},
    };
    for (const auto& [a, b] : ordered) {
        SCOPED_TRACE(std::string(a) + " < " + b);
        auto va = parse_version(a);
        auto vb = parse_version(b);
        ASSERT_TRUE(va && vb);
        EXPECT_LT(compare_versions(*va, *vb), 0);
        EXPECT_GT(compare_versions(*vb, *va), 0);
    }
    // Build metadata and the "v" prefix do not make a version newer.
    for (const char* same : {"1.1.2", "v1.1.2", "1.1.2+build.7"}) {
        auto r = is_newer(same, "1.1.2");
        ASSERT_TRUE(r) << same;
        EXPECT_FALSE(*r) << same;
    }
}

TEST(Versions, RefuseWhatIsNotAVersion) {
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-a..b", "1.2.3-01",
                            "1.2.3+", " 1.2.3", "1.2.-3", "18446744073709551616.0.0", "V1.2.3"}) {
        EXPECT_FALSE(parse_version(bad)) << bad;
    }
    auto r = is_newer("latest", "1.1.2");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "\"latest\" is not a version number");
}

TEST(Manifest, ReadsThePackageForThisPlatform) {
    const char* text = R"({"version": "1.2.0", "notes": "Faster baking", "pub_date": "2025-05-01T12:00:00Z",
        "platforms": {"linux-aarch64": {"url": "https://h/arm", "signature": "s-arm"},
                      "linux-x86_64": {"url": "https://h/x64", "signature": "s-x64"}}})";
    auto r = parse_manifest(text, "linux-x86_64");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->version, "1.2.0");
    EXPECT_EQ(r->notes, "Faster baking");
    EXPECT_EQ(r->date, "2025-05-01T12:00:00Z");
    EXPECT_EQ(r->url, "https://h/x64");
    EXPECT_EQ(r->signature, "s-x64");

    auto flat = parse_manifest(R"({"version": "2.0.0", "url": "https://h/p", "signature": "s", "notes": 5})", "any");
    ASSERT_TRUE(flat) << flat.error().message();
    EXPECT_EQ(flat->url, "https://h/p");
    EXPECT_EQ(flat->notes, "");  // notes of the wrong type count as none
}

TEST(Manifest, NamesWhatIsWrong) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"not json", "the update manifest is not a JSON object"},
        {"[1]", "the update manifest is not a JSON object"},
        {R"({"url": "u", "signature": "s"})", "the update manifest names no version"},
        {R"({"version": "new", "url": "u", "signature": "s"})",
         "the update manifest's version \"new\" is not a version number"},
        {R"({"version": "1.2.0", "platforms": []})", "the update manifest's platforms are not an object"},
        {R"({"version": "1.2.0", "platforms": {"windows-x86_64": {"url": "u", "signature": "s"}}})",
         "the update manifest has no package for linux-x86_64"},
        {R"({"version": "1.2.0", "platforms": {"linux-x86_64": {"signature": "s"}}})",
         "the update manifest gives no package URL"},
        {R"({"version": "1.2.0", "platforms": {"linux-x86_64": {"url": "u", "signature": ""}}})",
         "the update manifest gives no package signature"},
    };
    for (const auto& [text, message] : cases) {
        auto r = parse_manifest(text, "linux-x86_64");
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().message(), message) << text;
    }
}

// The trusted comment is what the signature vouches for: read strictly, so
// that no two readers can take different meanings from one signed text.
TEST(SignedRelease, TrustedCommentAndVersionsReadStrictly) {
    Release offered;
    offered.version = "1.2.0";
    offered.url = "https://h/dl/package?x=1";
    const struct {
        const char* comment;
        const char* offered_version;
        const char* message;  // empty: accepted
    } cases[] = {
        {"version:1.2.0 file:package", "1.2.0", ""},
        {"file:package\t version:1.2.0", "1.2.0", ""},
        {"version:1.2.0 file:package version:9.9.9", "1.2.0", "the signature's trusted comment names its version twice"},
        {"version:1.2.0 file:other file:package", "1.2.0", "the signature's trusted comment names its file twice"},
        {"version:1.2.0 file:package timestamp:1", "1.2.0",
         "the signature's trusted comment has an unknown field \"timestamp:1\""},
        {"version:1.2.0 file:package note", "1.2.0", "the signature's trusted comment has an unknown field \"note\""},
        {"file:package", "1.2.0", "the signature does not name the version and file it signs"},
        {"version:1.1.2.0 file:package", "1.2.0", "the package is signed as version 1.1.2.0, which cannot be read as a version"},
        {"version:01.1.2 file:package", "1.2.0", "the package is signed as version 01.1.2, which cannot be read as a version"},
        {"version:1.1.9 file:package", "1.2.0", "the package is signed as version 1.1.9, not the offered 1.2.0"},
    };
    for (const auto& c : cases) {
        auto fields = parse_signed_release(c.comment);
        Release release = offered;
        release.version = c.offered_version;
        auto checked = fields ? check_signed_release(*fields, release, "1.1.2") : quelt_optimizer::Result<void>(fields.error());
        if (c.message[0] == '\0') {
            EXPECT_TRUE(checked) << c.comment << ": " << checked.error().message();
        } else {
            ASSERT_FALSE(checked) << c.comment;
            EXPECT_EQ(checked.error().message(), c.message) << c.comment;
        }
    }
}

}  // namespace
}  // namespace quelt_shell
