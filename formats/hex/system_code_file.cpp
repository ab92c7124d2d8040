/*
 * Loads a system code file into an image: the reader supplies lines, the check passes or refuses
 * them, and accepted bytes are added to the image. The image is returned only after Finish has
 * passed, so a file that fails halfway gives an exception and no partial result. Rule faults and
 * read errors both reach the caller as a LinkError with InvalidHexFile.
 */
#include "system_code_file.h"

#include "drive_map.h"
#include "hex_file_check.h"
#include "hex_file_reader.h"
#include "link_error.h"
#include "system_code_header.h"

#include <system_error>

namespace vortan {

namespace {

LinkError InvalidHexFile(const std::exception& fault) {
    return LinkError::WithDetail(err::InvalidHexFile, std::string(" - ") + fault.what());
}

} // namespace

std::optional<SystemCodeFile> ReadSystemCodeFileIfThere(const std::string& fileName) {
    std::error_code error;
    auto file = HexFileReader::Open(fileName, error);
    if (!file) {
        if (error == std::errc::no_such_file_or_directory)
            return std::nullopt;
        // One that is there but cannot be read says why.
        throw LinkError::WithDetail(err::InvalidHexFile, " - " + fileName + ": " + error.message());
    }
    HexFileCheck check(kSystemCodeFileRules);
    SystemCodeFile read;
    try {
        // The bytes are added before the next line is taken, because the span points into the
        // check's current record.
        while (const auto line = file->Next())
            if (const auto data = check.Take(*line))
                read.image.Add(data->address, data->bytes);
        check.Finish();
    } catch (const HexFileFault& fault) {
        throw InvalidHexFile(fault);
    } catch (const std::system_error& e) {
        throw InvalidHexFile(e);
    }
    read.headerLine = check.HeaderLine();
    return read;
}

SystemCodeFile ReadSystemCodeFile(const std::string& fileName) {
    std::optional<SystemCodeFile> read = ReadSystemCodeFileIfThere(fileName);
    // Here a missing file is an error too, reported without any detail text.
    if (!read)
        throw LinkError(err::InvalidHexFile);
    return std::move(*read);
}

void CheckHeaderFitsDrive(std::string_view headerLine, double identity) {
    if (!HeaderFitsDriveType(headerLine, drive::DriveTypeNumber(identity)))
        throw LinkError(err::WrongDriveType);
}

} // namespace vortan
