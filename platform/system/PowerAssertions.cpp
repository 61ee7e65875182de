/*
 * Takes and releases two kinds of wake inhibition over D-Bus, both named by a nonzero number, with
 * 0 for failure. For the screen saver that number is the cookie the service returned, and nothing
 * is stored here. For logind it is a key from a local counter into a map of held file descriptors,
 * since the descriptor itself is what keeps that inhibition alive. One mutex guards the map and
 * the counter.
 */
#include "platform/system/PowerAssertions.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

#include <unistd.h>

#include <map>
#include <mutex>

namespace platform {

namespace {
constexpr int kTimeoutMs = 2000;
const QString kApplicationName = QStringLiteral("Tavren");

std::mutex systemMutex;
std::map<uint32_t, int>& systemInhibitors() {  // identifier → held descriptor
    static std::map<uint32_t, int> held;
    return held;
}
// Starts at 1 because 0 tells the caller that no assertion was made.
uint32_t nextSystemID = 1;
}  // namespace

uint32_t PowerAssertions::createDisplayAssertion(const std::string& name) {
    if (!QCoreApplication::instance()) return 0;
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return 0;
    auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
                                               QStringLiteral("/org/freedesktop/ScreenSaver"),
                                               QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("Inhibit"));
    call << kApplicationName << QString::fromStdString(name);
    const QDBusMessage reply = bus.call(call, QDBus::Block, kTimeoutMs);
    // A timeout or a missing service comes back as an error message, not as a reply, so both end
    // here as 0.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) return 0;
    bool ok = false;
    const uint32_t cookie = reply.arguments().at(0).toUInt(&ok);
    return ok ? cookie : 0;
}

void PowerAssertions::releaseDisplayAssertion(uint32_t id) {
    if (id == 0 || !QCoreApplication::instance()) return;
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
                                               QStringLiteral("/org/freedesktop/ScreenSaver"),
                                               QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("UnInhibit"));
    call << id;
    // The reply is not looked at, but the call still blocks until it comes or the timeout passes.
    bus.call(call, QDBus::Block, kTimeoutMs);
}

uint32_t PowerAssertions::createSystemAssertion(const std::string& name) {
    if (!QCoreApplication::instance()) return 0;
    auto bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return 0;
    auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                               QStringLiteral("/org/freedesktop/login1"),
                                               QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    // The arguments are what to inhibit, who asks, why, and the mode; "block" holds sleep off
    // until release, where "delay" would only postpone it.
    call << QStringLiteral("sleep:idle") << kApplicationName << QString::fromStdString(name) << QStringLiteral("block");
    const QDBusMessage reply = bus.call(call, QDBus::Block, kTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) return 0;
    const auto descriptor = reply.arguments().at(0).value<QDBusUnixFileDescriptor>();
    if (!descriptor.isValid()) return 0;
    const int fd = ::dup(descriptor.fileDescriptor());  // ours to hold; the reply's copy closes with it
    if (fd < 0) return 0;
    // Locked after the bus call, so a slow logind does not hold up a release or a count on another
    // thread.
    std::lock_guard lock(systemMutex);
    const uint32_t id = nextSystemID++;
    systemInhibitors()[id] = fd;
    return id;
}

void PowerAssertions::releaseSystemAssertion(uint32_t id) {
    std::lock_guard lock(systemMutex);
    auto it = systemInhibitors().find(id);
    // An unknown or already released identifier, 0 included, ends here, so a descriptor number
    // that has since been reused is not closed by a second release.
    if (it == systemInhibitors().end()) return;
    ::close(it->second);  // closing the descriptor ends the inhibition
    systemInhibitors().erase(it);
}

size_t PowerAssertions::heldSystemAssertions() {
    std::lock_guard lock(systemMutex);
    return systemInhibitors().size();
}

}  // namespace platform
