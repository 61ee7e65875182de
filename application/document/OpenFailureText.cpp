/*
 * Turns an exception caught while opening a media into a sentence for the user and a separate text
 * for the log. openFailure rethrows the stored exception, sorts it by type and fills a localized
 * sentence with the file's or the server's name. openFailureText builds on it for callers that
 * want a single line: it keeps the errors whose wording is already meant for the user and sends
 * the others through openFailure, logging their raw text. The two source texts serve network films
 * that stop or stall after they have opened. Nothing here keeps state between calls.
 */
#include "application/document/OpenFailureText.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "application/document/Addresses.h"

#include "application/engine/input/NetworkServers.h"
#include "application/values/BackEndError.h"
#include "application/values/OmbrelError.h"

namespace tavren {

namespace {

// An address whose last component is empty or just "/" has no file name to show, so the whole
// address stands in, with its password removed.
std::string fileName(const platform::URL& url) {
    std::string name = url.lastPathComponent();
    return name.empty() || name == "/" ? urlWithoutPassword(url).absoluteString() : name;
}

std::string serverName(const platform::URL& url) {
    // A saved server's media is addressed by the server's internal identifier: the user reads its host instead.
    if (url.scheme() == NetworkServers::scheme()) {
        // Each step may come up empty: no server list, no client for this address, no address or
        // no host. The chain then carries an empty value on instead of failing, and the file's
        // name is the last resort.
        auto servers = NetworkServers::shared();
        auto client = servers ? servers->serverClient(url) : nullptr;
        auto address = client ? client->address(url) : std::nullopt;
        auto host = address ? address->host() : std::nullopt;
        // A file the server library reads itself (SMB, SFTP) has no address: the host the server was saved with.
        if ((!host || host->empty()) && client) host = client->savedHost();
        return host && !host->empty() ? *host : fileName(url);
    }
    // A file URL usually has no host, so it gets its file name here. openFailure can therefore
    // work out both names before it knows which sentence it needs.
    auto host = url.host();
    return host && !host->empty() ? *host : fileName(url);
}

}  // namespace

// The order of the handlers matters: std::system_error derives from std::exception, so it has to
// be caught first or its error code would never be looked at.
OpenFailure openFailure(const platform::URL& url, const std::exception_ptr& error) {
    OpenFailure failure;
    const bool local = url.isFileURL();
    const std::string file = fileName(url), server = serverName(url);
    auto named = [&](const char* key) { return localizedFormat(key, {file}); };
    auto atServer = [&](const char* key) { return localizedFormat(key, {server}); };
    auto couldNotOpen = [&] { return named("Open > “%@” couldn't be opened."); };
    // Rethrowing a null exception_ptr is undefined behaviour, so a missing error is answered
    // before the try.
    if (!error) {
        failure.message = couldNotOpen();
        return failure;
    }
    try {
        std::rethrow_exception(error);
    } catch (const BackEndError& e) {
        failure.logText = e.what();
        using Kind = BackEndError::Kind;
        // There is no default case: a kind added to BackEndError without a case here would leave
        // the message empty.
        switch (e.kind()) {
            case Kind::missing: failure.message = named("Open > The file “%@” doesn't exist."); break;
            case Kind::notPermitted:
                failure.message = named("Open > The file “%@” couldn't be opened because you don't have permission to read it.");
                break;
            case Kind::refused: failure.message = atServer("Open > The server at %@ refused the connection."); break;
            case Kind::hostUnknown: failure.message = atServer("Open > The server at %@ couldn't be found."); break;
            case Kind::unreachable: failure.message = atServer("Open > The server at %@ couldn't be reached."); break;
            case Kind::timedOut:
                // A local file can time out too, and then there is no server to name.
                failure.message = local ? named("Open > The file “%@” gave no data in time.")
                                        : atServer("Open > The server at %@ didn't answer in time.");
                break;
            case Kind::notFoundOnServer:
                // The values stand in the order of the marks in the key, server first. With
                // "media.example" and "film.mkv" the English reads: The server at media.example
                // has no file “film.mkv”.
                failure.message = localizedFormat("Open > The server at %@ has no file “%@”.", {server, file});
                break;
            case Kind::forbidden:
                failure.message = localizedFormat("Open > The server at %@ refused access to “%@”.", {server, file});
                break;
            case Kind::serverFailed:
                failure.message = localizedFormat("Open > The server at %@ answered “%@” with an error.", {server, file});
                break;
            case Kind::redirectedToFile:
                failure.message = localizedFormat(
                    "Open > The server at %@ sent “%@” on to a file of this computer, which Tavren doesn't open from the web.",
                    {server, file});
                break;
            case Kind::redirectedOffWeb:
                failure.message = localizedFormat(
                    "Open > The server at %@ sent “%@” on to an address off the web, which Tavren doesn't follow.",
                    {server, file});
                break;
            case Kind::wrongPart:
                failure.message = localizedFormat(
                    "Open > The server at %@ sends other parts of “%@” than those asked for, so it can't be played.",
                    {server, file});
                break;
            case Kind::redirectedToOtherServer:
                failure.message = localizedFormat(
                    "Open > The server at %@ sent “%@” on to another server, %@, which Tavren doesn't follow with this server's login.",
                    {server, file, e.other()});
                // The third value fills the third mark: the other server, which the error itself
                // carries.
                break;
            case Kind::redirectLoop:
                failure.message = localizedFormat(
                    "Open > The server at %@ sends “%@” round in a loop of redirects that never reaches a file.",
                    {server, file});
                break;
            case Kind::webPage:
                // The web page sentences show the whole address without its password, not just its
                // last component.
                failure.message = localizedFormat("Open > The address “%@” is a web page, not a film, and no film was found in it.",
                                                  {urlWithoutPassword(url).absoluteString()});
                break;
            case Kind::webPageNoTool:
                failure.message = localizedFormat(
                    "Open > The address “%@” is a web page, not a film. Tavren finds the films of web pages with yt-dlp, which isn't installed: install the “yt-dlp” package of your system to play them.",
                    {urlWithoutPassword(url).absoluteString()});
                break;
            case Kind::unrecognised: failure.message = named("Open > “%@” is not a film or a sound Tavren can play."); break;
            case Kind::noDecoder:
                failure.message = named("Open > Tavren can't decode the picture or the sound of “%@”.");
                break;
            case Kind::damaged: failure.message = named("Open > “%@” is damaged and couldn't be read."); break;
            case Kind::nothingToPlay: failure.message = named("Open > “%@” has no picture or sound to play."); break;
            case Kind::cancelled:
                // The message is filled in all the same. The flag is what makes mediaOpenDidFail
                // leave out its alert.
                failure.cancelled = true;
                failure.message = couldNotOpen();
                break;
            case Kind::other: failure.message = couldNotOpen(); break;
        }
    } catch (const OmbrelError&) {
        // The media layer's own errors are sentences of ours already: they come second, under the name.
        failure.message = couldNotOpen();
        // This error's own sentence goes both to the user, as the second text, and to the log.
        failure.information = errorAlertTexts(error).message;
        failure.logText = failure.information;
    } catch (const std::system_error& e) {
        // A file read by the player itself (an added subtitle file): the system's reason, in our words.
        const int code = e.code().category() == std::generic_category() || e.code().category() == std::system_category()
                             ? e.code().value()
                             : 0;
        // ENOTDIR (a part of the path is not a folder) and ELOOP (too many symbolic links) also
        // mean that the path leads to no file. For an address that isn't local, the general
        // sentence is used whatever the code.
        if (local && (code == ENOENT || code == ENOTDIR || code == ELOOP))
            failure.message = named("Open > The file “%@” doesn't exist.");
        else if (local && (code == EACCES || code == EPERM))
            failure.message =
                named("Open > The file “%@” couldn't be opened because you don't have permission to read it.");
        else
            failure.message = couldNotOpen();
        failure.logText = e.what();
    } catch (const std::exception& e) {
        failure.message = couldNotOpen();
        failure.logText = e.what();
    } catch (...) {
        // Something thrown that isn't a std::exception has no text, so logText stays empty.
        // mediaOpenDidFail then logs the message instead, and openFailureText logs nothing.
        failure.message = couldNotOpen();
    }
    return failure;
}

// Used by mediaDidEnd when a network film ends well before its stated length.
std::string sourceStoppedText(const platform::URL& url) {
    return localizedFormat("Open > The server at %@ stopped sending “%@” before its end.", {serverName(url), fileName(url)});
}

// Used by watchNetworkSource when playback has stood still for as long as the connect and read
// timeouts together.
std::string sourceTooSlowText(const platform::URL& url) {
    return localizedFormat("Open > The server at %@ isn't sending “%@” fast enough to play.", {serverName(url), fileName(url)});
}

std::string openFailureText(const std::exception_ptr& error, const std::optional<platform::URL>& url) {
    if (!error) return localized("State > Failed to open");
    // The media layer's errors and those that carry a suggestion are sentences of ours; any other error's text is
    // a library's or the system's, for the log: the user reads the sentence that names the URL.
    bool ours = false;
    // Rethrown only to learn its type. The empty last handler keeps any other exception from
    // leaving this function.
    try {
        std::rethrow_exception(error);
    } catch (const OmbrelError&) {
        ours = true;
    } catch (const RecoverableError&) {
        ours = true;
    } catch (...) {
    }
    // Without a URL there is nothing to name, so even a library's error falls through to
    // errorAlertTexts.
    if (!ours && url) {
        auto failure = openFailure(*url, error);
        // The log line names the media by its last path component, not by its full address.
        if (!failure.logText.empty())
            std::fprintf(stderr, "tavren: %s: %s\n", url->lastPathComponent().c_str(), failure.logText.c_str());
        return failure.message;
    }
    return errorAlertTexts(error).message;
}

}  // namespace tavren
