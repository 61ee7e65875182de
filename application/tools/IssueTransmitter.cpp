/*
 * Runs one report send as a chain of callbacks: each completion handler either reports a failure
 * to the delegate and ends the chain, or starts the next request. The title, text and attachment
 * path are copied into a Report at the start and handed from step to step, while the endpoint,
 * hosts and session configuration are read from settings_ throughout. Each handler holds a strong
 * reference to the transmitter, so a chain in flight keeps it alive even if the caller lets go.
 * The delegate is held weakly and looked up again for each message.
 */
#include "application/tools/IssueTransmitter.h"

#include <nlohmann/json.hpp>

#include "platform/foundation/UserDefaults.h"

using namespace platform;
using json = nlohmann::json;

namespace tavren {

namespace {

// The reply check of the ticket and of the report: a JSON object whose "status_code", when it is an integer, is 201.
// Failures are reported to the transmitter's delegate through `fail`.
template <typename Fail>
std::optional<json> checkReply(const std::string& body, Fail&& fail) {
    // Passing false for exceptions makes the parser return a discarded value on malformed text
    // instead of throwing, so a reply that is not JSON, such as an HTML error page, ends as
    // noResponse().
    json reply = json::parse(body, nullptr, false);
    if (reply.is_discarded() || !reply.is_object()) {
        fail(IssueTransmitter::noResponse());
        return std::nullopt;
    }
    // A reply without "status_code", or with one that is not an integer (the string "201", for
    // instance), passes this check. The number inside the JSON is judged here, not the HTTP
    // status.
    if (auto it = reply.find("status_code"); it != reply.end() && it->is_number_integer()) {
        const long status = it->get<long>();
        if (status != 201) {
            fail(IssueError{status, "error from server " + std::to_string(status), {}});
            return std::nullopt;
        }
    }
    return reply;
}

IssueError transportError(const URLError& error) { return IssueError{error.code, error.localizedDescription, {}}; }

// An unset setting reads as empty text. send() refuses an empty endpoint, and storageURL() skips
// its rewrite when either host is empty.
std::string settingText(const char* name) {
    auto value = UserDefaults::standard()->string(name);
    return value ? *value : std::string();
}

}  // namespace

IssueServiceSettings IssueServiceSettings::fromDefaults() {
    IssueServiceSettings settings;
    settings.endpoint = settingText("Tavren_issueReportEndpoint");
    settings.genericStorageHost = settingText("Tavren_issueReportStorageHost");
    settings.regionalStorageHost = settingText("Tavren_issueReportRegionalStorageHost");
    settings.session.caFile = settingText("Tavren_issueReportCAFile");
    return settings;
}

// Shared by the cases where a request brought no data or a body that cannot be read as a JSON
// object. The static object lives for the whole program, so returning a reference is sound.
const IssueError& IssueTransmitter::noResponse() {
    static const IssueError error{401, "no response from server", {}};
    return error;
}

const IssueError& IssueTransmitter::serverError() {
    static const IssueError error{0, "error from server", {}};
    return error;
}

std::shared_ptr<IssueTransmitter> IssueTransmitter::make(IssueServiceSettings settings) {
    // The constructor is private, so std::make_shared cannot reach it. A shared_ptr must own the
    // object from the start because send() calls shared_from_this().
    return std::shared_ptr<IssueTransmitter>(new IssueTransmitter(std::move(settings)));
}

// Builds a new session for each request from the same configuration, so the ticket and the report
// use the same CA file as the upload.
std::shared_ptr<URLSession> IssueTransmitter::dataSession() const { return URLSession::make(settings_.session); }

// Does nothing once the delegate is gone; the chain itself does not depend on it. The call is made
// directly on whatever thread reports the failure.
void IssueTransmitter::fail(const IssueError& error) {
    if (auto d = delegate.lock()) d->issueTransmitterDidFail(error);
}

void IssueTransmitter::progress(int percent) {
    if (auto d = delegate.lock()) d->issueTransmitterDidProgress(percent);
}

std::optional<URL> IssueTransmitter::storageURL(const std::string& text) const {
    std::string rewritten = text;
    if (!settings_.genericStorageHost.empty() && !settings_.regionalStorageHost.empty()) {
        const std::string from = "https://" + settings_.genericStorageHost + ".";
        const std::string to = "https://" + settings_.regionalStorageHost + ".";
        // The search resumes behind the inserted text, so a replacement that itself contains the
        // pattern is not rewritten again and the loop ends.
        for (size_t at = rewritten.find(from); at != std::string::npos; at = rewritten.find(from, at + to.size()))
            rewritten.replace(at, from.size(), to);
    }
    auto url = URL::make(rewritten);
    // The address comes from the service's reply: it must be https (the upload is then TLS-verified).
    if (!url || url->scheme() != "https" || !url->host() || url->host()->empty()) return std::nullopt;
    return url;
}

std::optional<int> IssueTransmitter::uploadProgress(int64_t totalBytesSent, int64_t totalBytesExpected) const {
    if (totalBytesExpected <= 0) return std::nullopt;
    // Multiplies before dividing, because the integer quotient sent / expected would be 0 until
    // the very end. With base 10 and last 90, 250 of 1000 bytes give 10 + 250 * 80 / 1000 = 30.
    return static_cast<int>(progressBase + totalBytesSent * (progressLast - progressBase) / totalBytesExpected);
}

void IssueTransmitter::send() {
    auto endpoint = URL::make(settings_.endpoint);
    if (settings_.endpoint.empty() || !endpoint || endpoint->scheme() != "https") {
        fail(IssueError{-1, "No address of the report service is set.",
                        "This copy of Tavren has no report service to send to, so the report cannot go out. Your "
                        "description stays in the form. Whoever runs the service sets its https address in the "
                        "setting \"Tavren_issueReportEndpoint\"."});
        return;
    }
    URLRequest request;
    request.url = *endpoint;
    request.timeoutInterval = 60;
    auto self = shared_from_this();
    // Unset fields are sent as empty strings. The handler below captures this copy, not the public
    // fields.
    Report report{title.value_or(""), desc.value_or(""), attachment};
    dataSession()->dataTask(request, [self, report](std::optional<std::string> data, std::optional<HTTPURLResponse>,
                                                    std::optional<URLError> error) {
        if (error) return self->fail(transportError(*error));
        if (!data) return self->fail(noResponse());
        auto reply = checkReply(*data, [&](const IssueError& e) { self->fail(e); });
        // Both values are needed: the URL says where the attachment goes, and the key names it in
        // the report. A member of another type counts as absent, so get() is not called on a
        // mismatched value.
        std::optional<std::string> url, key;
        if (reply) {
            if (auto body = reply->find("body"); body != reply->end() && body->is_object()) {
                if (auto u = body->find("url"); u != body->end() && u->is_string()) url = u->get<std::string>();
                if (auto k = body->find("key"); k != body->end() && k->is_string()) key = k->get<std::string>();
            }
        }
        if (!url || !key) return self->fail(serverError());
        self->progress(self->progressBase);
        self->uploadAttachment(*url, *key, report);
    })->resume();
}

void IssueTransmitter::uploadAttachment(const std::string& urlText, const std::string& key, const Report& report) {
    // Without an attachment the storage URL is not even examined. Progress jumps to progressLast,
    // the same value a finished upload reports, and the key is still sent with the report.
    if (!report.attachment) {
        progress(progressLast);
        postReport(key, report);
        return;
    }
    auto url = storageURL(urlText);
    if (!url) return fail(IssueError{0, "error from server", "The storage address in the reply is not an https address."});
    URLRequest request;
    request.url = *url;
    request.httpMethod = "PUT";
    request.timeoutInterval = 60;
    request.reloadIgnoringCache = true;
    request.headerFields = {{"Content-Type", ""}};
    auto self = shared_from_this();
    // Unlike the data requests, this session has the transmitter as its delegate, which is how the
    // byte counts reach didSendBodyData(). The main queue is given for its callbacks.
    auto session = URLSession::make(settings_.session, self, DispatchQueue::main());
    // The handler captures the session so that it can invalidate it as its first act, on success
    // and failure alike. The report is posted only from here, after the upload has been accepted.
    session->uploadTask(request, *report.attachment, [self, session, key, report](std::optional<std::string> data,
                                                                    std::optional<HTTPURLResponse> response,
                                                                    std::optional<URLError> error) {
        session->finishTasksAndInvalidate();
        if (error) return self->fail(transportError(*error));
        if (!data || !response) return self->fail(noResponse());
        // A refused upload is a failure: the report would otherwise name an attachment the service never got.
        if (response->statusCode < 200 || response->statusCode >= 300)
            return self->fail(IssueError{response->statusCode, "error from server " + std::to_string(response->statusCode), {}});
        self->progress(self->progressLast);
        self->postReport(key, report);
    })->resume();
}

void IssueTransmitter::didSendBodyData(URLSessionTask&, int64_t, int64_t totalBytesSent, int64_t totalBytesExpectedToSend) {
    if (auto p = uploadProgress(totalBytesSent, totalBytesExpectedToSend)) progress(*p);
}

void IssueTransmitter::postReport(const std::string& key, const Report& report) {
    auto endpoint = URL::make(settings_.endpoint);
    if (!endpoint) return fail(noResponse());
    URLRequest request;
    request.url = *endpoint;
    request.httpMethod = "POST";
    request.timeoutInterval = 60;
    request.headerFields = {{"Content-Type", "application/json"}};
    json body = {{"title", report.title}, {"content", report.desc}, {"key", key}, {"debug", false}};
    // The replace handler substitutes U+FFFD for invalid UTF-8 in the title or text. The default
    // handler would throw, and the report would not be sent.
    request.httpBody = body.dump(-1, ' ', false, json::error_handler_t::replace);
    auto self = shared_from_this();
    dataSession()->dataTask(request, [self](std::optional<std::string> data, std::optional<HTTPURLResponse>,
                                            std::optional<URLError> error) {
        if (error) return self->fail(transportError(*error));
        if (!data) return self->fail(noResponse());
        if (!checkReply(*data, [&](const IssueError& e) { self->fail(e); })) return;
        // Hops to the main queue to keep the delegate's promise for this message. The delegate is
        // locked inside the block, so one released in the meantime is skipped.
        DispatchQueue::main()->async([self] {
            if (auto d = self->delegate.lock()) d->issueTransmitterDidFinish();
        });
    })->resume();
}

}  // namespace tavren
