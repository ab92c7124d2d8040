#include "tokenizer.h"

#include <algorithm>
#include <utility>

namespace vortan {

namespace {

// The quoted token at the start of text (text[0] is the opening quote); returns the token
// and the offset of the closing quote, or text's size when there is none.
std::pair<std::string, std::size_t> quotedToken(std::string_view text) {
    std::string token;
    std::size_t i = 1;
    while (i < text.size() && text[i] != '"') {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\'))
            ++i;
        token.push_back(text[i]);
        ++i;
    }
    return {std::move(token), i};
}

} // namespace

Tokenizer::Tokenizer(std::string_view line, std::string_view separator) : remaining_(line) {
    if (!separator.empty())
        separator_ = separator;
    else
        separator_.assign(1, line.find('\t') != std::string_view::npos ? '\t' : ',');
}

std::string Tokenizer::Next() {
    const std::string_view rest(remaining_);
    const std::string& sep = separator_;

    if (!rest.empty() && rest.front() == '"') {
        auto [token, closing] = quotedToken(rest);
        const std::string_view left = rest.substr(closing);
        const auto at = left.find(sep);
        remaining_ = at == std::string_view::npos ? left : left.substr(at + sep.size());
        return std::move(token);
    }

    const auto at = rest.find(sep);
    if (at == std::string_view::npos) {
        std::string token(rest);
        remaining_.clear();
        return token;
    }
    std::string token(rest.substr(0, at));
    std::string_view after = rest.substr(at + sep.size());
    if (sep == " ")
        after.remove_prefix(std::min(after.find_first_not_of(' '), after.size()));
    remaining_ = std::string(after);
    return token;
}

} // namespace vortan
