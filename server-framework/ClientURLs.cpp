// The clients' answers that take an internal URL: its decoded path names the file on the server.
#include "server-framework/CURLClient.h"
#include "server-framework/FileProviderClient.h"

#if __has_include("platform/foundation/URL.h")
#include "platform/foundation/URL.h"
#define FARSHORE_HAVE_URL 1
#endif

namespace farshore {

#ifdef FARSHORE_HAVE_URL
std::optional<std::string> CURLClient::address(const platform::URL& of) { return addressForPath(of.path()); }
std::optional<std::string> FileProviderClient::address(const platform::URL& of) { return addressForPath(of.path()); }
#else
std::optional<std::string> CURLClient::address(const platform::URL&) { return std::nullopt; }
std::optional<std::string> FileProviderClient::address(const platform::URL&) { return std::nullopt; }
#endif

std::optional<UserPassword> CURLClient::userpassword(const platform::URL&) { return credentials(); }
std::optional<UserPassword> FileProviderClient::userpassword(const platform::URL&) { return credentials(); }

}  // namespace farshore
