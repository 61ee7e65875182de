// The clients' answers that take an internal URL: its decoded path names the file on the server.
#include "server-framework/CURLClient.h"
#include "server-framework/FileProviderClient.h"

#include "platform/foundation/URL.h"

namespace farshore {

std::optional<std::string> CURLClient::address(const platform::URL& of) { return addressForPath(of.path()); }
std::optional<std::string> FileProviderClient::address(const platform::URL& of) { return addressForPath(of.path()); }

std::optional<UserPassword> CURLClient::userpassword(const platform::URL&) { return credentials(); }
std::optional<UserPassword> FileProviderClient::userpassword(const platform::URL&) { return credentials(); }

}  // namespace farshore
