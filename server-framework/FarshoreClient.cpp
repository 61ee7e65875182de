#include "server-framework/FarshoreClient.h"

#include <atomic>

namespace farshore {

namespace {
std::atomic<uint64_t> nextSerial{1};
}

FarshoreClientBase::FarshoreClientBase(FarshoreInfo info) : info_(std::move(info)), serial_(nextSerial.fetch_add(1)) {}

FarshoreClientBase::~FarshoreClientBase() {
    // Break the links between directories and their children; nodes a caller still holds stay valid.
    if (root_) root_->releaseTree();
}

std::shared_ptr<FarshoreDirectory> FarshoreClientBase::baseDirItem() {
    std::lock_guard<std::mutex> lock(rootMutex_);
    if (!root_) root_ = FarshoreDirectory::make(rootName(), nullptr);
    return root_;
}

std::optional<std::string> trimmedUser(const std::string& username) {
    const char* space = " \t\n\r\v\f";
    auto first = username.find_first_not_of(space);
    if (first == std::string::npos) return std::nullopt;
    return username.substr(first, username.find_last_not_of(space) - first + 1);
}

}  // namespace farshore
