// A link object as the bus sees it: answers only the connection that created it and passes
// the calls to the link object living on the same thread.
#pragma once

#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QString>

namespace vortan {

class LinkObject;

class LinkBusObject : public QObject, protected QDBusContext {
    Q_OBJECT

public:
    LinkBusObject(LinkObject& link, QString creator, QObject* parent = nullptr);

    // The methods of com.vortan.VortanLink.clsVortanLink, called by its adaptor.
    int GetDriveID();
    QString GetDriveType();
    int GetDriveBytesRAM();
    int GetDriveBytesFree();
    int GetDriveNumProgs();
    int GetDriveSWVersion();
    int GetDriveHWVersion();
    int Status();
    int Progress();
    void Cancel();
    QString StatusMessage();
    void UnloadProcess();
    bool ClearAllQuilloProgs();
    bool GetSystemCode();
    bool SendSystemCode(const QString& Filename);
    bool SendQuilloProg(const QString& Filename, bool Purge);
    bool SetCommsParameters(short Port, int Speed, short Address);
    bool ScanForDrive();
    // Port as the reply's first value, then speed and address.
    short FoundComms(int& Speed, short& Address);
    void SetVerifyAfterWrite(bool Verify);
    QString GetAppFolder();
    QString GetLogFileName();
    QString GetLastWrittenFile();
    // Found as the reply's first value, then the file and when it was read back.
    bool GetClearAllFile(QString& File, QString& ReadBack);
    void Release();

signals:
    void UpdateStatus(const QString& Status);
    void UpDateProgress(short Progress);
    void UpdateDriveInfo(const QString& DriveType, const QString& BytesFree);
    void EndProcess();
    // Not on the bus: the creator let go of the object. `call` is its Release call, answered
    // only once the object is gone (an empty message when not called over the bus).
    void releaseRequested(const QDBusMessage& call);

private:
    bool Allowed();

    LinkObject& link_;
    QString creator_;
};

} // namespace vortan
