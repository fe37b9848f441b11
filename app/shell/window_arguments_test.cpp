/*
 * Runs model_arguments over a table of command lines and compares the paths it returns, order
 * included, with the expected ones.
 */
#include "app/shell/window_arguments.hpp"

#include <gtest/gtest.h>

namespace quelt_shell {
namespace {

TEST(WindowArguments, EveryArgumentIsAModelPath) {
    using Paths = std::vector<std::string>;
    const struct {
        const char* what;
        // No null pointer ends this list, so the function has to stop at the count it is given.
        std::vector<const char*> argv;
        Paths expected;
    } cases[] = {
        {"no argument", {"quelt-ao-baker"}, {}},
        {"files named like Qt's options", {"quelt-ao-baker", "-platformpluginpath", "plugins", "-reverse", "-style=x"},
         {"-platformpluginpath", "plugins", "-reverse", "-style=x"}},
        {"files named like the web engine's", {"quelt-ao-baker", "--remote-debugging-port=9333", "a.glb"},
         {"--remote-debugging-port=9333", "a.glb"}},
        {"a first -- is skipped, a second is a name", {"quelt-ao-baker", "--", "-reverse", "--"}, {"-reverse", "--"}},
        {"empty arguments name nothing", {"quelt-ao-baker", "", "a.obj"}, {"a.obj"}},
    };
    for (const auto& c : cases) {
        // EXPECT_EQ lets the remaining cases run after a failure, and the text names the one that
        // failed.
        EXPECT_EQ(model_arguments(static_cast<int>(c.argv.size()), c.argv.data()), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace quelt_shell
