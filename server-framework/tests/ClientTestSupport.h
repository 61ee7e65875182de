#pragma once
// Shared by the client tests: a private Secret Service for the keychain, and helpers that wait for a client's
// completion (bounded, so a client that never answers fails the test instead of hanging it).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/testsupport/TestProcess.h"
#include "platform/testsupport/TestSupport.h"
#include "server-framework/FarshoreClient.h"
#include "server-framework/tests/servers/TestServers.h"
#include "server-framework/transfer/ListingLimits.h"

namespace farshore {
inline void PrintTo(const FarshoreError& error, std::ostream* os) { *os << "FarshoreError(\"" << error.description() << "\")"; }
}  // namespace farshore

namespace farshore::testkit {

// Starts the program's private bus and keyring on first use; false when they cannot run.
inline bool ensureKeychain() {
    static testsupport::SecretServiceSession* session = [] {
        auto* s = new testsupport::SecretServiceSession();
        if (!s->start(testsupport::makeTempDir("secrets"))) ADD_FAILURE() << "no Secret Service: " << s->error();
        return s;
    }();
    return session->error().empty();
}

constexpr auto kWait = std::chrono::seconds(60);

template <typename T>
std::optional<T> waitFor(std::future<T>& future) {
    if (future.wait_for(kWait) != std::future_status::ready) {
        ADD_FAILURE() << "the completion never came";
        return std::nullopt;
    }
    return future.get();
}

inline std::optional<FarshoreError> login(FarshoreClient& client) {
    auto promise = std::make_shared<std::promise<std::optional<FarshoreError>>>();
    auto future = promise->get_future();
    client.login([promise](std::optional<FarshoreError> error) { promise->set_value(error); });
    auto result = waitFor(future);
    return result ? *result : std::optional<FarshoreError>(FarshoreError("no answer"));
}

struct Listing {
    std::optional<PathComponentList> nodes;
    std::optional<FarshoreError> error;
};

inline Listing contents(FarshoreClient& client, const PathComponentPtr& node) {
    auto promise = std::make_shared<std::promise<Listing>>();
    auto future = promise->get_future();
    client.contents(node, [promise](std::optional<PathComponentList> nodes, std::optional<FarshoreError> error) {
        promise->set_value(Listing{std::move(nodes), std::move(error)});
    });
    return waitFor(future).value_or(Listing{std::nullopt, FarshoreError("no answer")});
}

// Lists a folder given by path through a tree of its own, which is released again (the nodes of the listing stay).
inline Listing listPath(FarshoreClient& client, const std::string& path) {
    auto directory = FarshoreDirectory::make(path, nullptr);
    Listing listing = contents(client, directory);
    directory->releaseTree();
    return listing;
}

struct Names {
    std::optional<std::vector<std::string>> names;
    std::optional<FarshoreError> error;
};

inline Names names(FarshoreClient& client, const std::string& dir) {
    auto promise = std::make_shared<std::promise<Names>>();
    auto future = promise->get_future();
    client.contents(dir, [promise](std::optional<std::vector<std::string>> names, std::optional<FarshoreError> error) {
        promise->set_value(Names{std::move(names), std::move(error)});
    });
    return waitFor(future).value_or(Names{std::nullopt, FarshoreError("no answer")});
}

inline std::optional<FarshoreError> download(FarshoreClient& client, const std::string& file,
                                             const std::filesystem::path& to) {
    auto promise = std::make_shared<std::promise<std::optional<FarshoreError>>>();
    auto future = promise->get_future();
    client.download(file, to, [promise](std::optional<FarshoreError> error) { promise->set_value(error); });
    auto result = waitFor(future);
    return result ? *result : std::optional<FarshoreError>(FarshoreError("no answer"));
}

inline std::vector<std::string> nodeNames(const PathComponentList& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n->name());
    return out;
}

inline PathComponentPtr child(const PathComponentList& nodes, const std::string& name) {
    for (const auto& n : nodes)
        if (n->name() == name) return n;
    return nullptr;
}

inline std::string text(const std::optional<Bytes>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
}

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Lowers how much of a listing the framework takes in, for one test, and puts the usual limits back after it.
class SmallListingLimits {
public:
    SmallListingLimits(size_t entries, size_t bodyBytes, size_t errorBodyBytes = 0) {
        ListingLimits::set(entries, bodyBytes, errorBodyBytes);
    }
    ~SmallListingLimits() { ListingLimits::set(0, 0, 0); }
    SmallListingLimits(const SmallListingLimits&) = delete;
    SmallListingLimits& operator=(const SmallListingLimits&) = delete;
};

// Fails the test when the server does not start; a missing server program is named in the failure.
#define FARSHORE_START_SERVER(server, ...)                                 \
    do {                                                                   \
        if (!(server).start(__VA_ARGS__)) {                                \
            FAIL() << ((server).missing().empty() ? (server).error() : (server).missing());           \
        }                                                                  \
    } while (0)

}  // namespace farshore::testkit
