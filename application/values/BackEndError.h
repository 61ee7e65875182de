#pragma once
// A back end's failure to open a media, sorted by what went wrong: the opening road turns it into a sentence that
// names the file or the server. what() is the back end's own text, for the log only.
#include <stdexcept>
#include <string>
#include <utility>

namespace tavren {

class BackEndError : public std::runtime_error {
public:
    enum class Kind {
        missing,           // no such file
        notPermitted,      // the file may not be read
        refused,           // the server refused the connection
        hostUnknown,       // the server's name could not be found
        unreachable,       // no route to the server, or the network is down
        timedOut,          // no answer (or no data) in time
        notFoundOnServer,  // the server has no such file (HTTP 404)
        forbidden,         // the server refused access (HTTP 401/403)
        serverFailed,      // any other answer of the server that is an error (HTTP 4xx/5xx)
        redirectedToFile,  // the server sent a web address on to a file of this computer: not followed
        redirectedOffWeb,  // the server sent a web address on to another scheme than http or https: not followed
        wrongPart,         // the server answers a range of the file with another part of it: its bytes can't be placed
        redirectLoop,      // the server's redirects go round (or on past any sensible number) and never reach a file
        redirectedToOtherServer,  // a saved server sent its file on to another host, where its login isn't taken
        webPage,           // the address answers with a web page (HTML), not a film, and no tool found one in it
        webPageNoTool,     // the same, with no tool installed that could look for a film in the page
        unrecognised,      // the data is of no format a back end knows
        noDecoder,         // a format it knows, with nothing it can decode
        damaged,           // the data stops or is broken before anything could be played
        nothingToPlay,     // it opens, but has no picture or sound in it
        cancelled,         // the opening was abandoned
        other,
    };

    BackEndError(Kind kind, const std::string& backEndText, std::string other = {})
        : std::runtime_error(backEndText), kind_(kind), other_(std::move(other)) {}
    Kind kind() const noexcept { return kind_; }
    // What else the reason names, in the user's words: for redirectedToOtherServer, the other host.
    const std::string& other() const noexcept { return other_; }

private:
    Kind kind_;
    std::string other_;
};

}  // namespace tavren
