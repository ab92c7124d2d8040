// Splitting lines of the server's text files into tokens, and the lenient number reader.
#pragma once

#include <string>
#include <string_view>

namespace vortan {

// A non-empty text starts a new line to split, with the given separator, or when that is
// empty a tab if the line holds one, else a comma. An empty text continues the line in
// progress. The state is per thread (one link object per thread), so one line at a time.
std::string NextToken(std::string_view text, std::string_view separator);

// The number at the start of text, 0 when there is none or it cannot be held. Never throws.
double ReadNumber(std::string_view text);

} // namespace vortan
