// The sentences of a failed open: every reason names the file or the server in words of ours.
#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "application/document/OpenFailureText.h"
#include "application/values/BackEndError.h"
#include "application/values/OmbrelError.h"

using namespace tavren;
using platform::URL;

namespace {

// The sentences the user reads, whatever a back end said: its own words (GStreamer's stream errors among them) go to
// the log, never into the alert.
TEST(OpenFailureText, EveryReasonIsASentenceOfOursThatNamesTheFileOrTheServer) {
    using Kind = BackEndError::Kind;
    const URL file = URL::fileURL("/films/Film.mkv");
    // The port and the folder are there to be left out: the expected sentences say “media.example”
    // and “Film.mp4”, without 8080 or /films.
    const URL web = URL::make("http://media.example:8080/films/Film.mp4").value();
    // Taking the error by value with its own deduced type keeps that type in the exception
    // pointer, so openFailure can tell a BackEndError from a system_error or a plain
    // runtime_error.
    auto thrown = [](auto error) { return std::make_exception_ptr(error); };
    // The sentence depends on the address as well as the error: Kind::timedOut says that the
    // server didn't answer for the web address, but that the file gave no data for the local one.
    // Errors with no reason of their own, such as Kind::other, a runtime_error or EIO, share the
    // plain “couldn't be opened”.
    const struct {
        URL url;
        std::exception_ptr error;
        std::string message;
    } cases[] = {
        {file, thrown(BackEndError(Kind::missing, "FFmpeg: No such file or directory")), "The file “Film.mkv” doesn't exist."},
        {file, thrown(BackEndError(Kind::notPermitted, "x: Permission denied")),
         "The file “Film.mkv” couldn't be opened because you don't have permission to read it."},
        {web, thrown(BackEndError(Kind::refused, "FFmpeg: Connection refused")), "The server at media.example refused the connection."},
        {web, thrown(BackEndError(Kind::timedOut, "FFmpeg: Connection timed out")), "The server at media.example didn't answer in time."},
        {file, thrown(BackEndError(Kind::timedOut, "x: no data in 45 s")), "The file “Film.mkv” gave no data in time."},
        {web, thrown(BackEndError(Kind::notFoundOnServer, "FFmpeg: Server returned 404 Not Found")),
         "The server at media.example has no file “Film.mp4”."},
        {web, thrown(BackEndError(Kind::unreachable, "GStreamer: Could not connect")), "The server at media.example couldn't be reached."},
        {web, thrown(BackEndError(Kind::redirectedToFile, "the server redirected to a file: address")),
         "The server at media.example sent “Film.mp4” on to a file of this computer, which Tavren doesn't open from the web."},
        {web, thrown(BackEndError(Kind::redirectedOffWeb, "the server redirected to a ftp: address")),
         "The server at media.example sent “Film.mp4” on to an address off the web, which Tavren doesn't follow."},
        {file, thrown(BackEndError(Kind::nothingToPlay, "FFmpeg: no packet")), "“Film.mkv” has no picture or sound to play."},
        {file, thrown(BackEndError(Kind::unrecognised, "GStreamer: Could not determine type of stream.")),
         "“Film.mkv” is not a film or a sound Tavren can play."},
        {file, thrown(BackEndError(Kind::other, "GStreamer: Internal data stream error.")), "“Film.mkv” couldn't be opened."},
        {web, thrown(std::runtime_error("GStreamer encountered a general stream error.")), "“Film.mp4” couldn't be opened."},
        {file, thrown(OmbrelError(OmbrelError::mediaInitFailed)), "“Film.mkv” couldn't be opened."},
        // Files the player reads itself (an added subtitle file): the system's reason, in our words.
        {file, thrown(std::system_error(ENOENT, std::generic_category(), "/films/Film.mkv")),
         "The file “Film.mkv” doesn't exist."},
        {file, thrown(std::system_error(EACCES, std::generic_category(), "/films/Film.mkv")),
         "The file “Film.mkv” couldn't be opened because you don't have permission to read it."},
        {file, thrown(std::system_error(EIO, std::generic_category(), "/films/Film.mkv")), "“Film.mkv” couldn't be opened."},
    };
    for (const auto& c : cases) {
        const auto failure = openFailure(c.url, c.error);
        EXPECT_EQ(failure.message, c.message);
        // None of the rows is an open given up on purpose, so a failure taken for a cancellation
        // shows here.
        EXPECT_FALSE(failure.cancelled);
        // Fragments as well as the back ends' names are looked for, so a text that lost its
        // “GStreamer: ” prefix but kept the rest is still caught. Both the message and the
        // information under it are searched.
        for (const char* theirs : {"GStreamer", "FFmpeg", "stream error", "Internal data", "OmbrelError."}) {
            EXPECT_EQ(failure.message.find(theirs), std::string::npos) << failure.message;
            EXPECT_EQ(failure.information.find(theirs), std::string::npos) << failure.information;
        }
    }
    // The back end's text must survive word for word in logText; otherwise the checks above could
    // be met by throwing the diagnosis away.
    EXPECT_EQ(openFailure(file, thrown(BackEndError(Kind::other, "GStreamer: Internal data stream error."))).logText,
              "GStreamer: Internal data stream error.");
    // Cancellation is told by a flag, not by the wording, so a caller needn't compare sentences to
    // recognise it.
    EXPECT_TRUE(openFailure(file, thrown(BackEndError(Kind::cancelled, "abandoned"))).cancelled);
}


// The one-line texts of a reopen or a file added to a film: a back end's words never show there either.
TEST(OpenFailureText, TheOneLineTextsNeverShowABackEndsWords) {
    // The same error goes to the next three calls, so any difference between their texts comes
    // from the function called and from whether a URL is given.
    const auto error = std::make_exception_ptr(
        BackEndError(BackEndError::Kind::other, "GStreamer: GStreamer encountered a general stream error."));
    EXPECT_EQ(openFailureText(error, URL::fileURL("/films/Film.mkv")), "“Film.mkv” couldn't be opened.");
    // Without a URL there is no name to put in the sentence, so a general one stands in for it.
    EXPECT_EQ(openFailureText(error), "The media could not be opened.");
    // The alert's message agrees with the one-line text for the same error when neither is given a
    // URL.
    EXPECT_EQ(errorAlertTexts(error).message, "The media could not be opened.");
    // A null pointer holds no exception, and rethrowing it is undefined behaviour, so it has to be
    // caught before the error is examined; it gets a fixed text of its own.
    EXPECT_EQ(openFailureText(nullptr), "Failed to open");
    // Nor a library's or the system's words, for a file added to a film or a format switched to.
    const URL subtitle = URL::fileURL("/films/Film.srt");
    // The type says nothing about the cause here, so the text falls back to the plain sentence
    // with the file's name, and what() stays out of it.
    EXPECT_EQ(openFailureText(std::make_exception_ptr(std::runtime_error("GStreamer encountered a general stream error.")),
                              subtitle),
              "“Film.srt” couldn't be opened.");
    // The reason comes from the error code, not from what(), which would add the system's own
    // wording. EACCES in the generic category gives the permission sentence, the same one that
    // Kind::notPermitted gives in the table of the test above.
    EXPECT_EQ(openFailureText(std::make_exception_ptr(
                                  std::system_error(EACCES, std::generic_category(), "/films/Film.srt")),
                              subtitle),
              "The file “Film.srt” couldn't be opened because you don't have permission to read it.");
    // The media layer's own sentences stand.
    EXPECT_EQ(openFailureText(std::make_exception_ptr(OmbrelError(OmbrelError::mediaNotLoaded)), subtitle),
              errorAlertTexts(std::make_exception_ptr(OmbrelError(OmbrelError::mediaNotLoaded))).message);
}

}  // namespace
