#pragma once
// Writing a downloaded file: the bytes go to a temporary file beside the destination, which replaces the destination
// only once everything has been written and flushed, so a failed download leaves the old file as it was. The
// temporary file has a random name and is made exclusively, never through a link: nothing planted in the folder
// beforehand can catch or redirect the bytes.
#include <cstddef>
#include <filesystem>
#include <string>

namespace farshore::detail {

// Writes every byte to the descriptor, going on after short writes; false on an error (errno tells which).
bool writeAll(int fd, const void* data, size_t size);

class AtomicFile {
public:
    explicit AtomicFile(std::filesystem::path destination);
    // Removes the temporary file unless commit() succeeded.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Whether the temporary file could be made; error() says why not.
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Writes all the bytes (false with error() set).
    bool write(const void* data, size_t size);
    // Flushes, closes and moves the file into place (false with error() set).
    bool commit();
    const std::string& error() const { return error_; }

private:
    std::filesystem::path destination_;
    std::filesystem::path temporary_;
    int fd_ = -1;
    bool committed_ = false;
    std::string error_;
};

}  // namespace farshore::detail
