// The expressions that find passwords in collected text, and the masking of one line by them.
// Every expression has three groups: the text before the secret, the secret, the text after
// it; a match becomes "$1******$3".
#pragma once

#include <boost/regex.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace informer {

// The expression texts in the order they are applied.
const std::vector<std::string>& passwordPatternTexts();

struct PasswordExpressions {
    std::vector<boost::regex> narrow; // 8-bit text (UTF-8)
    std::vector<boost::wregex> wide;  // wide text (lines of UTF-16 files)
};

// Both lists compiled, case-insensitive.
PasswordExpressions compilePasswordExpressions();

// Whether the line may hold a password and must go through the expressions. Case is ignored.
bool hasPasswordKeyword(std::string_view line);
bool hasPasswordKeyword(std::wstring_view line);
bool hasPasswordKeyword(std::u16string_view line);

// The line with every expression applied in order, each to the result of the previous one. A
// line an expression cannot finish (too long or too complex for it) is replaced whole by the
// asterisks: it is never left in the clear.
std::string maskLine(const std::string& line, const std::vector<boost::regex>& expressions);
std::wstring maskLine(const std::wstring& line, const std::vector<boost::wregex>& expressions);

// Every line of text (split at "\n") masked where it has a keyword; line ends kept.
std::wstring maskText(const std::wstring& text, const std::vector<boost::wregex>& expressions);

} // namespace informer
