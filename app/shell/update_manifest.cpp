/*
 * Reads update manifests and decides whether the package they offer may be taken, working on text
 * alone. A manifest becomes a Release for one platform, and a signature's trusted comment becomes
 * a SignedRelease; check_signed_release then requires the two to agree and the version to be newer
 * than the running one. Versions are parsed strictly and ordered by semantic versioning rules, and
 * everything that compares them relies on that strictness. Failures come back as errors with a
 * readable message.
 */
#include "app/shell/update_manifest.hpp"

#include <charconv>
#include <optional>

#include <nlohmann/json.hpp>

namespace quelt_shell {
namespace {

using quelt_optimizer::Error;
using quelt_optimizer::Result;

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Refuses signs, blanks, empty text and leading zeros: "0" passes, "01" does not. A number too
// large for 64 bits, such as 18446744073709551616, fails through the error code of from_chars.
bool parse_number(std::string_view s, uint64_t& out) {
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

bool valid_identifier(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Empty parts are kept, so "1..2" gives "1", "" and "2" and the callers' checks can refuse it;
// even empty text gives one part. The parts are views into s and must not outlive its characters.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t at = s.find(sep, start);
        parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return parts;
}

// Negative, zero or positive for a before, equal to or after b. Numbers are compared as text, so
// they may have any length without overflowing: "9" is before "10" because it is shorter.
int compare_identifiers(const std::string& a, const std::string& b) {
    const bool a_num = all_digits(a);
    const bool b_num = all_digits(b);
    if (a_num && b_num) {
        // Numeric identifiers have no leading zeros, so length orders first.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    }
    // A numeric identifier sorts before one with letters or hyphens, so "1.0.0-2" is before
    // "1.0.0-rc".
    if (a_num != b_num) return a_num ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c == 0 ? 0 : 1);
}

// An absent member and one of another type both read as empty, which the callers treat as not
// given.
std::string string_member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

}  // namespace

// Takes "v1.4.0-rc.2+build.7" as 1, 4, 0 with the prerelease "rc", "2"; the leading v is optional
// and the part after the plus is checked, then dropped.
Result<Version> parse_version(std::string_view text) {
    const Error invalid("\"" + std::string(text) + "\" is not a version number");
    std::string_view s = text;
    if (!s.empty() && s[0] == 'v') s.remove_prefix(1);
    // The build part must go first, since it may contain hyphens: in "1.2.3+a-b" the hyphen does
    // not start a prerelease.
    if (const size_t plus = s.find('+'); plus != std::string_view::npos) {
        for (std::string_view id : split(s.substr(plus + 1), '.')) {
            if (!valid_identifier(id)) return invalid;
        }
        s = s.substr(0, plus);
    }
    Version v;
    // Only the first hyphen separates; later ones belong to the identifiers, so "1.0.0-a-b" has
    // the single identifier "a-b".
    if (const size_t dash = s.find('-'); dash != std::string_view::npos) {
        for (std::string_view id : split(s.substr(dash + 1), '.')) {
            if (!valid_identifier(id) || (all_digits(id) && id.size() > 1 && id[0] == '0')) return invalid;
            v.prerelease.emplace_back(id);
        }
        s = s.substr(0, dash);
    }
    const std::vector<std::string_view> core = split(s, '.');
    if (core.size() != 3 || !parse_number(core[0], v.major) || !parse_number(core[1], v.minor) ||
        !parse_number(core[2], v.patch)) {
        return invalid;
    }
    return v;
}

int compare_versions(const Version& a, const Version& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    // With equal numbers, a version without a prerelease is the later one: 1.0.0 comes after
    // 1.0.0-rc.1.
    if (a.prerelease.empty() || b.prerelease.empty()) {
        if (a.prerelease.empty() == b.prerelease.empty()) return 0;
        return a.prerelease.empty() ? 1 : -1;
    }
    for (size_t i = 0; i < a.prerelease.size() && i < b.prerelease.size(); ++i) {
        if (const int c = compare_identifiers(a.prerelease[i], b.prerelease[i]); c != 0) return c;
    }
    // When all shared identifiers are equal, the longer list is later: "alpha" is before
    // "alpha.1".
    if (a.prerelease.size() == b.prerelease.size()) return 0;
    return a.prerelease.size() < b.prerelease.size() ? -1 : 1;
}

// Chosen at compile time by the target's architecture, so it names the build and not the machine's
// kernel.
std::string_view update_platform() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
    return "linux-unknown";
#endif
}

Result<Release> parse_manifest(std::string_view json_text, std::string_view platform) {
    // With exceptions turned off, broken JSON gives a discarded value, which the next test turns
    // into an error.
    const nlohmann::json doc = nlohmann::json::parse(json_text.begin(), json_text.end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return Error("the update manifest is not a JSON object");

    Release release;
    release.version = string_member(doc, "version");
    if (release.version.empty()) return Error("the update manifest names no version");
    if (auto v = parse_version(release.version); !v) {
        return Error("the update manifest's version " + v.error().message());
    }
    release.notes = string_member(doc, "notes");
    release.date = string_member(doc, "pub_date");

    // Without "platforms" the package is described by the top level itself. Once that member
    // exists, only the platform's own entry counts, and a missing one is an error rather than a
    // fall back to the top level.
    const nlohmann::json* package = &doc;
    if (auto platforms = doc.find("platforms"); platforms != doc.end()) {
        if (!platforms->is_object()) return Error("the update manifest's platforms are not an object");
        auto entry = platforms->find(std::string(platform));
        if (entry == platforms->end() || !entry->is_object()) {
            return Error("the update manifest has no package for " + std::string(platform));
        }
        package = &*entry;
    }
    release.url = string_member(*package, "url");
    release.signature = string_member(*package, "signature");
    if (release.url.empty()) return Error("the update manifest gives no package URL");
    if (release.signature.empty()) return Error("the update manifest gives no package signature");
    return release;
}

// Strictly newer: equal versions give false, also when they differ only in the build part. An
// unreadable version on either side is an error, not false.
Result<bool> is_newer(const std::string& release, const std::string& current) {
    auto r = parse_version(release);
    if (!r) return r.take_error();
    auto c = parse_version(current);
    if (!c) return c.take_error();
    return compare_versions(*r, *c) > 0;
}

// Reads fields such as "version:1.4.0 file:app.bin", in either order, separated by spaces or tabs.
Result<SignedRelease> parse_signed_release(std::string_view comment) {
    SignedRelease out;
    bool has_version = false, has_file = false;
    std::optional<Error> problem;
    size_t at = 0;
    while (at < comment.size()) {
        const size_t end = std::min(comment.find_first_of(" \t", at), comment.size());
        const std::string_view field = comment.substr(at, end - at);
        at = end + 1;
        if (field.empty()) continue;
        // Every field is vouched for: one that is repeated or unknown could
        // mean something to a reader other than this one, so none is passed over.
        const size_t colon = field.find(':');
        const std::string_view key = field.substr(0, colon);
        bool* seen = key == "version" ? &has_version : key == "file" ? &has_file : nullptr;
        // The colon needs its own test: a bare "version" has the right key but no value.
        if (colon == std::string_view::npos || seen == nullptr) {
            if (!problem) problem = Error("the signature's trusted comment has an unknown field \"" + std::string(field) + "\"");
            continue;
        }
        // The first problem found is the one kept for the message, while reading goes on to learn
        // whether both names are present.
        if (*seen && !problem) problem = Error("the signature's trusted comment names its " + std::string(key) + " twice");
        *seen = true;
        (key == "version" ? out.version : out.file) = std::string(field.substr(colon + 1));
    }
    // A comment lacking a field altogether falls through to the next test, whose message says so.
    // No comment with a problem gets past both.
    if (problem && has_version && has_file) return *problem;
    if (out.version.empty() || out.file.empty()) {
        return Error("the signature does not name the version and file it signs");
    }
    return out;
}

Result<void> check_signed_release(const SignedRelease& signed_release, const Release& offered,
                                  const std::string& current) {
    auto signed_version = parse_version(signed_release.version);
    if (!signed_version) {
        return Error("the package is signed as version " + signed_release.version + ", which cannot be read as a version");
    }
    auto offered_version = parse_version(offered.version);
    if (!offered_version) return Error("the offered version " + offered_version.error().message());
    // The texts must match too, because the comparison ignores the build part and a leading v:
    // 1.4.0+a and 1.4.0+b compare as equal.
    if (compare_versions(*signed_version, *offered_version) != 0 || signed_release.version != offered.version) {
        return Error("the package is signed as version " + signed_release.version + ", not the offered " +
                     offered.version);
    }
    std::string_view url(offered.url);
    // The query and fragment are cut before the last slash is sought, as they may contain slashes
    // themselves: "/dl/app.bin?from=a/b" gives "app.bin". Without a slash, rfind yields npos, and
    // adding one wraps to 0, so the whole text is the name.
    url = url.substr(0, std::min(url.find_first_of("?#"), url.size()));
    const std::string_view file = url.substr(url.rfind('/') + 1);
    if (signed_release.file != file) {
        return Error("the package is signed as " + signed_release.file + ", not the offered " + std::string(file));
    }
    auto newer = is_newer(signed_release.version, current);
    // A running version that cannot be read refuses the update as well, with the same message.
    if (!newer || !*newer) {
        return Error("the signed version " + signed_release.version + " is not newer than the running " + current);
    }
    return {};
}

}  // namespace quelt_shell
