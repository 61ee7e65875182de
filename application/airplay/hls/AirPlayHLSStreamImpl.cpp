/*
 * Builds one HLS presentation and tears it down again: a folder with a master playlist, a media
 * generator, a subtitle generator when there is one, and an HTTP server that asks this object
 * whether a file is ready. start() writes the playlist, runs the generators' initial waits side by
 * side and only then opens the server. stop() may arrive from another thread at any point, so
 * start() checks stopped_ under stateLock_ at each step that publishes something. Failures from
 * generators and file waits meet in reportFailure(), which has its own lock.
 */
#include "application/airplay/hls/AirPlayHLSStreamImpl.h"
#include "application/airplay/hls/HLSSubtitleWebVTT.h"

#include <cmath>

#include "application/airplay/session/AirPlayAdvertisedHost.h"
#include "application/airplay/session/AirPlayDiagnostics.h"
#include "application/airplay/session/AirPlayError.h"
#include "application/engine/input/FFMovieAsset.h"

namespace tavren {

// The folder is created in the last initializer. If that throws, the object never existed, so the
// destructor and its stop() do not run.
AirPlayHLSStreamImpl::AirPlayHLSStreamImpl(AirPlayPlaybackPlan plan, std::weak_ptr<AirPlayHLSStreamDelegate> delegate,
                                           HLSTrackPacketizerFactory packetizers, HLSSubtitleServices subtitles,
                                           AirPlayHTTPServerOptions serverOptions)
    : plan_(std::move(plan)), delegate_(std::move(delegate)), packetizers_(std::move(packetizers)),
      subtitleServices_(std::move(subtitles)), serverOptions_(std::move(serverOptions)),
      cleanupQueue_(platform::DispatchQueue::makeSerial("Tavren.HLS.Cleanup")), outputDirectory_(HLSOutputDirectory::create()) {}

std::shared_ptr<AirPlayHLSStreamImpl> AirPlayHLSStreamImpl::make(const AirPlayPlaybackPlan& plan,
                                                                 std::weak_ptr<AirPlayHLSStreamDelegate> delegate,
                                                                 HLSTrackPacketizerFactory packetizers,
                                                                 HLSSubtitleServices subtitles,
                                                                 AirPlayHTTPServerOptions serverOptions) {
    // The constructor is protected, which std::make_shared cannot reach. Ownership by a shared_ptr
    // is required, because start() and reportFailure() take references to this object from itself.
    return std::shared_ptr<AirPlayHLSStreamImpl>(new AirPlayHLSStreamImpl(
        plan, std::move(delegate), std::move(packetizers), std::move(subtitles), std::move(serverOptions)));
}

// Waits for the clean-up, except when the last reference drops on a generation queue; there stop()
// hands the work on.
AirPlayHLSStreamImpl::~AirPlayHLSStreamImpl() { stop(true); }

double AirPlayHLSStreamImpl::startOffset(double duration, double startTime) {
    // With a duration of 120 and a start of 30 this gives 30. An unknown duration of 0, a negative
    // start or a NaN duration gives 0.
    double offset = std::min(duration, startTime);
    return std::isfinite(offset) && offset > 0 ? offset : 0;
}

void AirPlayHLSStreamImpl::writeMasterPlaylist() {
    std::weak_ptr<HLSStreamGeneratorDelegate> self = std::static_pointer_cast<HLSStreamGeneratorDelegate>(weak_from_this().lock());
    auto media = HLSMediaStreamGenerator::make(plan_.snapshot, plan_.mode, plan_.settings, outputDirectory_, self, packetizers_);
    auto subtitles = HLSSubtitleStreamGenerator::make(plan_.snapshot, outputDirectory_, self, subtitleServices_);
    double duration = plan_.snapshot.asset ? plan_.snapshot.asset->duration() : 0;
    double start = std::isfinite(plan_.snapshot.startTime.seconds) ? plan_.snapshot.startTime.seconds : 0;
    std::optional<HLSMediaTrackInfo> subtitleInfo;
    if (subtitles) subtitleInfo = subtitles->trackInfo();
    std::string text = masterPlaylistText(startOffset(duration, start), media->audioTrackInfo(), subtitleInfo,
                                          media->variantInfos());
    writeFileAtomically(outputDirectory_->url() / "master.m3u8", text);
    std::lock_guard lock(stateLock_);
    // Checked under the same lock that publishes the generators: either stop() finds them in the
    // members, or this sees stopped_ and they are never started.
    if (stopped_) throw AirPlayError(AirPlayError::Code::segmentGenerationFailed, "AirPlayHLSStream.start.stopped");
    mediaGenerator_ = std::move(media);
    subtitleGenerator_ = std::move(subtitles);
}

platform::URL AirPlayHLSStreamImpl::start() {
    try {
        writeMasterPlaylist();
        double start = std::isfinite(plan_.snapshot.startTime.seconds) ? plan_.snapshot.startTime.seconds : 0;
        // Both generators start at once; a failing one does not cut the other's initial wait short, and the first
        // error is thrown once both have ended.
        auto media = mediaGenerator();
        // Null when stop() ran after writeMasterPlaylist() returned and took the generator away.
        if (!media) throw AirPlayError(AirPlayError::Code::segmentGenerationFailed, "AirPlayHLSStream.start.stopped");
        std::vector<std::shared_ptr<HLSStreamGenerator>> generators{media};
        if (auto subtitles = subtitleGenerator()) generators.push_back(subtitles);
        // One slot per generator, sized before any task starts, so the tasks write to different
        // elements and need no lock.
        std::vector<std::exception_ptr> errors(generators.size());
        platform::DispatchGroup group;
        for (size_t i = 1; i < generators.size(); ++i)
            platform::DispatchQueue::global(platform::QoS::userInitiated)->async(group, [&, i] {
                try {
                    generators[i]->start(start);
                } catch (...) {
                    errors[i] = std::current_exception();
                }
            });
        // The exception is held back because the queued task refers to this function's locals.
        // Leaving before group.wait() would destroy them while the task still runs.
        try {
            generators[0]->start(start);
        } catch (...) {
            errors[0] = std::current_exception();
        }
        group.wait();
        // Slot 0 belongs to the media generator, so its error wins when both fail.
        for (const auto& error : errors)
            if (error) {
                for (const auto& g : generators) g->segmentQueue().stop();
                std::rethrow_exception(error);
            }
        auto server = AirPlayHTTPServer::make(outputDirectory_->url(), "master.m3u8",
                                              std::static_pointer_cast<AirPlayHTTPSource>(shared_from_this()),
                                              serverOptions_);
        {
            // The server is published before it starts, so that a stop() during server->start()
            // can reach it.
            std::lock_guard lock(stateLock_);
            if (stopped_) throw AirPlayError(AirPlayError::Code::segmentGenerationFailed, "AirPlayHLSStream.start.stopped");
            httpServer_ = server;
        }
        platform::URL url = server->start();
        std::lock_guard lock(stateLock_);
        // A stop() that ran during server->start() may have come before the server was up, so it
        // is stopped again here. The throw releases stateLock_ before the handler below calls
        // stop(), which locks it too.
        if (stopped_) {
            server->stop();
            throw AirPlayError(AirPlayError::Code::segmentGenerationFailed, "AirPlayHLSStream.start.stopped");
        }
        playbackURL_ = url;
        return url;
    } catch (const std::filesystem::filesystem_error& e) {
        stop(true);
        throw AirPlayError(AirPlayError::Code::failedToCreateDirectory, std::string("AirPlayHLSStream.start.write error=") + e.code().message());
    } catch (...) {
        stop(true);
        throw;
    }
}

// Can be called repeatedly: a later call finds empty members and a folder already gone. The
// members are moved out under the lock and the waiting is done outside it, since request threads
// take the same lock through mediaGenerator().
void AirPlayHLSStreamImpl::stop(bool synchronously) {
    std::shared_ptr<HLSMediaStreamGenerator> media;
    std::shared_ptr<HLSSubtitleStreamGenerator> subtitles;
    std::shared_ptr<AirPlayHTTPServer> server;
    {
        std::lock_guard lock(stateLock_);
        stopped_ = true;
        media = std::move(mediaGenerator_);
        mediaGenerator_.reset();
        subtitles = std::move(subtitleGenerator_);
        subtitleGenerator_.reset();
        server = std::move(httpServer_);
        httpServer_.reset();
        playbackURL_.reset();
    }
    if (media) media->segmentQueue().stop();
    if (subtitles) subtitles->segmentQueue().stop();
    if (server) server->stop();
    // The clean-up captures local copies and not this, because it may run on its queue after the
    // object is destroyed.
    auto output = outputDirectory_;
    auto cleanup = [media, subtitles, output] {
        // The loops must end before the folder goes, or they could still be writing into it.
        if (media) media->stopAndWait();
        if (subtitles) subtitles->stopAndWait();
        std::error_code ignored;
        std::filesystem::remove_all(output->url(), ignored);
    };
    // From the main thread (unless asked to wait) or from the generation queue itself (the last reference can drop
    // there), the clean-up runs on its own queue: waiting for the loop there would wait on itself.
    bool onGenerationQueue = (media && media->generationQueue()->isCurrent()) ||
                             (subtitles && subtitles->generationQueue()->isCurrent());
    // The generation queue case overrides the synchronously flag, so even stop(true) can return
    // there before the folder is removed.
    if (onGenerationQueue || (!synchronously && platform::DispatchQueue::isMainThread())) {
        cleanupQueue_->async(cleanup);
    } else {
        cleanup();
    }
}

// Ends generation but leaves the server, the folder and the URL in place for a later stop(). It
// waits on the calling thread without stop()'s queue check, so it must not be called from a
// generation queue.
void AirPlayHLSStreamImpl::stopGenerationForReplacement() {
    {
        std::lock_guard lock(failureLock_);
        // Set before the queues stop, so that errors caused by stopping are not reported. It is
        // never cleared, which also silences later file timeouts.
        isGenerationStoppedForReplacement_ = true;
    }
    auto media = mediaGenerator();
    auto subtitles = subtitleGenerator();
    if (media) media->segmentQueue().stop();
    if (subtitles) subtitles->segmentQueue().stop();
    if (media) media->stopAndWait();
    if (subtitles) subtitles->stopAndWait();
}

AirPlayHTTPFileReadiness AirPlayHLSStreamImpl::waitUntilFileReady(const std::string& filename,
                                                                  AirPlayHTTPRequestSource source, double timeout) {
    // Fixed names are answered at once by whether the file exists, without waiting.
    if (HLSFileCatalog::fixedFileNames().count(filename)) {
        std::error_code ignored;
        return std::filesystem::exists(outputDirectory_->url() / filename, ignored) ? AirPlayHTTPFileReadiness::ready
                                                                                    : AirPlayHTTPFileReadiness::missing;
    }
    auto segment = HLSFileCatalog::parse(filename);
    if (!segment) return AirPlayHTTPFileReadiness::missing;
    std::shared_ptr<HLSStreamGenerator> generator;
    if (segment->kind == HLSFileKind::subtitle) generator = subtitleGenerator();
    else generator = mediaGenerator();
    // Happens after stop(), or for a subtitle segment when the plan has no subtitle generator.
    if (!generator) return AirPlayHTTPFileReadiness::missing;
    auto answer = generator->waitUntilFileReady(filename, segment->index, segment->kind, source, timeout);
    // A timeout counts as a failure of the whole stream, besides being the answer to this request.
    if (answer == AirPlayHTTPFileReadiness::timedOut)
        reportFailure(AirPlayError(AirPlayError::Code::fileReadyTimeout, "AirPlayHLSStream.fileReadyTimedOut file=" + filename));
    return answer;
}

// Only logged: a broken connection does not count as a failure of the stream.
void AirPlayHLSStreamImpl::httpConnectionDidFail(const std::error_code& error) {
    airPlayLog("hls http connection failure", AirPlayLogFields{{"error", error.message()}}, std::nullopt, false);
}

void AirPlayHLSStreamImpl::reportFailure(const AirPlayError& error) {
    std::shared_ptr<AirPlayHLSStreamDelegate> delegate;
    {
        std::lock_guard lock(failureLock_);
        // The check and the set share one lock, so of several threads failing together only one
        // gets past.
        if (didReportFailure_ || isGenerationStoppedForReplacement_) return;
        didReportFailure_ = true;
        delegate = delegate_.lock();
    }
    if (!delegate) return;
    std::weak_ptr<AirPlayHLSStreamImpl> weak = weak_from_this();
    // The stream is held weakly, so the report is dropped if it is gone by the time the main queue
    // runs this. stopped_ is not consulted: a report already queued still arrives after stop()
    // while the stream lives.
    platform::DispatchQueue::main()->async([delegate, weak, error] {
        if (auto self = weak.lock()) delegate->hlsStreamDidFail(self, error);
    });
}

// Empty until start() has succeeded, and again after stop().
std::optional<platform::URL> AirPlayHLSStreamImpl::playbackURL() const {
    std::lock_guard lock(stateLock_);
    return playbackURL_;
}

// Returns an owning copy, so the caller can go on using the generator after stop() has cleared the
// member.
std::shared_ptr<HLSMediaStreamGenerator> AirPlayHLSStreamImpl::mediaGenerator() const {
    std::lock_guard lock(stateLock_);
    return mediaGenerator_;
}

std::shared_ptr<HLSSubtitleStreamGenerator> AirPlayHLSStreamImpl::subtitleGenerator() const {
    std::lock_guard lock(stateLock_);
    return subtitleGenerator_;
}

AirPlayHTTPServerOptions airPlayNetworkServerOptions() {
    AirPlayHTTPServerOptions options;
    options.listenAddress = "::";
    // The interfaces are read when the callback is invoked, not when the options are made.
    options.resolveAdvertisedHost = [] { return resolveAdvertisedHost(systemNetworkInterfaces()); };
    return options;
}

AirPlayHLSStreamFactory makeAirPlayHLSStreamFactory() {
    return [](const AirPlayPlaybackPlan& plan, std::weak_ptr<AirPlayHLSStreamDelegate> delegate) -> std::shared_ptr<AirPlayHLSStream> {
        return AirPlayHLSStreamImpl::make(plan, std::move(delegate), defaultHLSTrackPacketizerFactory(),
                                          defaultHLSSubtitleServices(), airPlayNetworkServerOptions());
    };
}

}  // namespace tavren
