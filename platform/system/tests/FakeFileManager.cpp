// A stand-in for the desktop's file manager on a test's private session bus: it answers ShowItems and appends each
// call to the log file named by its argument ("show <uri>[ <uri>...] startup=<id>").
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>

#include <cstdio>

namespace {

// As a virtual object it receives each call to its path as a raw message and answers it by hand,
// with no slots or adaptors.
class FileManager : public QDBusVirtualObject {
public:
    explicit FileManager(QString log) : log_(std::move(log)) {}
    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"org.freedesktop.FileManager1\"><method name=\"ShowItems\"><arg direction=\"in\" "
            "type=\"as\"/><arg direction=\"in\" type=\"s\"/></method></interface>");
    }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const auto args = message.arguments();
        // Returning false leaves the call unhandled, so the caller gets an error reply and nothing
        // is logged.
        if (message.member() != QStringLiteral("ShowItems") || args.size() != 2) return false;
        QFile file(log_);
        if (file.open(QIODevice::Append))
            file.write((QStringLiteral("show ") + args[0].toStringList().join(QLatin1Char(' ')) +
                        QStringLiteral(" startup=") + args[1].toString() + QStringLiteral("\n"))
                           .toUtf8());
        // ShowItems returns no values, so the reply is empty; Workspace::selectFile() blocks for
        // it and takes its arrival as success.
        connection.send(message.createReply());
        return true;
    }

private:
    QString log_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Status 2 means a wrong argument count, 1 a failure on the bus.
    if (argc != 2) return 2;
    FileManager manager(QString::fromLocal8Bit(argv[1]));
    auto bus = QDBusConnection::sessionBus();
    // The object is registered before the name, so that whoever sees the name on the bus can call
    // the path at once.
    if (!bus.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager) ||
        !bus.registerService(QStringLiteral("org.freedesktop.FileManager1"))) {
        std::fprintf(stderr, "fake file manager: cannot take its name\n");
        return 1;
    }
    return app.exec();
}
