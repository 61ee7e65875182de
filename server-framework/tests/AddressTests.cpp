// Server addresses as the user types them: a scheme of another kind is refused instead of being read as a host name,
// and every client reads the typed text the same way. No server is contacted: a refused address fails at once.
#include <gtest/gtest.h>

#include "server-framework/CURLClient.h"
#include "server-framework/FileProviderClient.h"
#include "server-framework/SMB2Client.h"
#include "server-framework/ServerURL.h"
#include "server-framework/tests/ClientTestSupport.h"

using namespace farshore;
using namespace farshore::testkit;
using farshore::detail::parseTypedAddress;
using farshore::detail::TypedAddress;

namespace {

FarshoreInfo record(FarshoreType type, const std::string& host, std::optional<int64_t> port = std::nullopt) {
    FarshoreInfo info(type);
    info.host = host;
    info.port = port;
    info.baseDir = "media";
    info.username = "me";
    return info;
}

struct Case {
    std::string typed;
    std::optional<int64_t> port;
    std::optional<std::string> address;  // none: refused
    TypedAddress::Problem problem;
};

}  // namespace

TEST(TypedAddress, ReadsHostsPortsAndOnlyTheSchemesOfTheServerType) {
    using P = TypedAddress::Problem;
    const std::vector<Case> ftp = {
        {"host", std::nullopt, "ftp://host", P::none},
        {"  host.example \n", std::nullopt, "ftp://host.example", P::none},
        {"host:2121", std::nullopt, "ftp://host:2121", P::none},
        {"host:2121", 21, "ftp://host:21", P::none},
        {"FTP://host", std::nullopt, "ftp://host", P::none},
        {"ftp://user:secret@host/sub", std::nullopt, "ftp://host/sub", P::none},
        {"[::1]", 2121, "ftp://[::1]:2121", P::none},
        {"ftps://host", std::nullopt, std::nullopt, P::unsupportedScheme},
        {"sftp://host", 22, std::nullopt, P::unsupportedScheme},
        {"http://host", std::nullopt, std::nullopt, P::unsupportedScheme},
        {"ftp://ftps://host", std::nullopt, std::nullopt, P::unparsable},
        {"bad host", std::nullopt, std::nullopt, P::unparsable},
        {"", std::nullopt, std::nullopt, P::unparsable},
        {"://host", std::nullopt, std::nullopt, P::unparsable},
        {"%41%42", std::nullopt, std::nullopt, P::unparsable},
        {"HTTP://%7%46:444", std::nullopt, std::nullopt, P::unsupportedScheme},
        {"ftp://%7%46:444", std::nullopt, std::nullopt, P::unparsable},
        {"99", std::nullopt, "ftp://0.0.0.99", P::none},
        // No host before the path: the URL parser would take the first path segment, escapes and all, for the host.
        {"/%7%%34444", std::nullopt, std::nullopt, P::unparsable},
        {"ftp:///host", std::nullopt, std::nullopt, P::unparsable},
        {"//%41", std::nullopt, std::nullopt, P::unparsable},
    };
    for (const auto& c : ftp) {
        SCOPED_TRACE(c.typed);
        auto typed = parseTypedAddress(c.typed, {"ftp"}, c.port);
        EXPECT_EQ(typed.problem, c.problem);
        if (c.address) {
            ASSERT_TRUE(typed.address);
            EXPECT_EQ(typed.address->text(), *c.address);
            EXPECT_TRUE(typed.error.empty());
        } else {
            EXPECT_FALSE(typed.address);
            EXPECT_FALSE(typed.error.empty());
        }
    }
    auto dav = parseTypedAddress("HTTPS://dav.example/base", {"http", "https"}, 8443);
    ASSERT_TRUE(dav.address);
    EXPECT_EQ(dav.address->text(), "https://dav.example:8443/base");
    EXPECT_EQ(parseTypedAddress("httpserver.local", {"http", "https"}).address->text(), "http://httpserver.local");
    EXPECT_EQ(parseTypedAddress("webdav://h", {"http", "https"}).problem, P::unsupportedScheme);
    auto refused = parseTypedAddress("ftps://host", {"ftp"});
    EXPECT_NE(refused.error.find("ftps"), std::string::npos) << refused.error;
}

// "ftps://host" once became "ftp://ftps://host": a clear-text login to a machine named "ftps".
TEST(TypedAddress, ClientsRefuseASchemeOfAnotherKindBeforeAnyConnection) {
    ASSERT_TRUE(ensureKeychain());
    auto ftp = CURLClient::make(record(FarshoreType::ftp, "ftps://files.example"));
    EXPECT_EQ(ftp->serverURL(), std::nullopt);
    auto error = login(*ftp);
    ASSERT_TRUE(error);
    EXPECT_NE(error->description().find("ftps"), std::string::npos) << error->description();
    EXPECT_FALSE(ftp->isConnected());
    auto url = *platform::URL::make("tavren-internal://" + ftp->info().identifier + "/a.mkv");
    EXPECT_EQ(ftp->address(url), std::nullopt);
    EXPECT_EQ(CURLClient::make(record(FarshoreType::ftp, "ftp://files.example", 2121))->address(url),
              "ftp://files.example:2121/a.mkv");
    EXPECT_EQ(login(*CURLClient::make(record(FarshoreType::ftp, "bad host"))), FarshoreError("Invalid url"));

    auto smb = SMB2Client::make(record(FarshoreType::smb, "http://nas.example"));
    EXPECT_EQ(smb->serverURL(), std::nullopt);
    error = login(*smb);
    ASSERT_TRUE(error);
    EXPECT_NE(error->description().find("http"), std::string::npos) << error->description();
    EXPECT_EQ(SMB2Client::make(record(FarshoreType::smb, "smbnas", 4445))->serverURL(), "smb://smbnas:4445");
    EXPECT_EQ(SMB2Client::make(record(FarshoreType::smb, "SMB://nas"))->serverURL(), "smb://nas");

    auto dav = FileProviderClient::make(record(FarshoreType::webdav, "ftp://dav.example"));
    error = login(*dav);
    ASSERT_TRUE(error);
    EXPECT_NE(error->description().find("ftp"), std::string::npos) << error->description();
    EXPECT_EQ(dav->address(url), std::nullopt);
    EXPECT_EQ(login(*FileProviderClient::make(record(FarshoreType::webdav, "http://bad host"))),
              FarshoreError("invalid addresss"));
}
