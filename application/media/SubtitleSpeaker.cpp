#include "application/media/SubtitleSpeaker.h"

#include <mutex>

namespace tavren {

namespace {
std::mutex& factoryMutex() {
    static std::mutex m;
    return m;
}
SubtitleSpeaker::Factory& factoryStorage() {
    // Never destroyed: a speaker may still be made by a late block at exit.
    static auto* f = new SubtitleSpeaker::Factory;
    return *f;
}
}  // namespace

void SubtitleSpeaker::setFactory(Factory factory) {
    std::lock_guard lock(factoryMutex());
    factoryStorage() = std::move(factory);
}

bool SubtitleSpeaker::hasFactory() {
    std::lock_guard lock(factoryMutex());
    return static_cast<bool>(factoryStorage());
}

std::shared_ptr<SubtitleSpeaker> SubtitleSpeaker::make(Mode mode) {
    Factory factory;
    {
        std::lock_guard lock(factoryMutex());
        factory = factoryStorage();
    }
    return factory ? factory(mode) : nullptr;
}

}  // namespace tavren
