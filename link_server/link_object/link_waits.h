// The waits of a link object given as text, for a server that a test starts:
// "poll=0.2,reply=0.1". A test shortens only the wait it is about; every other one keeps the
// product's value.
#pragma once

#include "link_object.h"

#include <optional>
#include <string>
#include <string_view>

namespace vortan {

// Names and what they set, in seconds: poll (the idle link's drive poll), reply (the reply
// silence), retry (the pause before a failed block is tried again), reopen (between tries to
// reopen a lost port), linedown (a block failing this long means the line is down), erase (the
// drive's erase), restart (the drive's restart after a download), wake (the bootstrap loader's
// wake-up round).
// Applies all of text, or nothing: the reason is returned for a piece that cannot be taken.
std::optional<std::string> ApplyLinkWaits(std::string_view text, LinkOptions& options);

} // namespace vortan
