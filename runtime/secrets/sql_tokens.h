// Reading the statements of an SQL dump: its characters, the end of a statement read character
// by character, and the tokens of a statement's text.
#pragma once

#include <cctype>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace secrets {

inline bool isSqlWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$';
}

inline bool isSqlBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

inline bool isSqlQuote(char c) {
    return c == '\'' || c == '"' || c == '`';
}

// Whether text, from at, starts with the word (lower case; case ignored) followed by a non-word
// character.
bool startsWithSqlWord(std::string_view text, std::size_t at, std::string_view word);

// A quoted text open at the end of what was read: its quote (0: none), and whether its last
// character was an escaping backslash.
struct OpenQuote {
    char quote = 0;
    bool escaped = false;
    // Steps over c, a character inside the quoted text.
    void step(char c);
};

// Where a statement read character by character stands: in a quoted text, in a comment, or
// neither.
class StatementScan {
public:
    // Steps over c; true when c ends the statement (a semicolon outside quotes and comments).
    bool step(char c);
    // The line ended: a "--" or "#" comment ends with it.
    void endLine();
    // Whether the next character is outside quotes and comments.
    bool outside() const { return quote_.quote == 0 && !blockComment_ && !lineComment_; }

private:
    OpenQuote quote_;
    bool blockComment_ = false;
    bool lineComment_ = false;
    char previous_ = 0;
};

// One token of a statement: a word, a quoted text (unquoted, with its quote) or one punctuation
// character; comments are skipped, but for the text of an executable one ("/*!40101 ... */",
// "/*M!100101 ... */"), which is read as the server reads it: as part of the statement.
struct SqlToken {
    char quote = 0; // the quote of a quoted text
    std::string text;
    bool word = false;
    bool end = false;
    std::size_t begin = 0;  // where it starts in the statement's text
    std::size_t finish = 0; // where it ends (after its closing quote)
    bool is(char punctuation) const {
        return !word && quote == 0 && text.size() == 1 && text[0] == punctuation;
    }
    // Whether it is the word (lower case), in any case.
    bool isWord(std::string_view lowered) const;
    // A name: a word or an identifier in backquotes or double quotes.
    bool isName() const { return word || quote == '`' || quote == '"'; }
};

class SqlTokens {
public:
    explicit SqlTokens(std::string_view text) : text_(text) {}
    SqlToken next();
    // The token next() gives, left to be read.
    SqlToken peek() const { return SqlTokens(*this).next(); }

private:
    void skipBlanksAndComments();

    std::string_view text_;
    std::size_t at_ = 0;
    bool inExecutableComment_ = false; // its "*/" ends it
};

// Steps over those of the words (lower case), in their order, that next and the tokens after it
// are; each may be missing.
void skipSqlWords(SqlTokens& tokens, SqlToken& next, std::initializer_list<std::string_view> words);

// A table or column name, possibly qualified ("db"."table"): its last part, as written. next is
// its first token; on return it is the token after it.
std::string readQualifiedName(SqlTokens& tokens, SqlToken& next);

} // namespace secrets
