// A stand-in for the desktop's screen saver on a test's private session bus: it answers Inhibit with increasing
// cookies and UnInhibit, and appends each call to the log file named by its argument ("inhibit <cookie> <app>
// <reason>", "uninhibit <cookie>").
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>

#include <cstdio>

namespace {

class ScreenSaver : public QDBusVirtualObject {
public:
    explicit ScreenSaver(QString log) : log_(std::move(log)) {}
    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"org.freedesktop.ScreenSaver\"><method name=\"Inhibit\"><arg direction=\"in\" type=\"s\"/>"
            "<arg direction=\"in\" type=\"s\"/><arg direction=\"out\" type=\"u\"/></method><method name=\"UnInhibit\">"
            "<arg direction=\"in\" type=\"u\"/></method></interface>");
    }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const auto args = message.arguments();
        if (message.member() == QStringLiteral("Inhibit") && args.size() == 2) {
            // Cookies count up from the start value of next_: the first Inhibit gets 41, the
            // second 42.
            const uint cookie = next_++;
            // The two texts are filled in together, so an application name that contains "%3" is
            // not itself replaced by the reason.
            write(QStringLiteral("inhibit %1 %2 %3").arg(cookie).arg(args[0].toString(), args[1].toString()));
            // The reply must carry an unsigned 32-bit value, the "u" that introspect() declares.
            connection.send(message.createReply(QVariant::fromValue(cookie)));
            return true;
        }
        if (message.member() == QStringLiteral("UnInhibit") && args.size() == 1) {
            // The cookie is logged as received, without checking that it was ever given out; an
            // argument that is no number shows as 0.
            write(QStringLiteral("uninhibit %1").arg(args[0].toUInt()));
            connection.send(message.createReply());
            return true;
        }
        return false;
    }

private:
    // The file is closed on return, before handleMessage() sends its reply, so a caller that has
    // its answer can already read the line. If the file cannot be opened, the line is dropped and
    // the call is still answered.
    void write(const QString& line) {
        QFile file(log_);
        if (file.open(QIODevice::Append)) file.write((line + QStringLiteral("\n")).toUtf8());
    }
    QString log_;
    uint next_ = 41;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) return 2;
    ScreenSaver saver(QString::fromLocal8Bit(argv[1]));
    auto bus = QDBusConnection::sessionBus();
    // The path is served before the name is taken, so that the name's appearance on the bus means
    // calls will be answered.
    if (!bus.registerVirtualObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &saver) ||
        !bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver"))) {
        std::fprintf(stderr, "fake screen saver: cannot take its name\n");
        return 1;
    }
    return app.exec();
}
