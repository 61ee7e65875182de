#pragma once
// How much of a server's answer the server framework takes in: a directory listing (FTP listing body, WebDAV PROPFIND
// answer) is read into memory up to a size, a folder is listed up to a number of entries, and an error page is kept
// up to a smaller size. A server that sends more gets a clear error instead of unbounded memory and time.
// Process-wide; tests lower them.
#include <cstddef>
#include <string>

namespace farshore {

struct ListingLimits {
    static size_t maxEntries();         // entries of one folder; 250,000 unless changed
    static size_t maxBodyBytes();       // a listing or PROPFIND answer; 64 MiB unless changed
    static size_t maxErrorBodyBytes();  // the page sent with an error, kept to describe it; 64 KiB unless changed
    static void set(size_t entries, size_t bodyBytes, size_t errorBodyBytes);

    // The errors, for the user.
    static std::string tooManyEntries();
    static std::string tooLarge();
};

}  // namespace farshore
