#include "platform/system/Workspace.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QUrl>

#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <filesystem>
#include <thread>
#include <vector>

extern char** environ;

namespace platform {

namespace {

bool showItemsOverDBus(const std::string& path) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                               QStringLiteral("/org/freedesktop/FileManager1"),
                                               QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    const QString uri = QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded);
    call << QStringList{uri} << QString();
    // A file manager started on demand by the bus may take a moment; one that never answers costs at most this.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool openWithDesktopHandler(const std::string& folder) {
    std::vector<char*> argv{const_cast<char*>("xdg-open"), const_cast<char*>(folder.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv.data(), environ) != 0) return false;
    // The handler runs on its own; its exit is collected so it leaves no zombie.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace

bool Workspace::selectFile(const std::string& path) {
    if (path.empty() || path.front() != '/') return false;
    if (showItemsOverDBus(path)) return true;
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return !folder.empty() && openWithDesktopHandler(folder);
}

bool Workspace::openURL(const std::string& url) {
    auto lower = url.substr(0, 8);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t scheme = lower.rfind("mailto:", 0) == 0 ? 7 : lower.rfind("https://", 0) == 0 ? 8
                          : lower.rfind("http://", 0) == 0 ? 7 : 0;
    // A known scheme with something after it, and no blank or control character anywhere.
    if (scheme == 0 || url.size() <= scheme) return false;
    for (unsigned char c : url)
        if (c <= ' ' || c == 0x7F) return false;
    return openWithDesktopHandler(url);
}

bool Workspace::openFile(const std::string& path) {
    if (path.empty() || path.front() != '/') return false;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return false;
    return openWithDesktopHandler(path);
}

}  // namespace platform
