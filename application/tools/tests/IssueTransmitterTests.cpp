// The issue transmitter against a loopback HTTPS report service: the replies it accepts and refuses, what it sends on
// the wire, and the order of what its delegate hears.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "IssueServiceSupport.h"
#include "application/tools/IssueTransmitter.h"
#include "platform/dispatch/Dispatch.h"

using namespace tavren;
using namespace platform;
using issue_test::header;

namespace {

// What the transmitter reported, in order: a number for progress, "fail:<text>" and "finish".
class Recorder : public IssueTransmitterDelegate {
public:
    void issueTransmitterDidProgress(int percent) override { add(std::to_string(percent)); }
    void issueTransmitterDidFail(const IssueError& error) override { add("fail:" + error.localizedDescription); }
    void issueTransmitterDidFinish() override {
        EXPECT_TRUE(DispatchQueue::isMainThread());
        add("finish");
    }
    std::vector<std::string> events() {
        std::lock_guard lock(mutex);
        return events_;
    }
    // Waits (running the main queue) until the chain has ended: a "finish", or the number of failures.
    bool waitForEnd(size_t failures = 1) {
        return DispatchQueue::runMainUntil(
            [&] {
                auto e = events();
                size_t fails = 0;
                // rfind with position 0 tests for the prefix. One refused ticket can report two
                // failures, so a caller that expects both passes 2; with 1 the wait could end
                // before the second arrives.
                for (const auto& x : e) fails += x.rfind("fail:", 0) == 0;
                return fails >= failures || (!e.empty() && e.back() == "finish");
            },
            30);
    }

private:
    void add(std::string e) {
        // The same lock is taken in events(), which hands out a copy, so a callback on another
        // thread and the waiting test do not touch the list at once.
        std::lock_guard lock(mutex);
        events_.push_back(std::move(e));
    }
    std::mutex mutex;
    std::vector<std::string> events_;
};

// One server serves the whole suite, while each test gets its own recorder and an emptied request
// log. The replies persist between tests, so a test that depends on them sets them before it
// sends.
class IssueTransmitterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        service = new issue_test::IssueService;
        auto folder = std::filesystem::temp_directory_path() / ("tavren-issue-service-" + std::to_string(getpid()));
        // A failed start leaves the port at 0, which SetUp() turns into a failure of the test.
        if (!service->start(folder)) FAIL() << service->error;
    }
    static void TearDownTestSuite() {
        // The path is copied first, because folder() returns a reference into the object that is
        // about to be deleted. Deleting the service before the folder lets the server end while
        // its files still exist.
        auto folder = service->folder();
        delete service;
        std::filesystem::remove_all(folder);
    }
    void SetUp() override {
        ASSERT_GT(service->port, 0) << service->error;
        service->clearRequests();
        DispatchQueue::setMainThread();
    }
    // Binds the recorder that is current at the time of the call, so a test that replaces the
    // recorder must do so first. With trusted false the session is not told of the test authority.
    std::shared_ptr<IssueTransmitter> transmitter(bool trusted = true) {
        IssueServiceSettings settings;
        settings.endpoint = service->endpoint();
        if (trusted) settings.session.caFile = service->caFile();
        auto t = IssueTransmitter::make(settings);
        t->title = "A title";
        t->desc = "The text";
        t->delegate = recorder;
        return t;
    }
    std::vector<std::string> methods() {
        std::vector<std::string> out;
        for (const auto& r : service->requests()) out.push_back(r["method"].get<std::string>());
        return out;
    }

    static inline issue_test::IssueService* service = nullptr;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(IssueTransmitterTest, TicketRepliesDecideWhetherTheReportGoesOut) {
    struct Case {
        const char* name;
        std::string ticket;
        std::vector<std::string> events;
    };
    const std::string body = R"("body": {"url": "{url}", "key": "k-7"})";
    // A status of 201, as number or text, or none at all lets the report go out. Status 200, or a
    // reply that is not a JSON object, gives two failures, the specific one and then the general
    // one; a ticket without a key gives only the general one.
    const std::vector<Case> cases = {
        {"201", R"({"status_code": 201, )" + body + "}", {"10", "90", "finish"}},
        {"no status", "{" + body + "}", {"10", "90", "finish"}},
        {"status as text", R"({"status_code": "201", )" + body + "}", {"10", "90", "finish"}},
        {"200", R"({"status_code": 200, )" + body + "}", {"fail:error from server 200", "fail:error from server"}},
        {"array", "[1, 2]", {"fail:no response from server", "fail:error from server"}},
        {"not JSON", "<html>", {"fail:no response from server", "fail:error from server"}},
        {"no key", R"({"status_code": 201, "body": {"url": "{url}"}})", {"fail:error from server"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder = std::make_shared<Recorder>();
        service->clearRequests();
        service->setReplies(c.ticket, R"({"status_code": 201})");
        auto t = transmitter();
        t->send();
        // Only the double failures have exactly two expected events; the successful runs have
        // three and end at "finish", and the missing key has one.
        ASSERT_TRUE(recorder->waitForEnd(c.events.size() == 2 ? 2 : 1));
        EXPECT_EQ(recorder->events(), c.events);
        const bool posted = c.events.back() == "finish";
        // No attachment: no PUT, the report follows the ticket at once.
        EXPECT_EQ(methods(), posted ? (std::vector<std::string>{"GET", "POST"}) : std::vector<std::string>{"GET"});
        if (posted) {
            auto report = service->requests()[1];
            EXPECT_EQ(report["path"], "/bugreport");
            EXPECT_EQ(header(report, "Content-Type"), "application/json");
            auto sent = nlohmann::json::parse(report["body"].get<std::string>());
            // Comparing the whole object also rules out extra fields. The key k-7 is the ticket's,
            // carried over into the report.
            EXPECT_EQ(sent, (nlohmann::json{{"title", "A title"}, {"content", "The text"}, {"key", "k-7"}, {"debug", false}}));
        }
    }
}

TEST_F(IssueTransmitterTest, TheAttachmentIsStreamedWithAnEmptyContentTypeAndProgress) {
    const auto file = service->folder() / "attachment.zip";
    {
        std::ofstream out(file, std::ios::binary);
        // Three blocks of 1 << 20 bytes make 3145728 bytes, the size checked below both in the
        // request log and in the stored file.
        std::string block(1 << 20, 'z');
        for (int i = 0; i < 3; ++i) out << block;
    }
    service->setReplies(R"({"status_code": 201, "body": {"url": "{url}?X-Signature=abc", "key": "k-2"}})",
                        R"({"status_code": 201})");
    auto t = transmitter();
    t->attachment = file;
    t->send();
    ASSERT_TRUE(recorder->waitForEnd());
    auto events = recorder->events();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), "10");
    EXPECT_EQ(events.back(), "finish");
    EXPECT_EQ(events[events.size() - 2], "90");
    int last = 10;
    // Skips the leading 10 and the closing "finish". Values may repeat but not go back, and they
    // stay between 10 and 90.
    for (size_t i = 1; i + 1 < events.size(); ++i) {
        int p = std::stoi(events[i]);
        EXPECT_GE(p, last);
        EXPECT_LE(p, 90);
        last = p;
    }
    ASSERT_EQ(methods(), (std::vector<std::string>{"GET", "PUT", "POST"}));
    auto put = service->requests()[1];
    // The query string of the ticket's address has to reach the storage request unchanged.
    EXPECT_EQ(put["path"], "/storage/object?X-Signature=abc");
    EXPECT_EQ(put["size"], 3 << 20);
    EXPECT_EQ(header(put, "Content-Type"), "");  // sent, with an empty value
    EXPECT_EQ(header(put, "Expect"), std::nullopt);
    EXPECT_EQ(issue_test::readText(put["file"].get<std::string>()).size(), size_t(3) << 20);
}

TEST_F(IssueTransmitterTest, RefusedUploadsStorageAddressesAndReportsFail) {
    const auto file = service->folder() / "small.zip";
    std::ofstream(file) << "PK";
    struct Case {
        const char* name;
        std::string ticket;
        std::string report;
        int uploadStatus;
        std::vector<std::string> failures;
        std::vector<std::string> methods;
    };
    // The tickets carry no status, which is accepted. The method lists show where each chain
    // stops: a refused upload sends no report, a plain http storage address is turned down after
    // the GET, and a refused report fails only after all three requests.
    const std::vector<Case> cases = {
        {"upload refused", R"({"body": {"url": "{url}", "key": "k"}})", R"({"status_code": 201})", 403,
         {"fail:error from server 403"}, {"GET", "PUT"}},
        {"plain http storage", R"({"body": {"url": "http://127.0.0.1:{port}/storage/object", "key": "k"}})",
         R"({"status_code": 201})", 200, {"fail:error from server"}, {"GET"}},
        {"report refused", R"({"body": {"url": "{url}", "key": "k"}})", R"({"status_code": 403})", 200,
         {"fail:error from server 403"}, {"GET", "PUT", "POST"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder = std::make_shared<Recorder>();
        service->clearRequests();
        service->setReplies(c.ticket, c.report, c.uploadStatus);
        auto t = transmitter();
        t->attachment = file;
        t->send();
        ASSERT_TRUE(recorder->waitForEnd());
        auto events = recorder->events();
        // The ticket arrived (10), upload progress may follow; the chain ends at its first failure.
        ASSERT_FALSE(events.empty());
        // Progress 10 is expected for the plain http address as well, so it has to be reported
        // before that address is refused.
        EXPECT_EQ(events.front(), "10");
        std::vector<std::string> failures;
        for (const auto& e : events)
            if (e.rfind("fail:", 0) == 0) failures.push_back(e);
        EXPECT_EQ(failures, c.failures);
        EXPECT_NE(events.back(), "finish");
        EXPECT_EQ(methods(), c.methods);
    }
}

TEST_F(IssueTransmitterTest, AnUnknownCertificateOrNoEndpointFailsBeforeAnythingIsSent) {
    auto t = transmitter(false);  // the system's trust store does not know the test authority
    t->send();
    ASSERT_TRUE(recorder->waitForEnd());
    auto events = recorder->events();
    // A single event means that no progress came first. The wording of the failure is left open;
    // only some text after the prefix is required.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find("fail:"), std::string::npos);
    EXPECT_GT(events[0].size(), std::string("fail:").size());
    EXPECT_TRUE(service->requests().empty());

    // Neither an empty nor a plain http endpoint counts as an address, and both give the same
    // message. The events are read without waitForEnd(), so this failure has to be reported from
    // within send() itself.
    for (const std::string endpoint : {"", "http://127.0.0.1:1/bugreport"}) {
        recorder = std::make_shared<Recorder>();
        IssueServiceSettings settings;
        settings.endpoint = endpoint;
        auto bare = IssueTransmitter::make(settings);
        bare->delegate = recorder;
        bare->send();  // fails at once, before returning
        EXPECT_EQ(recorder->events(), (std::vector<std::string>{"fail:No address of the report service is set."}));
    }
}

// Needs no server, because storageURL() and uploadProgress() are called directly and nothing is
// sent.
TEST(IssueTransmitterModel, StorageHostRewriteAndUploadProgress) {
    IssueServiceSettings settings;
    settings.genericStorageHost = "store";
    settings.regionalStorageHost = "store-eu";
    auto t = IssueTransmitter::make(settings);
    struct Case {
        std::string text;
        std::optional<std::string> url;
    };
    // With these settings the host's leading "store" becomes "store-eu", while the path and query
    // stay as they are. A refused text gives no URL.
    const std::vector<Case> cases = {
        {"https://store.example.net/a?x=1", "https://store-eu.example.net/a?x=1"},
        {"https://other.example.net/a", "https://other.example.net/a"},  // no generic prefix: unchanged
        {"http://store.example.net/a", std::nullopt},                    // plain http is refused
        {"ftp://store.example.net/a", std::nullopt},
        {"not a url", std::nullopt},
    };
    for (const auto& c : cases) {
        auto url = t->storageURL(c.text);
        EXPECT_EQ(url ? std::optional<std::string>(url->absoluteString()) : std::nullopt, c.url) << c.text;
    }
    // The upload fills the span from 10 to 90: 1000 of 4000 bytes give 10 + 80 * 1000 / 4000 = 30.
    // A total of 0 or less gives no percentage, as there is nothing to divide by.
    EXPECT_EQ(t->uploadProgress(1000, 4000), 30);
    EXPECT_EQ(t->uploadProgress(4000, 4000), 90);
    EXPECT_EQ(t->uploadProgress(0, 4000), 10);
    EXPECT_EQ(t->uploadProgress(5, 0), std::nullopt);
    EXPECT_EQ(t->uploadProgress(5, -1), std::nullopt);
}

}  // namespace
