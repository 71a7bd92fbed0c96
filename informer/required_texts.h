// The literal texts that every match of an expression holds, read from the expression's text,
// so that a line lacking one of them is passed over without running the expression. The
// expressions are case-insensitive: the texts are in lower case and are looked for in a line
// whose ASCII letters are lowered.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace informer {

// At least one of these texts occurs in every match.
using RequiredText = std::vector<std::string>;

// What every match of the expression (ECMAScript syntax) holds: literal runs outside optional
// parts, small character sets such as "[=:]", and alternations whose every branch holds a text.
// Anything the reading does not know (classes, escapes such as \s) requires nothing.
std::vector<RequiredText> requiredTexts(std::string_view expression);

// Whether the lowered line holds one text of every requirement.
bool holdsRequiredTexts(std::string_view loweredLine, const std::vector<RequiredText>& required);

} // namespace informer
