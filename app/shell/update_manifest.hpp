// The update manifest our update host publishes, and version ordering.
//
// The manifest is one JSON object:
//   {"version": "1.2.0", "notes": "...", "pub_date": "2025-05-01T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "..."}}}
// "notes" and "pub_date" are optional. A manifest for a single platform may
// give "url" and "signature" at the top level instead of "platforms". The
// signature is the package's minisign signature file or its Base64 text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"

namespace quelt_shell {

// Major.minor.patch with an optional pre-release ("-beta.2") and build
// metadata ("+abc", ignored in comparisons); a leading "v" is allowed.
struct Version {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::vector<std::string> prerelease;
};

quelt_optimizer::Result<Version> parse_version(std::string_view text);

// Negative, zero or positive as a orders before, equal to or after b; a
// pre-release orders before its release.
int compare_versions(const Version& a, const Version& b);

struct Release {
    std::string version;
    std::string notes;  // empty when the manifest has none
    std::string date;   // empty when the manifest has none
    std::string url;
    std::string signature;
};

// The platform key this build looks up in "platforms", e.g. "linux-x86_64".
std::string_view update_platform();

quelt_optimizer::Result<Release> parse_manifest(std::string_view json_text, std::string_view platform);

// Whether `release` is newer than the running `current` version.
quelt_optimizer::Result<bool> is_newer(const std::string& release, const std::string& current);

// The manifest itself is not signed, so what it says about a package counts
// only where the signature's trusted comment says it too. Release packages
// are signed with a trusted comment that names both:
//   minisign -S -m quelt-ao-baker-1.2.0.AppImage -t "version:1.2.0 file:quelt-ao-baker-1.2.0.AppImage"
// (fields separated by spaces or tabs; others, such as minisign's own
// timestamp, are ignored).
struct SignedRelease {
    std::string version;
    std::string file;
};
quelt_optimizer::Result<SignedRelease> parse_signed_release(std::string_view trusted_comment);

// Refuses a package whose signed version or file name differ from what the
// manifest offered, or whose signed version is not newer than `current`: an
// older, genuinely signed package offered under a newer number.
quelt_optimizer::Result<void> check_signed_release(const SignedRelease& signed_release, const Release& offered,
                                                   const std::string& current);

}  // namespace quelt_shell
