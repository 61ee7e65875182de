#pragma once
// What the SMB client tests do that the product never does: point the connections at another library than
// libsmbclient, to see how a missing or unusable one fails a login.
#include <string>

#include "server-framework/SMBConnection.h"

namespace farshore {

class SMBConnectionTestAccess {
public:
    // The library to open at the next use instead of libsmbclient's (empty: back to it).
    static void setLibraryName(const std::string& soname) { SMBConnection::useLibrary(soname); }
};

}  // namespace farshore
