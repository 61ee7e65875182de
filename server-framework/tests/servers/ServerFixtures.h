#pragma once
// GoogleTest fixtures over the test servers. A family of tests derives its base from ServerTest<Server> (how the
// server starts, and the helpers its tests use); its suites then take the server from SharedServer<Base> (one server
// for the whole suite, which runs in a process of its own) or OwnServer<Base> (a server for each test, for tests that
// kill it, freeze it past a time-out or change its host key).
#include <gtest/gtest.h>

#include <filesystem>

#include "server-framework/tests/servers/TestServers.h"

namespace farshore::testservers {

template <typename S>
class ServerTest : public ::testing::Test {
public:
    using Server = S;

protected:
    virtual S& server() = 0;
    // The served tree.
    virtual const std::filesystem::path& root() = 0;
    // Starts the server over a served tree.
    virtual bool start(S& server, const std::filesystem::path& root) = 0;
};

namespace detail {
// Fails the test when the server does not start; a missing server program is named in the failure.
template <typename S>
void reportNotRunning(const S& server) {
    FAIL() << (server.missing().empty() ? server.error() : server.missing());
}
}  // namespace detail

template <typename Base>
class SharedServer : public Base {
protected:
    using S = typename Base::Server;
    static SuiteServer<S>& suite() {
        static SuiteServer<S> shared;
        return shared;
    }
    static void TearDownTestSuite() { suite().reset(); }
    void SetUp() override {
        Base::SetUp();
        if (this->HasFatalFailure() || this->IsSkipped()) return;
        if (!suite().ensure([this](S& s, const std::filesystem::path& r) { return this->start(s, r); }))
            detail::reportNotRunning(*suite().server());
    }
    S& server() override { return *suite().server(); }
    const std::filesystem::path& root() override { return suite().root(); }
};

template <typename Base>
class OwnServer : public Base {
protected:
    using S = typename Base::Server;
    void SetUp() override {
        Base::SetUp();
        if (this->HasFatalFailure() || this->IsSkipped()) return;
        fillServedTree(folder_.path());
        if (!this->start(server_, folder_.path())) detail::reportNotRunning(server_);
    }
    S& server() override { return server_; }
    const std::filesystem::path& root() override { return folder_.path(); }

private:
    ServedFolder folder_;
    S server_;
};

}  // namespace farshore::testservers
