#include "MediaFixtures.h"

#include <cstdlib>
#include <thread>

#include "platform/testsupport/TestSupport.h"

namespace mediatest {

std::filesystem::path fixture(const std::string& name) {
    // The fixtures folder of this build (the shared helper is compiled without it); TAVREN_FIXTURES_DIR in the
    // environment overrides it.
    const char* env = std::getenv("TAVREN_FIXTURES_DIR");
    const std::filesystem::path base = env && *env ? std::filesystem::path(env) : std::filesystem::path(TAVREN_FIXTURES_DIR);
    return base / "media" / name;
}

bool haveFixture(const std::string& name) { return std::filesystem::exists(fixture(name)); }

int readAll(tavren::FFFormatContextProtocol& context, const std::function<void(const tavren::FFFramePtr&)>& each) {
    int count = 0, retries = 0;
    for (;;) {
        tavren::FFReadStatus status = tavren::FFReadStatus::none;
        auto frame = context.readFrame(status);
        if (frame) {
            ++count;
            retries = 0;
            if (each) each(frame);
            continue;
        }
        if (status == tavren::FFReadStatus::endOfFile) break;
        if (status == tavren::FFReadStatus::none) continue;  // a dropped packet
        if (++retries > 32) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return count;
}

}  // namespace mediatest
