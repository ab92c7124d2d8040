/*
 * Stands between the bus and one LinkObject: each call first passes Allowed(), then goes to the
 * link with its strings converted between QString and UTF-8. When Allowed() refuses, it has
 * already sent the error reply, and the value the method returns is a mere filler. Signals travel
 * the other way, from the link through this object's signals of the same names. Release deletes
 * nothing itself; it emits releaseRequested and leaves both the ending and the answer to the
 * receiver.
 */
#include "link_bus_object.h"

#include "link_adaptor.h"
#include "link_object.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace vortan {

LinkBusObject::LinkBusObject(LinkObject& link, QString creator, QObject* parent)
    : QObject(parent), link_(link), creator_(std::move(creator)) {
    new LinkAdaptor(this); // owned by this object, as QtDBus expects
    // Signal joined to signal: whatever the link emits is emitted again here without a slot
    // between.
    connect(&link_, &LinkObject::UpdateStatus, this, &LinkBusObject::UpdateStatus);
    connect(&link_, &LinkObject::UpDateProgress, this, &LinkBusObject::UpDateProgress);
    connect(&link_, &LinkObject::UpdateDriveInfo, this, &LinkBusObject::UpdateDriveInfo);
    connect(&link_, &LinkObject::EndProcess, this, &LinkBusObject::EndProcess);
}

bool LinkBusObject::Allowed() {
    // message() has meaning only during a call from the bus, so calledFromDBus() is asked first;
    // calls from within the process pass. The service of a received message is the caller's
    // connection name.
    if (!calledFromDBus() || message().service() == creator_)
        return true;
    // QtDBus ignores the method's return value and output arguments once an error reply is sent,
    // so the caller gets the error alone.
    sendErrorReply(QDBusError::AccessDenied,
                   QStringLiteral("This link object belongs to another client"));
    return false;
}

int LinkBusObject::GetDriveID() {
    return Allowed() ? link_.GetDriveID() : 0;
}

QString LinkBusObject::GetDriveType() {
    return Allowed() ? QString::fromStdString(link_.GetDriveType()) : QString();
}

int LinkBusObject::GetDriveBytesRAM() {
    return Allowed() ? link_.GetDriveBytesRAM() : 0;
}
int LinkBusObject::GetDriveBytesFree() {
    return Allowed() ? link_.GetDriveBytesFree() : 0;
}
int LinkBusObject::GetDriveNumProgs() {
    return Allowed() ? link_.GetDriveNumProgs() : 0;
}
int LinkBusObject::GetDriveSWVersion() {
    return Allowed() ? link_.GetDriveSWVersion() : 0;
}
int LinkBusObject::GetDriveHWVersion() {
    return Allowed() ? link_.GetDriveHWVersion() : 0;
}
int LinkBusObject::Status() {
    return Allowed() ? link_.Status() : 0;
}
int LinkBusObject::Progress() {
    return Allowed() ? link_.Progress() : 0;
}

void LinkBusObject::Cancel() {
    if (Allowed())
        link_.Cancel();
}

QString LinkBusObject::StatusMessage() {
    return Allowed() ? QString::fromStdString(link_.StatusMessage()) : QString();
}

void LinkBusObject::UnloadProcess() {
    if (Allowed())
        link_.UnloadProcess();
}

bool LinkBusObject::ClearAllQuilloProgs() {
    // The && keeps a refused call from reaching the link at all; the same holds for the other
    // methods returning bool below.
    return Allowed() && link_.ClearAllQuilloProgs();
}
bool LinkBusObject::GetSystemCode() {
    return Allowed() && link_.GetSystemCode();
}

bool LinkBusObject::SendSystemCode(const QString& Filename) {
    return Allowed() && link_.SendSystemCode(Filename.toStdString());
}

bool LinkBusObject::SendQuilloProg(const QString& Filename, bool Purge) {
    return Allowed() && link_.SendQuilloProg(Filename.toStdString(), Purge);
}

bool LinkBusObject::SetCommsParameters(short Port, int Speed, short Address) {
    return Allowed() && link_.SetCommsParameters(Port, Speed, Address);
}

bool LinkBusObject::ScanForDrive() {
    return Allowed() && link_.ScanForDrive();
}

short LinkBusObject::FoundComms(int& Speed, short& Address) {
    // A refused call still gets a default CommsChoice, so both reference arguments are assigned on
    // every path.
    const CommsChoice found = Allowed() ? link_.FoundComms() : CommsChoice{};
    Speed = found.speed;
    Address = found.address;
    return found.port;
}

void LinkBusObject::SetVerifyAfterWrite(bool Verify) {
    if (Allowed())
        link_.SetVerifyAfterWrite(Verify);
}

// Paths go on the bus as UTF-8, as the file names the client sends in come.
QString LinkBusObject::GetAppFolder() {
    return Allowed() ? QString::fromStdString(link_.GetAppFolder()) : QString();
}
QString LinkBusObject::GetLogFileName() {
    return Allowed() ? QString::fromStdString(link_.GetLogFileName()) : QString();
}
QString LinkBusObject::GetLastWrittenFile() {
    return Allowed() ? QString::fromStdString(link_.GetLastWrittenFile()) : QString();
}
bool LinkBusObject::GetClearAllFile(QString& File, QString& ReadBack) {
    // Asked once and kept, so the file, its read-back time and the found flag belong to the same
    // answer.
    const LinkObject::ClearAllFile answer =
        Allowed() ? link_.GetClearAllFile() : LinkObject::ClearAllFile{};
    File = QString::fromStdString(answer.file);
    ReadBack = QString::fromStdString(answer.readBack);
    return answer.found;
}

void LinkBusObject::Release() {
    // A refused caller must not get as far as the signal, which would end another client's link.
    if (!Allowed())
        return;
    // A client that creates a link right after its Release returned must find the old one
    // gone: off the bus, its port and log closed.
    QDBusMessage call;
    // The delayed reply stops QtDBus from answering when this method returns. The message is
    // copied because it is needed after the call is over; without a bus call it stays empty, and
    // LinkFactory::DestroyLink then sends no answer.
    if (calledFromDBus()) {
        setDelayedReply(true);
        call = message();
    }
    emit releaseRequested(call);
}

} // namespace vortan
