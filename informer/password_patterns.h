// The expressions that find passwords in collected text, and the masking of one line by them.
// Every expression has three groups: the text before the secret, the secret, the text after
// it; a match becomes "$1******$3".
#pragma once

#include "informer/required_texts.h"

#include <boost/regex.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace informer {

// The expression texts in the order they are applied.
const std::vector<std::string>& passwordPatternTexts();

// One expression compiled, with the texts every match of it holds: a line lacking one of them
// is not searched.
template <typename Char> struct PasswordExpression {
    boost::basic_regex<Char> regex;
    std::vector<RequiredText> required;
};
using NarrowExpressions = std::vector<PasswordExpression<char>>;  // 8-bit text (UTF-8)
using WideExpressions = std::vector<PasswordExpression<wchar_t>>; // lines of UTF-16 files

struct PasswordExpressions {
    NarrowExpressions narrow;
    WideExpressions wide;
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
std::string maskLine(const std::string& line, const NarrowExpressions& expressions);
std::wstring maskLine(const std::wstring& line, const WideExpressions& expressions);

// Every line of text (split at "\n") masked where it has a keyword; line ends kept.
std::wstring maskText(const std::wstring& text, const WideExpressions& expressions);

} // namespace informer
