/*
 * Prints a program file's code and RAM sizes as one line on stdout, or one message naming the file
 * on stderr, and returns the matching exit code.
 */
#include "program_info.h"

#include "link_error.h"
#include "options.h"

#include <cstdio>

namespace cli {

std::string formatProgramSizes(const ProgramSizes& sizes) {
    return "Code " + std::to_string(sizes.code) + " bytes, RAM " + std::to_string(sizes.ram) +
           " bytes";
}

int runProgramInfo(const std::string& file) {
    try {
        const auto sizes = readProgramSizes(file);
        // No value means no file could be read; a refused file arrives as an exception below.
        if (!sizes) {
            std::fprintf(stderr, "tesmark-cli: %s: no such file, or not readable\n", file.c_str());
            return kExitFailed;
        }
        std::printf("%s\n", formatProgramSizes(*sizes).c_str());
        return kExitOk;
    } catch (const std::exception& e) { // what the load refuses, or a read failing midway
        std::fprintf(stderr, "tesmark-cli: %s: %s\n", file.c_str(), e.what());
        return kExitFailed;
    }
}

} // namespace cli
