#include "platform/foundation/URLSession.h"

#include <curl/curl.h>

#include <cstdio>
#include <thread>

namespace platform {

namespace {

std::once_flag sessionCurlInit;

std::mutex& sessionSharedMutex() {
    static std::mutex m;
    return m;
}
URLSessionConfiguration& sessionSharedConfiguration() {
    static URLSessionConfiguration configuration;
    return configuration;
}
std::shared_ptr<URLSession>& sessionSharedSession() {
    static std::shared_ptr<URLSession> session;
    return session;
}

struct SessionTransfer {
    std::string body;
    HTTPURLResponse response;
    FILE* upload = nullptr;
};

size_t sessionWriteBody(char* data, size_t size, size_t count, void* user) {
    static_cast<SessionTransfer*>(user)->body.append(data, size * count);
    return size * count;
}

size_t sessionReadHeader(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<SessionTransfer*>(user);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        transfer->response.headerFields.clear();  // a new response (after a redirect or an interim reply)
    } else if (auto colon = line.find(':'); colon != std::string::npos) {
        auto value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        transfer->response.headerFields.emplace_back(line.substr(0, colon), value);
    }
    return size * count;
}

size_t sessionReadUpload(char* buffer, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<SessionTransfer*>(user);
    size_t n = std::fread(buffer, 1, size * count, transfer->upload);
    if (n == 0 && std::ferror(transfer->upload)) return CURL_READFUNC_ABORT;
    return n;
}

}  // namespace

URLSession::URLSession(URLSessionConfiguration configuration, std::weak_ptr<URLSessionDelegate> delegate,
                       std::shared_ptr<DispatchQueue> delegateQueue)
    : configuration_(std::move(configuration)), delegateQueue_(std::move(delegateQueue)), delegate_(std::move(delegate)) {}

std::shared_ptr<URLSession> URLSession::shared() {
    std::lock_guard lock(sessionSharedMutex());
    auto& session = sessionSharedSession();
    if (!session) session = std::shared_ptr<URLSession>(new URLSession(sessionSharedConfiguration(), {}, nullptr));
    return session;
}

void URLSession::setSharedConfiguration(URLSessionConfiguration configuration) {
    std::lock_guard lock(sessionSharedMutex());
    sessionSharedConfiguration() = std::move(configuration);
    sessionSharedSession().reset();
}

std::shared_ptr<URLSession> URLSession::make(URLSessionConfiguration configuration,
                                             std::weak_ptr<URLSessionDelegate> delegate,
                                             std::shared_ptr<DispatchQueue> delegateQueue) {
    return std::shared_ptr<URLSession>(new URLSession(std::move(configuration), std::move(delegate), std::move(delegateQueue)));
}

std::shared_ptr<URLSessionTask> URLSession::dataTask(URLRequest request, URLCompletion completion) {
    return std::shared_ptr<URLSessionTask>(
        new URLSessionTask(shared_from_this(), std::move(request), std::nullopt, std::move(completion)));
}

std::shared_ptr<URLSessionTask> URLSession::uploadTask(URLRequest request, std::filesystem::path file,
                                                       URLCompletion completion) {
    return std::shared_ptr<URLSessionTask>(
        new URLSessionTask(shared_from_this(), std::move(request), std::move(file), std::move(completion)));
}

void URLSession::finishTasksAndInvalidate() {
    std::lock_guard lock(mutex_);
    invalidated_ = true;
}

std::shared_ptr<URLSessionDelegate> URLSession::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void URLSession::deliver(std::function<void()> block) {
    if (delegateQueue_) delegateQueue_->async(std::move(block));
    else block();
}

void URLSessionTask::resume() {
    std::call_once(started_, [this] {
        auto self = shared_from_this();
        std::thread([self] { self->run(); }).detach();
    });
}

void URLSessionTask::run() {
    std::call_once(sessionCurlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    auto finish = [this](std::optional<std::string> data, std::optional<HTTPURLResponse> response,
                         std::optional<URLError> error) {
        auto completion = std::move(completion_);
        if (!completion) return;
        session_->deliver([completion, data = std::move(data), response = std::move(response),
                           error = std::move(error)] { completion(data, response, error); });
    };
    {
        std::lock_guard lock(session_->mutex_);
        if (session_->invalidated_) return finish(std::nullopt, std::nullopt, URLError{-1, "the session was invalidated"});
    }
    const std::string scheme = request_.url.scheme();
    if (scheme != "http" && scheme != "https")
        return finish(std::nullopt, std::nullopt, URLError{CURLE_UNSUPPORTED_PROTOCOL, "unsupported URL"});

    SessionTransfer transfer;
    int64_t uploadSize = 0;
    if (upload_) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(*upload_, ec))
            return finish(std::nullopt, std::nullopt, URLError{-1, "The file to upload could not be read."});
        uploadSize = static_cast<int64_t>(std::filesystem::file_size(*upload_, ec));
        transfer.upload = ec ? nullptr : std::fopen(upload_->c_str(), "rb");
        if (!transfer.upload)
            return finish(std::nullopt, std::nullopt, URLError{-1, "The file to upload could not be read."});
    }

    CURL* curl = curl_easy_init();
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request_.headerFields)
        headers = curl_slist_append(headers, (value.empty() ? name + ";" : name + ": " + value).c_str());
    headers = curl_slist_append(headers, "Expect:");
    const long idle = request_.timeoutInterval > 0 ? static_cast<long>(request_.timeoutInterval + 0.5) : 60;

    curl_easy_setopt(curl, CURLOPT_URL, request_.url.absoluteString().c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, scheme.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, scheme.c_str());  // never to another scheme
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!session_->configuration_.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, session_->configuration_.caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, idle);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, idle);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, sessionWriteBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, sessionReadHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    if (upload_) {
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, sessionReadUpload);
        curl_easy_setopt(curl, CURLOPT_READDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(uploadSize));
        if (request_.httpMethod != "PUT") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request_.httpMethod.c_str());
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION,
                         +[](void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) -> int {
                             auto* task = static_cast<URLSessionTask*>(user);
                             if (sent <= task->lastReportedSent_) return 0;
                             const int64_t delta = sent - task->lastReportedSent_;
                             task->lastReportedSent_ = sent;
                             auto delegate = task->session_->delegate();
                             if (!delegate) return 0;
                             auto self = task->shared_from_this();
                             int64_t expected = 0;
                             std::error_code ec;
                             expected = static_cast<int64_t>(std::filesystem::file_size(*task->upload_, ec));
                             task->session_->deliver([self, delegate, delta, sent = int64_t(sent), expected] {
                                 delegate->didSendBodyData(*self, delta, sent, expected);
                             });
                             return 0;
                         });
    } else if (request_.httpMethod == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        if (request_.httpMethod == "POST" || !request_.httpBody.empty()) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.httpBody.size()));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request_.httpBody.data());
        }
        if (request_.httpMethod != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request_.httpMethod.c_str());
    }

    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (transfer.upload) std::fclose(transfer.upload);

    if (result != CURLE_OK) {
        std::string text = errorBuffer[0] ? errorBuffer : curl_easy_strerror(result);
        return finish(std::nullopt, std::nullopt, URLError{static_cast<int>(result), text});
    }
    transfer.response.statusCode = status;
    finish(std::move(transfer.body), std::move(transfer.response), std::nullopt);
}

}  // namespace platform
