// The body of one section of an open program file, line by line as the load sends it: the one
// reader of bodies for the load, its checks before sending and what shows a program's sizes.
#pragma once

#include "body_item.h"

#include <functional>
#include <string>

namespace vortan {

class TextFile;

// Calls onItem with the item of every body line of the section called name: the lines after
// the first line of the file in which "SECTION " is followed by the name as a whole word, up
// to and including the first ENDSECTION, or to the end of the file when there is none (the
// sections after it included). "Section not found - " + name (error 15) when no line holds
// its header. Leaves the read position after the last line read.
void ReadSectionBody(TextFile& file, const std::string& name,
                     const std::function<void(const BodyItem&)>& onItem);

} // namespace vortan
