/*
 * Checks how an argument list becomes an action, a list of files and an error text, and that the
 * usage text names the options. Parsing is a plain function of its arguments, so a table of cases
 * is enough.
 */
#include <gtest/gtest.h>

#include "application/shell/CommandLine.h"

namespace {

using tavren::CommandLine;
using Action = CommandLine::Action;
using Strings = std::vector<std::string>;

// The first option that sets an action decides: "--version" before "--help" stays version, and an
// unknown option before "--help" stays invalid. Files are still collected after "-h".
TEST(CommandLine, OptionsFilesAndTheEndOfOptions) {
    const struct {
        Strings arguments;
        Action action;
        Strings files;
    } cases[] = {
        {{}, Action::open, {}},
        {{"a.mkv", "http://127.0.0.1/b.mp4"}, Action::open, {"a.mkv", "http://127.0.0.1/b.mp4"}},
        {{"--help"}, Action::help, {}},
        {{"-h", "a.mkv"}, Action::help, {"a.mkv"}},
        {{"--version"}, Action::version, {}},
        {{"--version", "--help"}, Action::version, {}},
        // After "--" everything is a file, "--help" and "--" included.
        {{"--", "--help", "-x", "--"}, Action::open, {"--help", "-x", "--"}},
        {{"a.mkv", "--", "-b.mkv"}, Action::open, {"a.mkv", "-b.mkv"}},
        // Anything else that starts with '-' is an option we do not know, never a file.
        {{"--help=1"}, Action::invalid, {}},
        {{"a.mkv", "-x"}, Action::invalid, {"a.mkv"}},
        {{"-"}, Action::invalid, {}},
        {{"--bogus", "--help"}, Action::invalid, {}},
        // A name with a dash inside, and an empty argument, are files.
        {{"my-film.mkv", ""}, Action::open, {"my-film.mkv", ""}},
    };
    for (const auto& c : cases) {
        std::string shown;
        // Brackets keep an empty argument visible in a failure message, as in "[my-film.mkv][]".
        for (const auto& a : c.arguments) shown += "[" + a + "]";
        const auto line = CommandLine::parse(c.arguments);
        EXPECT_EQ(line.action, c.action) << shown;
        // For an invalid line the files are not compared, so callers should not rely on them.
        if (c.action != Action::invalid) {
            EXPECT_EQ(line.files, c.files) << shown;
        }
        EXPECT_EQ(line.error.empty(), c.action != Action::invalid) << shown;
    }
    // With several unknown options, the first is the one named.
    EXPECT_EQ(CommandLine::parse({"-x", "--what"}).error, "unknown option \"-x\"");
}

TEST(CommandLine, TheUsageNamesEveryOption) {
    const auto usage = CommandLine::usage("tavren");
    // rfind with position 0 can only match at the start, so this is a prefix check.
    EXPECT_EQ(usage.rfind("Usage: tavren ", 0), 0u) << usage;
    for (const char* option : {"--help", "-h", "--version", "--"}) EXPECT_NE(usage.find(option), std::string::npos);
}

}  // namespace
