// The window's command line. The program has no options of its own: every
// argument after its name is a model path ("Open with" hands over file names
// as they are, and a downloaded file may well be named "-reverse" or
// "-platformpluginpath"), except a first "--", which is skipped for those who
// write it out of habit. Qt is handed the program's name alone, so no file
// name can change how the window starts or where it loads plugins from.
#pragma once

#include <string>
#include <vector>

namespace quelt_shell {

// The model paths of `argv` (argc entries, the first the program's name).
std::vector<std::string> model_arguments(int argc, const char* const* argv);

}  // namespace quelt_shell
