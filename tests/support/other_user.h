// Running one of the build's programs as another user. Root opens every device, so a refusal
// is only seen by a user with no rights of its own ("nobody"), and that user may not reach the
// build folder: a clone under /root or any private folder is closed to it. So the program and
// the libraries of ours it loads are copied into a folder that user reaches.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>

namespace testsupport {

// The user and group "nobody" of Debian, whose ids are fixed.
inline constexpr uid_t kNobodyUid = 65534;
inline constexpr gid_t kNobodyGid = 65534;

// Copies program into folder, with every library it loads from below ours (the build folder;
// as the dynamic loader finds them, asked through ldd) beside it, all readable and the program
// runnable by everybody. The build's RUNPATH names the build folder: run the copy with
// LD_LIBRARY_PATH at folder. Returns why it could not, or an empty string.
std::string copyWithItsLibraries(const std::filesystem::path& program,
                                 const std::filesystem::path& ours,
                                 const std::filesystem::path& folder);

// Sanitizer options ("a=1:suppressions=/x/lsan.supp") with each file they name copied into
// folder, readable by everybody, and named there: the clone's suppressions file may be out of
// reach of the other user, and a sanitizer that cannot read it stops the program.
std::string sanitizerOptionsWithCopiedFiles(const std::string& options,
                                            const std::filesystem::path& folder);

} // namespace testsupport
