#pragma once
// The HLS presentation of one AirPlay plan that is not direct play: its folder, master playlist, generators and the
// local HTTP server that serves them. The session makes one through the factory installAirPlayHLS() sets, starts it
// off the main queue for the playback URL, and stops it when the session ends or replaces it. Failures of generation
// and of file delivery reach the session once, on the main queue.
#include <memory>
#include <mutex>
#include <optional>

#include "application/airplay/hls/HLSStreamGenerator.h"
#include "application/airplay/hls/HLSSubtitles.h"
#include "application/airplay/session/AirPlaySession.h"

namespace tavren {

class AirPlayHLSStreamImpl : public AirPlayHLSStream,
                             public AirPlayHTTPSource,
                             public HLSStreamGeneratorDelegate,
                             public std::enable_shared_from_this<AirPlayHLSStreamImpl> {
public:
    // Throws AirPlayError (failedToCreateDirectory) when the folder cannot be made.
    static std::shared_ptr<AirPlayHLSStreamImpl> make(const AirPlayPlaybackPlan& plan,
                                                       std::weak_ptr<AirPlayHLSStreamDelegate> delegate,
                                                       HLSTrackPacketizerFactory packetizers = defaultHLSTrackPacketizerFactory(),
                                                       HLSSubtitleServices subtitles = {},
                                                       AirPlayHTTPServerOptions serverOptions = {});
    ~AirPlayHLSStreamImpl() override;

    // AirPlayHLSStream
    AirPlayMode mode() const override { return plan_.mode; }
    platform::URL start() override;
    void stop(bool synchronously) override;
    void stopGenerationForReplacement() override;

    // AirPlayHTTPSource
    AirPlayHTTPFileReadiness waitUntilFileReady(const std::string& filename, AirPlayHTTPRequestSource source,
                                                double timeout) override;
    void httpConnectionDidFail(const std::error_code& error) override;

    // HLSStreamGeneratorDelegate
    void generatorDidFail(const AirPlayError& error) override { reportFailure(error); }
    void reportFailure(const AirPlayError& error);

    std::optional<platform::URL> playbackURL() const;
    const std::shared_ptr<HLSOutputDirectory>& outputDirectory() const { return outputDirectory_; }
    std::shared_ptr<HLSMediaStreamGenerator> mediaGenerator() const;
    std::shared_ptr<HLSSubtitleStreamGenerator> subtitleGenerator() const;

    // The master playlist's start offset: the smaller of the duration and the start time; 0 for none.
    static double startOffset(double duration, double startTime);

protected:
    AirPlayHLSStreamImpl(AirPlayPlaybackPlan plan, std::weak_ptr<AirPlayHLSStreamDelegate> delegate,
                         HLSTrackPacketizerFactory packetizers, HLSSubtitleServices subtitles = {},
                         AirPlayHTTPServerOptions serverOptions = {});

private:
    void writeMasterPlaylist();

    const AirPlayPlaybackPlan plan_;
    const std::weak_ptr<AirPlayHLSStreamDelegate> delegate_;
    const HLSTrackPacketizerFactory packetizers_;
    const HLSSubtitleServices subtitleServices_;
    const AirPlayHTTPServerOptions serverOptions_;
    platform::DispatchQueuePtr cleanupQueue_;
    std::shared_ptr<HLSOutputDirectory> outputDirectory_;

    std::mutex failureLock_;
    bool didReportFailure_ = false;
    bool isGenerationStoppedForReplacement_ = false;

    mutable std::mutex stateLock_;  // the server, the URL, the generators and whether the stream was stopped
    bool stopped_ = false;
    std::shared_ptr<AirPlayHTTPServer> httpServer_;
    std::optional<platform::URL> playbackURL_;
    std::shared_ptr<HLSMediaStreamGenerator> mediaGenerator_;
    std::shared_ptr<HLSSubtitleStreamGenerator> subtitleGenerator_;
};

// How the product's presentations are served: on every interface (IPv4 and IPv6), at the address of the first
// network interface in service order that has one (else the local host name with ".local"), so a receiver elsewhere on
// the network reaches it and its requests count as remote.
AirPlayHTTPServerOptions airPlayNetworkServerOptions();

// The product's maker of HLS presentations (set through setAirPlayHLSStreamFactory by the composition root), served
// with airPlayNetworkServerOptions().
AirPlayHLSStreamFactory makeAirPlayHLSStreamFactory();

}  // namespace tavren
