// The subcommands of tesmark-cli. Each runs on the Qt event loop and returns the
// program's exit code.
#pragma once

#include "options.h"

#include <QString>
#include <string>

class LinkProxy;
class QDBusPendingCall;

namespace linkclient {
class LinkClient;
}

namespace cli {

class Console;
class Interrupts;
using linkclient::LinkClient;

struct Session {
    const Options& options;
    LinkClient& link;
    Console& console;
    Interrupts& interrupts;
};

int runInfo(Session& s);
int runWatch(Session& s);
// The operations of the link object (operation.cpp).
int runSendSystemCode(Session& s, const std::string& file);
int runGetSystemCode(Session& s);
int runClearPrograms(Session& s);
int runSendProgram(Session& s, const std::string& file, bool purge);
// Finds the drive at any address and speed and keeps its comms as the window's choice.
int runScan(Session& s);

// Shared by the commands.
void reportError(const QString& text);
// The link object's proxy; null, and that shown, when there is none (the server was lost).
// Fetch it afresh after the event loop ran: a lost server takes the proxy with it.
LinkProxy* linkObject(Session& s);
// Waits for the link object's answer to a call; false, with the server's error shown, on an
// error reply.
bool replied(QDBusPendingCall reply);
// Opens the port on the server side with the options' port, speed and address; false when
// that failed (the reason is shown).
bool setComms(Session& s);
// Shows the link's last permanent status text unless it is already the last line shown.
void showLastStatus(Session& s);

} // namespace cli
