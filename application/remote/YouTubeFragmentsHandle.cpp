#include "application/remote/YouTubeFragmentsHandle.h"

#include <charconv>
#include <mutex>
#include <limits>

#include <curl/curl.h>

namespace tavren {

using platform::URL;

namespace {

// A decimal integer: an optional sign and digits only, within 64 bits.
std::optional<int64_t> fragmentNumber(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The length a fragment named "first-last" adds to the stream; none for another name, a negative or empty length,
// or numbers whose difference overflows.
std::optional<int64_t> fragmentLength(const std::string& name) {
    // Split at every "-": exactly two pieces.
    const auto dash = name.find('-');
    if (dash == std::string::npos || name.find('-', dash + 1) != std::string::npos) return std::nullopt;
    const std::string_view first(name.data(), dash), last(name.data() + dash + 1, name.size() - dash - 1);
    auto a = fragmentNumber(first), b = fragmentNumber(last);
    if (!a || !b) return std::nullopt;
    int64_t difference = 0, length = 0;
    if (__builtin_sub_overflow(*b, *a, &difference) || __builtin_add_overflow(difference, int64_t(1), &length))
        return std::nullopt;
    if (length <= 0) return std::nullopt;
    return length;
}

struct FragmentBody {
    farshore::Bytes* data;
    size_t limit;
};

size_t writeFragmentBody(char* bytes, size_t size, size_t count, void* user) {
    auto* body = static_cast<FragmentBody*>(user);
    const size_t length = size * count;
    if (body->data->size() + length > body->limit) return 0;  // longer than its name says: the transfer ends
    // Bytes of the same type as the buffer's, so the copy is one memmove rather than a loop over chars.
    const auto* first = reinterpret_cast<const uint8_t*>(bytes);
    body->data->insert(body->data->end(), first, first + length);
    return length;
}

}  // namespace

// One connection kept from fragment to fragment (they usually share a server).
struct YouTubeFragmentsHandle::Transfer {
    CURL* handle = [] {
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        return curl_easy_init();
    }();
    // The memory of the fragment before last, reused for the next one (no fresh pages for every fragment).
    farshore::Bytes spare;
    ~Transfer() {
        if (handle) curl_easy_cleanup(handle);
    }
    // The body of a 2xx answer, at most `limit` bytes; none otherwise. Only http and https are spoken, after
    // redirects too.
    std::optional<farshore::Bytes> fetch(const URL& url, size_t limit) {
        if (!handle || (url.scheme() != "http" && url.scheme() != "https")) return std::nullopt;
        farshore::Bytes data = std::move(spare);
        data.clear();
        data.reserve(limit);
        FragmentBody body{&data, limit};
        curl_easy_reset(handle);
        const std::string address = url.absoluteString();
        curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, 15000L);
        // A fragment that stalls (under 1 KiB/s for 30 s) fails rather than holding the reader for ever.
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1024L);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 30L);
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 600000L);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, writeFragmentBody);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(handle, CURLOPT_USERAGENT, "Tavren");
        curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 512L * 1024);
        if (curl_easy_perform(handle) != CURLE_OK) return std::nullopt;
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status > 299) return std::nullopt;  // an error page never plays as media
        return data;
    }
};

std::unique_ptr<YouTubeFragmentsHandle> YouTubeFragmentsHandle::make(const URL& url) {
    if (url.scheme() != RemoteFileDictionary::fragmentsScheme) return nullptr;
    auto host = url.host();
    if (!host || host->empty()) return nullptr;
    auto format = RemoteFileDictionary::shared().get(*host);
    if (!format) return nullptr;
    return std::unique_ptr<YouTubeFragmentsHandle>(new YouTubeFragmentsHandle(std::move(*format), url));
}

YouTubeFragmentsHandle::YouTubeFragmentsHandle(RemoteWebMediaFormat format, URL url)
    : format_(std::move(format)), url_(std::move(url)) {}

YouTubeFragmentsHandle::~YouTubeFragmentsHandle() = default;

int64_t YouTubeFragmentsHandle::size() const {
    std::lock_guard lock(mutex_);
    return size_;
}

int64_t YouTubeFragmentsHandle::offset() const {
    std::lock_guard lock(mutex_);
    return offset_;
}

bool YouTubeFragmentsHandle::open() {
    std::lock_guard lock(mutex_);
    segments_.clear();
    int64_t position = 0;
    if (format_.fragments)
        for (const auto& fragment : *format_.fragments) {
            auto length = fragmentLength(fragment.lastPathComponent());
            int64_t end = 0;
            // A fragment that would carry the stream past 64 bits is skipped, like a badly named one.
            if (!length || __builtin_add_overflow(position, *length, &end)) continue;
            segments_.push_back({position, end, fragment});
            position = end;
        }
    size_ = segments_.empty() ? 0 : segments_.back().upper;
    return !segments_.empty();
}

bool YouTubeFragmentsHandle::loadSegment(int64_t offset) {
    const Segment* segment = nullptr;
    for (const auto& s : segments_)
        if (offset >= s.lower && offset < s.upper) {
            segment = &s;
            break;
        }
    if (!segment) return false;
    // One connection, kept busy: fragments are fetched one after the other as the reads reach them (a second
    // connection fetching ahead idles between fragments and restarts slowly, which loses more than it gains).
    if (!transfer_) transfer_ = std::make_unique<Transfer>();
    auto body = transfer_->fetch(segment->url, size_t(std::min(segment->upper - segment->lower, maximumFragmentBytes)));
    if (!body) {
        currentSegmentRange_ = {-1, 0};
        currentFileData_.reset();
        return false;
    }
    if (currentFileData_) transfer_->spare = std::move(*currentFileData_);
    currentSegmentRange_ = {segment->lower, segment->upper};
    currentFileData_ = std::move(*body);
    return true;
}

std::optional<farshore::Bytes> YouTubeFragmentsHandle::read(int64_t offset, int64_t size) {
    std::lock_guard lock(mutex_);
    if (offset < 0 || size < 0) return std::nullopt;
    const bool cached = currentFileData_ && offset >= currentSegmentRange_.first && offset < currentSegmentRange_.second;
    if (!cached && !loadSegment(offset)) return std::nullopt;
    const int64_t held = static_cast<int64_t>(currentFileData_->size());
    const int64_t from = offset - currentSegmentRange_.first;
    // Past the end of a body shorter than its named length: nothing more of this fragment.
    if (from >= held) {
        offset_ = currentSegmentRange_.first + held;
        return farshore::Bytes{};
    }
    const int64_t to = size > held - from ? held : from + size;
    offset_ = currentSegmentRange_.first + to;
    return farshore::Bytes(currentFileData_->begin() + from, currentFileData_->begin() + to);
}

void YouTubeFragmentsHandle::close() {
    std::lock_guard lock(mutex_);
    currentFileData_.reset();
    currentSegmentRange_ = {-1, 0};
}

}  // namespace tavren
