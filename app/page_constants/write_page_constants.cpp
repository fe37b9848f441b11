// Writes the page's module of the values it shares with the back end, from
// the back end's own definitions, so that the two halves cannot drift apart:
//   write_page_constants               the module, on standard output
//   write_page_constants --check FILE  status 1 and a hint when FILE differs
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "embree_stage/bake_settings.hpp"
#include "glb/glb.hpp"
#include "glb/number_text.hpp"

namespace {

// Builds the whole module in memory, so that main can print it or compare it byte for byte. The
// generated comments count as well: rewording one makes --check fail until the module is written
// anew.
std::string page_module() {
    std::ostringstream out;
    out << "// Written by write_page_constants from the back end's definitions; the\n"
           "// test page_constants_current fails when the two differ. To change a\n"
           "// value, change its C++ definition, build, then run\n"
           "//   build/app/page_constants/write_page_constants > ui/src/back-end-constants.mjs\n\n";
    out << "/** File extensions the back end reads itself, lower case, in the order its messages list them. */\n";
    out << "export const READABLE_EXTENSIONS = [";
    const char* separator = "";
    // The separator is empty before the first entry only, so a and b give ['a', 'b'] with no
    // trailing comma. Extensions go between the quotes unescaped and must contain neither a quote
    // nor a backslash.
    for (std::string_view extension : quelt_optimizer::kReadableExtensions) {
        out << separator << "'" << extension << "'";
        separator = ", ";
    }
    out << "];\n\n";
    out << "/** The lowest brightness factor of a bake when none is given. */\n";
    // Read from a default-constructed ColourSettings, so the page follows the default set there.
    out << "export const DEFAULT_AO_MIN = " << quelt_optimizer::shortest_text(quelt_optimizer::ColourSettings{}.minimum)
        << ";\n\n";
    out << "/** The angle up to which smoothed normals shade edges smoothly, when none is given. */\n";
    out << "export const DEFAULT_SMOOTH_NORMALS_DEGREES = "
        << quelt_optimizer::shortest_text(quelt_optimizer::kDefaultSmoothNormalsDegrees) << ";\n\n";
    out << "/** The largest error, in levels of 255, at which adaptive sampling may stop a vertex's rays. */\n";
    out << "export const MAX_AO_ERROR = " << quelt_optimizer::shortest_text(quelt_optimizer::kMaxAdaptiveError) << ";\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string expected = page_module();
    if (argc == 1) {
        std::cout << expected;
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "--check") {
        // Binary mode keeps line ends as they are, so a differing line end counts as a difference.
        std::ifstream in(argv[2], std::ios::binary);
        // A file that cannot be opened reads as empty text, which differs from the module and so
        // also ends in status 1.
        const std::string found{std::istreambuf_iterator<char>(in), {}};
        if (in.bad() || found != expected) {
            std::cerr << argv[2] << " is not what the back end's definitions give. Expected:\n" << expected;
            return 1;
        }
        return 0;
    }
    std::cerr << "usage: write_page_constants [--check FILE]\n";
    // Status 2 tells a wrong command line from a module that differs.
    return 2;
}
