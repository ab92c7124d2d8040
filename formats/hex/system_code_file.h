// A system code file read from disk, once, line by line through the whole-file check, into the
// image a download sends; and the drive type its header allows. These are the refusals of a
// download that need no write to the drive: the link server runs them before it touches the
// drive, the window before it asks the operator, so that both say the same words.
#pragma once

#include "download_image.h"

#include <optional>
#include <string>
#include <string_view>

namespace vortan {

struct SystemCodeFile {
    std::string headerLine; // the kept start of the header line
    DownloadImage image;
};

// A record that is cut short, has a wrong checksum, lands beyond the flash or contradicts
// another is refused, since it would put bytes nobody meant into the flash. Every refusal and
// read failure is the LinkError "Invalid hex file" (error 20) with " - " and its reason
// ("line 12: checksum 3A, expected 5F", "<name>: not a regular file"). Nothing when no file
// has that name (its last component matched ignoring case).
std::optional<SystemCodeFile> ReadSystemCodeFileIfThere(const std::string& fileName);

// The same, with a missing file refused as the plain "Invalid hex file".
SystemCodeFile ReadSystemCodeFile(const std::string& fileName);

// The LinkError "Wrong Drive Type" (error 24) when the header line names the product of a
// drive type other than that of identity (register 40613; a drive without one reads 0).
void CheckHeaderFitsDrive(std::string_view headerLine, double identity);

// What a system code download that failed shows before its error's description.
inline constexpr std::string_view kSendSystemCodeFailed = "Error sending system code - ";

} // namespace vortan
