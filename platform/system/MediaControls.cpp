/*
 * Puts a media player on the D-Bus session bus under the MPRIS interfaces, so that desktop
 * controls can read its state and send it commands. MediaControls::start registers one virtual
 * object and a service name, and every incoming call then passes through handleMessage, which
 * answers from the stored NowPlayingInfo or forwards to the MediaControlsHandler. In the other
 * direction, update and seeked store new state and broadcast signals about it. The stored info is
 * shared between both directions and guarded by one mutex, which is released before a signal is
 * sent or the handler is called. The handler is held weakly: once it is gone, calls are still
 * answered but do nothing.
 */
#include "platform/system/MediaControls.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QVariantMap>

#include <cmath>
#include <fstream>
#include <limits>
#include <mutex>

namespace platform {

// Builds one line and leaves out whatever is unknown: a Play from :1.42 with process 1234 gives
// "RemoteCommandEvent command=Play sender=:1.42 pid=1234", and with no sender details only the
// command remains.
std::string RemoteCommandEvent::description() const {
    std::string text = "RemoteCommandEvent command=" + command;
    if (!sender.empty()) text += " sender=" + sender;
    if (senderPID > 0) text += " pid=" + std::to_string(senderPID);
    if (!senderProgram.empty()) text += " program=" + senderProgram;
    return text;
}

// Adds without wrapping around. A sum can overflow only when both operands have the same sign, so
// the sign of b alone picks the limit: the maximum plus 1 stays the maximum, the minimum plus -1
// stays the minimum.
int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}

namespace {

const QString kRootInterface = QStringLiteral("org.mpris.MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kIntrospectableInterface = QStringLiteral("org.freedesktop.DBus.Introspectable");
// The object path MPRIS reserves for "no current track"; metadataOf sends it whenever the track id
// is not a valid path.
const QString kNoTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");

// Takes the bytes as UTF-8, as QString::fromStdString does.
QString q(const std::string& s) { return QString::fromStdString(s); }

// Written by hand and served as it stands, so it has to be kept in step with rootProperties,
// playerProperties and handleMessage. The three readwrite properties (LoopStatus, Shuffle, Volume)
// are exactly those the Set branch accepts. The enclosing node element is left out here; the
// Introspect reply adds it.
const char* kIntrospection = R"(  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" type="x" name="Offset"/></method>
    <method name="SetPosition"><arg direction="in" type="o" name="TrackId"/><arg direction="in" type="x" name="Position"/></method>
    <method name="OpenUri"><arg direction="in" type="s" name="Uri"/></method>
    <signal name="Seeked"><arg type="x" name="Position"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="LoopStatus" type="s" access="readwrite"/>
    <property name="Rate" type="d" access="read"/>
    <property name="Shuffle" type="b" access="readwrite"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get"><arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="out" type="v"/></method>
    <method name="GetAll"><arg direction="in" type="s"/><arg direction="out" type="a{sv}"/></method>
    <method name="Set"><arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="in" type="v"/></method>
    <signal name="PropertiesChanged"><arg type="s"/><arg type="a{sv}"/><arg type="as"/></signal>
  </interface>
)";

// Decides throughout this code whether there is a current track: an id that fails here counts as
// no track, which empties the metadata and turns CanPlay, CanPause and CanSeek off.
bool validTrackId(const std::string& id) {
    // An object path: "/" then elements of [A-Za-z0-9_] separated by single "/", no trailing "/".
    if (id.empty() || id[0] != '/') return false;
    // The root path "/" is valid although it ends in a slash, so it has to be let through before
    // the trailing slash test below.
    if (id.size() == 1) return true;
    // Starts true because id[0] is a slash: "//a" is refused at its second character, just as
    // "/a//b" is refused further on.
    bool previousSlash = true;
    for (size_t i = 1; i < id.size(); ++i) {
        const char c = id[i];
        if (c == '/') {
            if (previousSlash) return false;
            previousSlash = true;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            // The cast above matters because std::isalnum is undefined for negative values, which
            // bytes above 127 become where char is signed.
            previousSlash = false;
        } else {
            return false;
        }
    }
    // Still true here means the id ended in a slash, so "/a/" is refused while "/a/b_1" passes.
    return !previousSlash;
}

}  // namespace

// The object Qt calls for messages on our path. Qt keeps its raw address while it is registered,
// so it must not move, and it has to be unregistered before it is destroyed.
struct MediaControls::Impl : public QDBusVirtualObject {
    // Weak, so that the controls never keep the handler alive; each message locks it afresh.
    std::weak_ptr<MediaControlsHandler> handler;
    // This and the next two fields are filled in before the object is registered and not changed
    // afterwards, which is why rootProperties reads them without the mutex.
    QString identity;
    QString desktopEntry;
    QStringList mimeTypes;
    // The name actually obtained, possibly with the instance suffix; the destructor needs exactly
    // this one to release it.
    QString service;
    // A handle to the session connection that the whole process shares. Dropping the handle does
    // not close the connection, so the object and the name have to be unregistered explicitly.
    QDBusConnection connection{QDBusConnection::sessionBus()};
    // Guards info only. It is not recursive, so it must not be held while calling the handler,
    // which may well call update or info in response.
    mutable std::mutex mutex;
    NowPlayingInfo info;

    QString introspect(const QString&) const override { return QString::fromUtf8(kIntrospection); }

    // The switch has no default, so a compiler that checks enum switches can point out a new
    // status here; until it is handled it reads as "Stopped".
    static QString statusText(NowPlayingInfo::Status s) {
        switch (s) {
            case NowPlayingInfo::Status::playing: return QStringLiteral("Playing");
            case NowPlayingInfo::Status::paused: return QStringLiteral("Paused");
            case NowPlayingInfo::Status::stopped: break;
        }
        return QStringLiteral("Stopped");
    }

    static QString loopText(NowPlayingInfo::Loop loop) {
        switch (loop) {
            case NowPlayingInfo::Loop::track: return QStringLiteral("Track");
            case NowPlayingInfo::Loop::playlist: return QStringLiteral("Playlist");
            case NowPlayingInfo::Loop::none: break;
        }
        return QStringLiteral("None");
    }

    // Builds the Metadata map. Unknown values are left out rather than sent empty, so a track
    // without an album simply has no xesam:album entry.
    static QVariantMap metadataOf(const NowPlayingInfo& i) {
        QVariantMap m;
        const bool hasTrack = validTrackId(i.trackId);
        // Wrapped as QDBusObjectPath so that it travels as type "o"; a plain QString would go out
        // as "s".
        m.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(hasTrack ? q(i.trackId) : kNoTrack)));
        // Without a track the map holds the NoTrack id alone, even if title or artist are still
        // filled in.
        if (!hasTrack) return m;
        // The cast to qlonglong gives the D-Bus type "x". A length of zero or less means unknown
        // and is omitted.
        if (i.lengthUs > 0) m.insert(QStringLiteral("mpris:length"), QVariant::fromValue(qlonglong(i.lengthUs)));
        if (!i.title.empty()) m.insert(QStringLiteral("xesam:title"), q(i.title));
        // xesam:artist is a list of strings, so the single artist goes in as a list of one.
        if (!i.artist.empty()) m.insert(QStringLiteral("xesam:artist"), QStringList{q(i.artist)});
        if (!i.album.empty()) m.insert(QStringLiteral("xesam:album"), q(i.album));
        if (!i.artURL.empty()) m.insert(QStringLiteral("mpris:artUrl"), q(i.artURL));
        if (!i.url.empty()) m.insert(QStringLiteral("xesam:url"), q(i.url));
        return m;
    }

    QVariantMap rootProperties() const {
        return {{QStringLiteral("CanQuit"), true},
                {QStringLiteral("CanRaise"), true},
                {QStringLiteral("HasTrackList"), false},
                {QStringLiteral("Identity"), identity},
                {QStringLiteral("DesktopEntry"), desktopEntry},
                {QStringLiteral("SupportedUriSchemes"), QStringList{QStringLiteral("file"), QStringLiteral("http"),
                                                                   QStringLiteral("https")}},
                {QStringLiteral("SupportedMimeTypes"), mimeTypes}};
    }

    // Takes the info as an argument and does no locking, so that update can call it twice under
    // the one lock it already holds. A property added here is served by Get and GetAll and
    // announced by update without further work.
    static QVariantMap playerProperties(const NowPlayingInfo& i) {
        const bool hasTrack = validTrackId(i.trackId);
        return {{QStringLiteral("PlaybackStatus"), statusText(i.status)},
                {QStringLiteral("LoopStatus"), loopText(i.loop)},
                {QStringLiteral("Rate"), i.rate},
                {QStringLiteral("Shuffle"), i.shuffle},
                {QStringLiteral("Metadata"), metadataOf(i)},
                {QStringLiteral("Volume"), i.volume},
                {QStringLiteral("Position"), QVariant::fromValue(qlonglong(i.positionUs))},
                {QStringLiteral("MinimumRate"), 0.25},
                {QStringLiteral("MaximumRate"), 4.0},
                {QStringLiteral("CanGoNext"), i.canGoNext},
                {QStringLiteral("CanGoPrevious"), i.canGoPrevious},
                {QStringLiteral("CanPlay"), hasTrack},
                {QStringLiteral("CanPause"), hasTrack},
                {QStringLiteral("CanSeek"), hasTrack && i.canSeek},
                {QStringLiteral("CanControl"), true}};
    }

    // Fills out for the two MPRIS interfaces and returns false for other names, leaving out
    // untouched. The Position it gives is the one last stored by update or seeked; no clock
    // advances it in between.
    bool propertiesOf(const QString& interface, QVariantMap& out) const {
        if (interface == kRootInterface) {
            out = rootProperties();
            return true;
        }
        if (interface == kPlayerInterface) {
            std::lock_guard lock(mutex);
            out = playerProperties(info);
            return true;
        }
        return false;
    }

    void replyError(const QDBusMessage& message, const QDBusConnection& connection, const QString& name,
                    const QString& text) {
        connection.send(message.createErrorReply(name, text));
    }

    // Returns true once the message has been answered, with an error reply too; false leaves it to
    // Qt to generate the error. Each path that returns true sends exactly one reply.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString interface = message.interface();
        const QString member = message.member();
        const QList<QVariant> args = message.arguments();
        // Locked once for the whole call, so the handler cannot be destroyed halfway through a
        // command. Null when it is already gone.
        auto target = handler.lock();

        if (interface == kIntrospectableInterface && member == QStringLiteral("Introspect")) {
            connection.send(message.createReply(QStringLiteral(
                "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\" "
                "\"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n<node>\n") +
                QString::fromUtf8(kIntrospection) + QStringLiteral("</node>\n")));
            return true;
        }
        if (interface == kPropertiesInterface) {
            if (member == QStringLiteral("GetAll") && args.size() == 1) {
                QVariantMap all;
                if (!propertiesOf(args[0].toString(), all)) {
                    replyError(message, connection, QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
                               QStringLiteral("no such interface"));
                    return true;
                }
                connection.send(message.createReply(all));
                return true;
            }
            if (member == QStringLiteral("Get") && args.size() == 2) {
                QVariantMap all;
                // An unknown interface and an unknown name on a known interface get the same error
                // here, whereas GetAll reports the interface.
                if (!propertiesOf(args[0].toString(), all) || !all.contains(args[1].toString())) {
                    replyError(message, connection, QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"),
                               QStringLiteral("no such property"));
                    return true;
                }
                // Get is declared to return a variant, so the value is wrapped in QDBusVariant;
                // unwrapped it would go out under its bare type, such as "b" for Shuffle.
                connection.send(message.createReply(QVariant::fromValue(QDBusVariant(all.value(args[1].toString())))));
                return true;
            }
            if (member == QStringLiteral("Set") && args.size() == 3) {
                if (args[0].toString() == kPlayerInterface && args[1].toString() == QStringLiteral("Volume")) {
                    // The new value arrives inside a D-Bus variant and has to be unwrapped before
                    // it can be converted.
                    const QVariant value = args[2].value<QDBusVariant>().variant();
                    bool ok = false;
                    const double volume = value.toDouble(&ok);
                    // Infinity and NaN convert without error, so they are refused separately: NaN
                    // would pass through the clamp below, since both of its comparisons are false.
                    if (ok && std::isfinite(volume)) {
                        connection.send(message.createReply());
                        // Clamped to 0 to 1, so 1.7 becomes 1 and -0.2 becomes 0. The caller gets
                        // a success reply either way, and info is left as it is until the player
                        // calls update.
                        if (target) target->setVolume(volume < 0 ? 0 : volume > 1 ? 1 : volume);
                        return true;
                    }
                    replyError(message, connection, QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                               QStringLiteral("the volume is a number"));
                    return true;
                }
                if (args[0].toString() == kPlayerInterface && args[1].toString() == QStringLiteral("LoopStatus")) {
                    const QString loop = args[2].value<QDBusVariant>().variant().toString();
                    const bool known = loop == QStringLiteral("None") || loop == QStringLiteral("Track") ||
                                       loop == QStringLiteral("Playlist");
                    // Refused rather than mapped to a default, because the conversion below would
                    // turn any unknown text into Loop::none.
                    if (!known) {
                        replyError(message, connection, QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                   QStringLiteral("the loop status is None, Track or Playlist"));
                        return true;
                    }
                    connection.send(message.createReply());
                    if (target)
                        target->setLoop(loop == QStringLiteral("Track")      ? NowPlayingInfo::Loop::track
                                        : loop == QStringLiteral("Playlist") ? NowPlayingInfo::Loop::playlist
                                                                              : NowPlayingInfo::Loop::none);
                    return true;
                }
                if (args[0].toString() == kPlayerInterface && args[1].toString() == QStringLiteral("Shuffle")) {
                    const QVariant value = args[2].value<QDBusVariant>().variant();
                    // The type is checked because toBool would also convert numbers and strings;
                    // only a real D-Bus boolean is accepted.
                    if (value.typeId() != QMetaType::Bool) {
                        replyError(message, connection, QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                   QStringLiteral("shuffle is true or false"));
                        return true;
                    }
                    connection.send(message.createReply());
                    if (target) target->setShuffle(value.toBool());
                    return true;
                }
                // Every other Set ends here, whatever interface or property it names.
                replyError(message, connection, QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly"),
                           QStringLiteral("read-only property"));
                return true;
            }
            // Another member of the Properties interface, or a wrong number of arguments.
            return false;
        }
        // Reply before acting, so that a handler that quits or blocks never leaves the caller waiting. Each call
        // runs with its event (who sent it) handed to the handler, the one before restored after (a call inside a
        // nested loop of another).
        RemoteCommandEvent event;
        // Keeps a second call of done from taking our own event for the one before, which would
        // leave the handler pointing at it after this call ends.
        bool eventKnown = false;
        // Declared after target and event, so it is destroyed before them: the handler gets its
        // earlier pointer back while both still exist. If done never ran, or there is no handler,
        // it does nothing.
        struct EventScope {
            MediaControlsHandler* handler = nullptr;
            const RemoteCommandEvent* before = nullptr;
            ~EventScope() {
                if (handler) handler->setCurrentCommandEvent(before);
            }
        } scope;
        // Records the sender, then replies; the branches below call it before they touch the
        // handler.
        auto done = [&] {
            // Who sent it is asked while the caller still waits for the reply (a caller gone is no longer known).
            if (target && !eventKnown) {
                eventKnown = true;
                event = commandEvent(message, connection);
                scope.handler = target.get();
                scope.before = target->currentCommandEvent();
                target->setCurrentCommandEvent(&event);
            }
            connection.send(message.createReply());
        };
        // D-Bus lets a caller leave the interface out, in which case the member name is tried
        // against both interfaces, this one first.
        if (interface == kRootInterface || interface.isEmpty()) {
            if (member == QStringLiteral("Raise")) {
                done();
                if (target) target->raise();
                return true;
            }
            if (member == QStringLiteral("Quit")) {
                done();
                if (target) target->quit();
                return true;
            }
            // A call that names this interface stops here; only one without an interface goes on
            // to the player commands.
            if (interface == kRootInterface) return false;
        }
        if (interface == kPlayerInterface || interface.isEmpty()) {
            // These six commands go on without a look at info: Next reaches the handler even while
            // CanGoNext is false, so the handler has to cope with that.
            if (member == QStringLiteral("Play")) { done(); if (target) target->play(); return true; }
            if (member == QStringLiteral("Pause")) { done(); if (target) target->pause(); return true; }
            if (member == QStringLiteral("PlayPause")) { done(); if (target) target->togglePlayPause(); return true; }
            if (member == QStringLiteral("Stop")) { done(); if (target) target->stop(); return true; }
            if (member == QStringLiteral("Next")) { done(); if (target) target->next(); return true; }
            if (member == QStringLiteral("Previous")) { done(); if (target) target->previous(); return true; }
            // The signature is checked as well as the count, so an offset of another type, such as
            // a 32-bit integer, is not handled as a Seek.
            if (member == QStringLiteral("Seek") && args.size() == 1 && message.signature() == QStringLiteral("x")) {
                done();
                const int64_t offset = args[0].toLongLong();
                // Copied out under the lock so that the mutex is free again when the handler runs.
                bool canSeek;
                {
                    std::lock_guard lock(mutex);
                    canSeek = info.canSeek && validTrackId(info.trackId);
                }
                // The offset is relative and may be negative. A zero offset, or a track that
                // cannot seek, is dropped silently after the reply.
                if (target && canSeek && offset != 0) target->seek(offset);
                return true;
            }
            if (member == QStringLiteral("SetPosition") && args.size() == 2 &&
                message.signature() == QStringLiteral("ox")) {
                done();
                const QString track = args[0].value<QDBusObjectPath>().path();
                const int64_t position = args[1].toLongLong();
                bool accepted;
                {
                    // Both ends of the media count as inside: with a length of 180000000, position
                    // 180000000 is accepted and 180000001 is not. A length of zero or less means
                    // unknown and sets no upper limit.
                    std::lock_guard lock(mutex);
                    // A position for another (stale) track, or outside the media, is ignored.
                    accepted = info.canSeek && validTrackId(info.trackId) && track == q(info.trackId) &&
                               position >= 0 && (info.lengthUs <= 0 || position <= info.lengthUs);
                }
                if (target && accepted) target->setPosition(position);
                return true;
            }
            if (member == QStringLiteral("OpenUri") && args.size() == 1 && message.signature() == QStringLiteral("s")) {
                done();
                // The URI is passed on as received, empty or with any scheme, so openURI has to
                // judge it.
                if (target) target->openURI(args[0].toString().toStdString());
                return true;
            }
        }
        return false;
    }

    // Who sent a command: its unique name, and the process behind it as the bus daemon knows it.
    static RemoteCommandEvent commandEvent(const QDBusMessage& message, const QDBusConnection& connection) {
        RemoteCommandEvent event;
        event.command = message.member().toStdString();
        event.sender = message.service().toStdString();
        // Without a sender name there is nothing to ask the bus about, so the event carries the
        // command alone.
        if (message.service().isEmpty()) return event;
        if (auto* bus = connection.interface()) {
            // A round trip to the bus daemon that waits for its answer. On failure senderPID keeps
            // its default and the program name is not looked up.
            const QDBusReply<uint> pid = bus->servicePid(message.service());
            if (pid.isValid() && pid.value() > 0) event.senderPID = pid.value();
        }
        if (event.senderPID > 0) {
            // The kernel's name of the program (at most 15 bytes, no path), read without following anything else.
            std::ifstream comm("/proc/" + std::to_string(event.senderPID) + "/comm");
            std::string name;
            // The process may have ended by now; the file then fails to open or read, and
            // senderProgram stays empty.
            if (comm && std::getline(comm, name)) event.senderProgram = name.substr(0, 64);
        }
        return event;
    }

    // Sends PropertiesChanged for the player interface only, as the root properties stay fixed
    // after start. An empty map sends nothing.
    void announce(const QVariantMap& changed) {
        if (changed.isEmpty()) return;
        QDBusMessage signal = QDBusMessage::createSignal(QString::fromUtf8(kObjectPath), kPropertiesInterface,
                                                         QStringLiteral("PropertiesChanged"));
        // The last argument lists properties that changed without their new value being sent; it
        // is empty because changed carries every value.
        signal << kPlayerInterface << changed << QStringList{};
        connection.send(signal);
    }
};

// Takes an Impl that start has already registered. Moving the unique_ptr leaves the object at the
// same address, so the registration stays valid.
MediaControls::MediaControls(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The body runs before impl_ is destroyed, so the object is off the bus while it still exists.
MediaControls::~MediaControls() {
    if (!impl_) return;
    impl_->connection.unregisterObject(QString::fromUtf8(kObjectPath));
    impl_->connection.unregisterService(impl_->service);
}

// Returns null, with nothing left registered, when there is no Qt application, no session bus, or
// when the object path or both names are refused.
std::unique_ptr<MediaControls> MediaControls::start(std::shared_ptr<MediaControlsHandler> handler,
                                                    const std::string& identity, const std::string& desktopEntry,
                                                    const std::vector<std::string>& mimeTypes) {
    // Qt's D-Bus support relies on the application object, so this comes before Impl opens the
    // session bus.
    if (!QCoreApplication::instance()) return nullptr;
    auto impl = std::make_unique<Impl>();
    if (!impl->connection.isConnected()) return nullptr;
    impl->handler = handler;
    impl->identity = q(identity);
    impl->desktopEntry = q(desktopEntry);
    for (const auto& type : mimeTypes) impl->mimeTypes.push_back(q(type));
    // The object is registered before the name, so that a client that sees the name appear can
    // already call it. The fields above have to be set by now, since calls may arrive from here
    // on.
    if (!impl->connection.registerVirtualObject(QString::fromUtf8(kObjectPath), impl.get(),
                                                QDBusConnection::SingleNode))
        return nullptr;
    // The well-known name, or one with our process id when another player of ours holds it.
    QString service = QString::fromUtf8(kServiceName);
    if (!impl->connection.registerService(service)) {
        // Process 1234, for example, gets the service name followed by ".instance1234".
        service += QStringLiteral(".instance") + QString::number(QCoreApplication::applicationPid());
        if (!impl->connection.registerService(service)) {
            // impl is destroyed on return, so its address must be taken off the shared connection
            // first.
            impl->connection.unregisterObject(QString::fromUtf8(kObjectPath));
            return nullptr;
        }
    }
    impl->service = service;
    return std::unique_ptr<MediaControls>(new MediaControls(std::move(impl)));
}

std::string MediaControls::serviceName() const { return impl_->service.toStdString(); }

// Returns a copy made under the lock, so the caller can read it at leisure while update replaces
// the original.
NowPlayingInfo MediaControls::info() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->info;
}

// Stores the new info and announces only what differs, by comparing the property maps from before
// and after. Pausing sends PlaybackStatus alone; a new title sends the whole Metadata map; an
// update that only moves the position sends nothing.
void MediaControls::update(const NowPlayingInfo& info) {
    QVariantMap before, after;
    {
        std::lock_guard lock(impl_->mutex);
        before = Impl::playerProperties(impl_->info);
        impl_->info = info;
        // Both maps are built under the same lock as the replacement, so no other update can slip
        // in between them; the comparison and the sending then work on these local copies.
        after = Impl::playerProperties(impl_->info);
    }
    // The position is read on demand; it is announced only through Seeked.
    before.remove(QStringLiteral("Position"));
    after.remove(QStringLiteral("Position"));
    QVariantMap changed;
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        if (before.value(it.key()) != it.value()) changed.insert(it.key(), it.value());
    impl_->announce(changed);
}

// For jumps in position: stores the new one first, so that a client reading Position in answer to
// the signal gets it, then emits Seeked.
void MediaControls::seeked(int64_t positionUs) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->info.positionUs = positionUs;
    }
    QDBusMessage signal =
        QDBusMessage::createSignal(QString::fromUtf8(kObjectPath), kPlayerInterface, QStringLiteral("Seeked"));
    // The cast makes the argument a D-Bus "x", as the introspection text declares it.
    signal << qlonglong(positionUs);
    impl_->connection.send(signal);
}

}  // namespace platform
