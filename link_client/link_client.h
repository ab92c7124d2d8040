// A link object of the link server, seen from a client: finds (or starts) the server on
// the session bus, creates a link object and relays its signals.
#pragma once

#include <QDBusInterface>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QString>
#include <memory>

namespace cli {

inline constexpr char kService[] = "com.vortan.VortanLink";
inline constexpr char kFactoryPath[] = "/com/vortan/VortanLink";
inline constexpr char kFactoryInterface[] = "com.vortan.VortanLink.Factory";
inline constexpr char kLinkInterface[] = "com.vortan.VortanLink.clsVortanLink";

class LinkClient : public QObject {
    Q_OBJECT
public:
    LinkClient();
    ~LinkClient() override; // releases the link object

    // Reaches the server (starting VortanLink from this program's folder when the name has
    // no owner) and creates a link object. On failure returns false and sets error().
    bool connectToServer(int startTimeoutMs = 10000);
    QString error() const { return error_; }

    // Calls a method of the link object; an error reply sets error() and returns an invalid
    // QVariant.
    QVariant call(const QString& method, const QVariantList& args = {});

    void release();

signals:
    void updateStatus(const QString& status);
    void updateProgress(int percent);
    void updateDriveInfo(const QString& driveType, const QString& bytesFree);
    void endProcess();
    // The server left the bus (it crashed or was stopped): the link is gone with it.
    void serverLost();

private slots:
    void onUpdateStatus(const QString& status) { emit updateStatus(status); }
    void onUpDateProgress(short percent) { emit updateProgress(percent); }
    void onUpdateDriveInfo(const QString& t, const QString& f) { emit updateDriveInfo(t, f); }
    void onEndProcess() { emit endProcess(); }

private:
    bool ensureServer(int timeoutMs);

    QString error_;
    QString path_;
    std::unique_ptr<QDBusInterface> link_;
    std::unique_ptr<QDBusServiceWatcher> watcher_;
};

} // namespace cli
