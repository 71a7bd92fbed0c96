#include "informer/password_patterns.h"

#include "platform/text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <type_traits>

namespace informer {
namespace {

constexpr const char* kAsterisks = "$1******$3";
constexpr const wchar_t* kWideAsterisks = L"$1******$3";
constexpr std::string_view kWholeLine = "******";

// Lower-case keywords; a line holding any of them goes through the expressions.
// Besides the words themselves: SQL account statements, PHP connect calls in stack traces and
// a password quoted after "-p" on a command line.
constexpr std::array<std::string_view, 10> kKeywords = {
    "password",   "passwd",         "pwd",       "-ukdx_root", "tovixsrvclient.exe",
    "identified", "->__construct(", "_connect(", "-p'",        "-p\""};

// ASCII lowered; anything else becomes a byte no keyword holds.
template <typename Char> char lowerAscii(Char c) {
    const auto code = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Char>>(c));
    if (code >= 'A' && code <= 'Z')
        return static_cast<char>(code - 'A' + 'a');
    return code < 0x80 ? static_cast<char>(code) : '\x80';
}

template <typename Char> void lowerInto(std::basic_string_view<Char> line, std::string& lowered) {
    lowered.resize(line.size());
    for (std::size_t i = 0; i < line.size(); ++i)
        lowered[i] = lowerAscii(line[i]);
}

template <typename Char> bool keywordIn(std::basic_string_view<Char> line) {
    thread_local std::string lowered;
    lowerInto(line, lowered);
    for (const auto keyword : kKeywords)
        if (lowered.find(keyword) != std::string::npos)
            return true;
    // A command line with a user ("-u") and a password glued to "-p".
    const auto p = lowered.find("-p");
    return p != std::string::npos && lowered.find("-u") != std::string::npos;
}

template <typename Char>
std::basic_string<Char> applyAll(const std::basic_string<Char>& line,
                                 const std::vector<PasswordExpression<Char>>& expressions,
                                 const Char* replacement) {
    using View = std::basic_string_view<Char>;
    std::basic_string<Char> text = line;
    thread_local std::string lowered;
    lowerInto(View(text), lowered);
    try {
        // Most expressions find nothing in a line: a missing text passes over the line at the
        // cost of a plain search, and searching first spares copying it.
        for (const auto& expression : expressions) {
            if (!holdsRequiredTexts(lowered, expression.required) ||
                !boost::regex_search(text, expression.regex))
                continue;
            text = boost::regex_replace(text, expression.regex, replacement);
            lowerInto(View(text), lowered);
        }
    } catch (const std::runtime_error&) {
        // boost::regex reports a match it cannot complete (stack or complexity limits).
        return {kWholeLine.begin(), kWholeLine.end()};
    }
    return text;
}

} // namespace

const std::vector<std::string>& passwordPatternTexts() {
    // Every expression stays linear in the length of the line: a search starts at a literal or
    // at a delimiter, the names before a secret are bounded ({0,64}), and an unbounded run stops
    // at a character that every other start needs, so two failed tries never scan the same text.
    static const std::vector<std::string> texts = {
        // Forms the fixed list below misses: quoted values with blanks and escapes in JSON,
        // .reg exports and attributes; XML elements; key/value attribute pairs; ODBC and
        // environment "PWD=" forms; "password: ..." texts and "NAME => value" listings, to the
        // end of the line;
        R"lit(("[^"]{0,64}(?:password|passwd|pwd)[^"]{0,64}"\s*[:=]\s*")((?:[^"\\]|\\.)*)("))lit",
        R"lit((<[\w.:-]{0,64}(?:password|passwd|pwd)[\w.:-]{0,64}(?:\s[^<>]*)?>)([^<]*)(<|$))lit",
        R"lit(((?:key|name)\s*=\s*"[^"]{0,64}(?:password|passwd|pwd)[^"]{0,64}"\s+value\s*=\s*")([^"]*)("))lit",
        // PHP constants: define('DB_PASSWORD', '...').
        R"lit((define\s*\(\s*['"][\w.-]{0,64}(?:password|passwd|pwd)[\w.-]{0,64}['"]\s*,\s*')((?:[^'\\]|\\.)*)('))lit",
        R"lit((define\s*\(\s*['"][\w.-]{0,64}(?:password|passwd|pwd)[\w.-]{0,64}['"]\s*,\s*")((?:[^"\\]|\\.)*)("))lit",
        // SQL: GRANT ... IDENTIFIED [WITH plugin] BY '...', SET PASSWORD ... = [PASSWORD](...).
        R"lit((identified\s+(?:with\s+\w{1,64}\s+)?(?:by|as)\s+(?:password\s+)?')([^']*)('))lit",
        R"lit((set\s+password\b[^=]{0,256}=\s*(?:(?:old_)?password\s*\(\s*)?')([^']*)('))lit",
        // PHP stack traces of connect calls: the third argument is the password.
        R"lit(((?:(?:PDO|mysqli)->__construct|mysqli?_connect)\((?:\s*'[^']*'\s*,|[^,'()]*,){2}\s*')([^']*)('))lit",
        R"lit(((?:password|passwd|pwd)\w{0,32}+\s*[=:]\s*")([^"]*)("))lit",
        R"lit(((?:password|passwd|pwd)\w{0,32}+\s*[=:]\s*')([^']*)('))lit",
        R"lit(((?:password|passwd|pwd)[\w'"\[\]]{0,32}+\s*=>\s*)(\S.*)())lit",
        R"lit(((?:passwd|pwd)\w{0,32}+\s*=\s*)([^\s;"'&,>][^\s;"'&,]*)())lit",
        // "column: value" listings: a value opened by a quote that the line does not close
        // goes on below, so the rest of the line is the secret; any other value is.
        R"lit(((?:password|passwd|pwd)\w{0,32}+\s*:\s*')([^']*$)())lit",
        R"lit(((?:password|passwd|pwd)\w{0,32}+\s*:\s*")([^"]*$)())lit",
        R"lit(((?:password|passwd|pwd)\w{0,32}+\s*:\s*)([^\s"'].*)())lit",
        // Command lines: "-uUSER -pSECRET", -p'SECRET', --password SECRET.
        R"lit(((?:^|\s)-u\s*\S+\s+-p)([^\s"']+)())lit",
        R"lit(((?:^|\s)-p')([^']*)('))lit",
        R"lit(((?:^|\s)-p")([^"]*)("))lit",
        R"lit((--password\s+')([^']*)('))lit",
        R"lit((--password\s+")([^"]*)("))lit",
        R"lit((--password\s+)([^\s'"-]\S*|-[^\s-]\S*)())lit",
        // The fixed list. The two command-line forms also take the end of the line as the
        // end of the secret, since lines arrive without their line ends; blanks around "="
        // may be many (aligned configuration lines); a row's opening parenthesis is the
        // nearest one before the name.
        R"lit((&quot;--password=)([^\s"]*?)(&quot;\s?))lit",
        R"lit((&quot;password&quot;: &quot;)([^\s"']*)(&quot;))lit",
        R"lit((tovixsrvclient.exe&quot; -set &quot;)([^\s"]*?)(&quot;))lit",
        R"lit((tovixsrvclient.exe" -set ")([^\s"]*?)("))lit",
        R"lit((password\s*=\s*'?"?)([^'"\s]*)(\s?'?"?))lit",
        R"lit((\([^'(]*'System User Password',[^,]*,\s?')([^'"\s]*)('\)))lit",
        R"lit((\([^'(]*'Password',[^,]*,\s?')([^'"\s]*)('\)))lit",
        R"lit(("System User Password":")([^'"\s]*?)(",?))lit",
        R"lit(('System User Password','[^']*',')([^'"\s]*)('\)))lit",
        R"lit(("Webuser Password":")([^'"\s]*?)(",?))lit",
        R"lit(("Database user password":")([^'"\s]*)(",?))lit",
        R"lit(("Password":")([^'"\s]*?)(",?))lit",
        R"lit(('Password','[^']*',')([^'"\s]*)('\)))lit",
        R"lit((-server-pwd=)([^\s"]*?)(\s+|$))lit",
        R"lit(("-server-pwd=)([^\s"]*?)("\s?))lit",
        R"lit((-ukdx_root -p)([^\s"']*)(\s|$))lit",
        R"lit((password=)([^'"\s]*?)(&))lit",
    };
    return texts;
}

PasswordExpressions compilePasswordExpressions() {
    const auto flags = boost::regex::ECMAScript | boost::regex::icase;
    PasswordExpressions expressions;
    for (const auto& text : passwordPatternTexts()) {
        const auto required = requiredTexts(text);
        expressions.narrow.push_back({boost::regex(text, flags), required});
        expressions.wide.push_back({boost::wregex(platform::utf8ToWide(text), flags), required});
    }
    return expressions;
}

bool hasPasswordKeyword(std::string_view line) {
    return keywordIn(line);
}

bool hasPasswordKeyword(std::wstring_view line) {
    return keywordIn(line);
}

bool hasPasswordKeyword(std::u16string_view line) {
    return keywordIn(line);
}

std::string maskLine(const std::string& line, const NarrowExpressions& expressions) {
    return applyAll(line, expressions, kAsterisks);
}

std::wstring maskLine(const std::wstring& line, const WideExpressions& expressions) {
    return applyAll(line, expressions, kWideAsterisks);
}

std::wstring maskText(const std::wstring& text, const WideExpressions& expressions) {
    std::wstring result;
    for (std::size_t from = 0;;) {
        const std::size_t end = std::min(text.find(L'\n', from), text.size());
        std::size_t stop = end;
        if (stop > from && text[stop - 1] == L'\r')
            --stop;
        const std::wstring line = text.substr(from, stop - from);
        result += hasPasswordKeyword(std::wstring_view(line)) ? maskLine(line, expressions) : line;
        result.append(text, stop, end - stop);
        if (end == text.size())
            return result;
        result += L'\n';
        from = end + 1;
    }
}

} // namespace informer
