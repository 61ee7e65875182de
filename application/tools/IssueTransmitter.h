#pragma once
// Sends one issue report to the report service in three HTTPS steps: a ticket request (GET on the endpoint) that
// answers a storage URL and an object key, the upload of the attachment file to that storage URL (PUT, streamed from
// the file), and the report request (POST of the title, the text and the key as JSON). The delegate hears how far it
// came in per cent, the first failure, and the acceptance. Each send is an independent chain of callbacks; nothing is
// retried.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/URLSession.h"

namespace tavren {

// A failure as the report form shows it.
struct IssueError {
    long code = 0;
    std::string localizedDescription;
    std::string recoverySuggestion;
};

class IssueTransmitterDelegate {
public:
    virtual ~IssueTransmitterDelegate() = default;
    virtual void issueTransmitterDidProgress(int percent) = 0;
    virtual void issueTransmitterDidFail(const IssueError& error) = 0;
    // Always on the main queue.
    virtual void issueTransmitterDidFinish() = 0;
};

// Where reports go. The endpoint is the https URL of the report service ("…/bugreport"); a storage URL whose text
// holds "https://" + genericStorageHost + "." has that replaced by "https://" + regionalStorageHost + ".".
struct IssueServiceSettings {
    std::string endpoint;
    std::string genericStorageHost;
    std::string regionalStorageHost;
    platform::URLSessionConfiguration session;

    // From the settings "Tavren_issueReportEndpoint", "Tavren_issueReportStorageHost",
    // "Tavren_issueReportRegionalStorageHost" and "Tavren_issueReportCAFile" (a PEM file of authorities to trust in
    // place of the system's).
    static IssueServiceSettings fromDefaults();
};

class IssueTransmitter : public std::enable_shared_from_this<IssueTransmitter>, public platform::URLSessionDelegate {
public:
    static std::shared_ptr<IssueTransmitter> make(IssueServiceSettings settings);

    std::optional<std::string> title;
    std::optional<std::string> desc;
    std::optional<std::filesystem::path> attachment;
    std::weak_ptr<IssueTransmitterDelegate> delegate;
    int progressBase = 10;
    int progressLast = 90;

    // Starts a chain and returns at once.
    void send();

    // The storage URL of a ticket with the host rewrite applied; nothing unless the result is an https URL.
    std::optional<platform::URL> storageURL(const std::string& text) const;
    // The upload's share of the progress: base + sent × (last − base) / expected; nothing when nothing is expected.
    std::optional<int> uploadProgress(int64_t totalBytesSent, int64_t totalBytesExpected) const;

    void didSendBodyData(platform::URLSessionTask&, int64_t bytesSent, int64_t totalBytesSent,
                         int64_t totalBytesExpectedToSend) override;

    static const IssueError& noResponse();
    static const IssueError& serverError();

private:
    explicit IssueTransmitter(IssueServiceSettings settings) : settings_(std::move(settings)) {}
    // What one send carries, taken when it starts: a later send may set the fields while this chain still runs.
    struct Report {
        std::string title, desc;
        std::optional<std::filesystem::path> attachment;
    };
    void uploadAttachment(const std::string& url, const std::string& key, const Report& report);
    void postReport(const std::string& key, const Report& report);
    void fail(const IssueError& error);
    void progress(int percent);
    std::shared_ptr<platform::URLSession> dataSession() const;

    IssueServiceSettings settings_;
};

}  // namespace tavren
