// Splitting one line of the server's text files (program files, the name cache) into tokens.
#pragma once

#include <string>
#include <string_view>

namespace vortan {

// One line and how far it has been split. A token that starts with a double quote runs to
// the next unescaped quote (\" and \\ inside), and what follows it up to the separator is
// dropped. Splitting at blanks takes a run of blanks as one.
class Tokenizer {
public:
    // The separator, or when it is empty a tab if the line holds one, else a comma.
    explicit Tokenizer(std::string_view line, std::string_view separator = {});

    // The next token; an empty text once the line is used up.
    std::string Next();

private:
    std::string remaining_;
    std::string separator_;
};

} // namespace vortan
