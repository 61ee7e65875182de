// The program's command line: a few options of its own, then the files and addresses to open.
#pragma once

#include <string>
#include <vector>

namespace tavren {

struct CommandLine {
    enum class Action {
        open,     // open `files` (none: just start, or bring the running player forward)
        help,     // print the usage and end
        version,  // print the version and end
        invalid,  // print `error` and the usage hint on stderr, end with status 2
    };
    Action action = Action::open;
    // The files and addresses as given, in order; none starts with '-' unless it came after "--".
    std::vector<std::string> files;
    std::string error;

    // "-h"/"--help" and "--version" are the options; "--" ends them, so everything after it is a file (a file named
    // "-x" is opened as `tavren -- -x` or `tavren ./-x`). Any other argument starting with '-' is an unknown option:
    // it is never taken for a file, nor handed to a running player.
    static CommandLine parse(const std::vector<std::string>& arguments);
    static std::string usage(const std::string& program);
};

}  // namespace tavren
