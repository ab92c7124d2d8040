// Sections and keys of the operator window's settings store, and the defaults read for the
// comms choices. tesmark-cli reads the same keys.
#pragma once

namespace settings {

// The window's application name; tesmark-cli names it to read the window's store.
inline constexpr char kWindowApplication[] = "Tesmark";

inline constexpr char kCommsSection[] = "Comms";
inline constexpr char kPortKey[] = "Port";
inline constexpr char kBaudRateKey[] = "Baud Rate";
inline constexpr char kAddressKey[] = "Address";
inline constexpr char kDefaultPort[] = "1";
inline constexpr char kDefaultBaudRate[] = "9600";
inline constexpr char kDefaultAddress[] = "10";

inline constexpr char kSystemCodeSection[] = "System Code";
inline constexpr char kLastUsedKey[] = "Last Used";

// The operator's choices of how operations run. "0" turns verify after loading off, or a
// confirmation ("Do not ask again"); any other value, or none, leaves it on.
inline constexpr char kOptionsSection[] = "Options";
inline constexpr char kVerifyKey[] = "Verify";
inline constexpr char kConfirmSystemCodeKey[] = "Confirm System Code";
inline constexpr char kConfirmClearAllKey[] = "Confirm Clear All";
inline constexpr char kOptionOff[] = "0";
inline constexpr char kOptionOn[] = "1";

inline constexpr char kApplicationSection[] = "Application";
inline constexpr char kPathKey[] = "Path";

// Recent files: keys "MRUList1" (the newest) to "MRUList10" (the oldest).
inline constexpr char kRecentSection[] = "MRU";
inline constexpr char kRecentKeyPrefix[] = "MRUList";
inline constexpr int kRecentSlots = 10;

} // namespace settings
