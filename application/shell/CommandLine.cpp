/*
 * Sorts the arguments in one pass into an action, the files in order and at most one error text.
 * Nothing is printed or ended here; that is left to the caller, who also asks for the usage text
 * separately. An error does not stop the pass, so later files are still collected.
 */
#include "application/shell/CommandLine.h"

namespace tavren {

CommandLine CommandLine::parse(const std::vector<std::string>& arguments) {
    CommandLine line;
    bool optionsEnded = false;
    for (const auto& argument : arguments) {
        // A lone "-" goes on to the option tests and ends up unknown, while an empty argument is
        // kept as a file.
        if (optionsEnded || argument.empty() || argument[0] != '-') {
            line.files.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "-h" || argument == "--help") {
            // The first of help and version wins; an unknown option seen before either still is an error.
            if (line.action == Action::open) line.action = Action::help;
        } else if (argument == "--version") {
            if (line.action == Action::open) line.action = Action::version;
        } else if (line.action != Action::invalid) {
            // For "--foo --bar" the error names "--foo".
            line.action = Action::invalid;
            line.error = "unknown option \"" + argument + "\"";
        }
    }
    return line;
}

std::string CommandLine::usage(const std::string& program) {
    return "Usage: " + program + " [OPTION]... [--] [FILE|URL]...\n"
           "Plays the media files and addresses given, in a playlist; with a player already running,\n"
           "hands them to it.\n"
           "\n"
           "  -h, --help     print this help and exit\n"
           "      --version  print the version and exit\n"
           "  --             every argument after it is a file, even one that starts with '-'\n";
}

}  // namespace tavren
