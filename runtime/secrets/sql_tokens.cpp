/*
 * Reads SQL text in two ways. StatementScan takes a dump one character at a time, with endLine
 * called at each line's end, and tracks quotes and comments so that only a semicolon outside both
 * ends a statement. SqlTokens walks one statement's text by position, skipping blanks and comments
 * and giving words, unquoted texts and single punctuation characters. skipSqlWords and
 * readQualifiedName move such a stream on, through a SqlToken that the caller holds and passes
 * back in.
 */
#include "runtime/secrets/sql_tokens.h"

#include <algorithm>

namespace secrets {

bool startsWithSqlWord(std::string_view text, std::size_t at, std::string_view word) {
    if (text.size() < at || text.size() - at < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i])
            return false;
    // The word must end here: "password" matches in "password =" and at the text's end, but not in
    // "passwords".
    return at + word.size() == text.size() || !isSqlWordChar(text[at + word.size()]);
}

void OpenQuote::step(char c) {
    // Backquoted names take no backslash escapes. A doubled quote closes the quote, and
    // StatementScan at once reopens it, which leaves the same state as staying inside.
    if (escaped)
        escaped = false;
    else if (c == '\\' && quote != '`')
        escaped = true;
    else if (c == quote)
        quote = 0;
}

bool StatementScan::step(char c) {
    const char before = previous_;
    previous_ = c;
    if (quote_.quote != 0) {
        quote_.step(c);
        return false;
    }
    if (lineComment_)
        return false;
    if (blockComment_) {
        if (before == '*' && c == '/') {
            blockComment_ = false;
            previous_ = 0;
        }
        return false;
    }
    if (before == '/' && c == '*') {
        blockComment_ = true;
        previous_ = 0; // "/*/" does not close it
    } else if ((before == '-' && c == '-') || c == '#') {
        lineComment_ = true;
    } else if (isSqlQuote(c)) {
        quote_.quote = c;
    }
    // Only reached outside quotes and comments, so a semicolon inside either never ends the
    // statement.
    return c == ';';
}

void StatementScan::endLine() {
    lineComment_ = false;
    // Quotes and block comments go on across lines. previous_ is cleared so that a '-' at a line's
    // end and one at the next line's start make no "--".
    previous_ = 0;
}

bool SqlToken::isWord(std::string_view lowered) const {
    return word && startsWithSqlWord(text, 0, lowered) && text.size() == lowered.size();
}

SqlToken SqlTokens::next() {
    skipBlanksAndComments();
    SqlToken token;
    token.begin = at_;
    if (at_ >= text_.size()) {
        token.end = true;
        token.finish = at_;
        return token;
    }
    const char c = text_[at_];
    if (isSqlQuote(c)) {
        token.quote = c;
        // A backslash stops the run only outside backquotes; the trailing '\0' ends the set for
        // find_first_of.
        const char stops[] = {c, c == '`' ? c : '\\', '\0'};
        for (++at_; at_ < text_.size(); ++at_) {
            // The run up to the next quote or escape, whole.
            const std::size_t stop = std::min(text_.find_first_of(stops, at_), text_.size());
            token.text.append(text_.substr(at_, stop - at_));
            if ((at_ = stop) == text_.size())
                break;
            const char d = text_[at_];
            // The escaped character is kept as written, not decoded: 'a\nb' gives anb.
            if (d == '\\' && c != '`' && at_ + 1 < text_.size()) {
                token.text += text_[++at_];
            } else if (d == c) {
                // 'it''s' gives it's: a doubled quote is one quote character. Past the closing
                // quote, finish is set after it.
                if (at_ + 1 < text_.size() && text_[at_ + 1] == c) {
                    token.text += c;
                    ++at_;
                } else {
                    ++at_;
                    break;
                }
            } else {
                // Only a backslash that is the text's last character gets here; it is kept and the
                // loop ends.
                token.text += d;
            }
        }
    } else if (isSqlWordChar(c)) {
        // Digits are word characters, so 42, and the 3 of 3.14, are word tokens too.
        token.word = true;
        const std::size_t start = at_;
        while (at_ < text_.size() && isSqlWordChar(text_[at_]))
            ++at_;
        token.text.assign(text_.substr(start, at_ - start));
    } else {
        token.text = std::string(1, c);
        ++at_;
    }
    token.finish = at_;
    return token;
}

void SqlTokens::skipBlanksAndComments() {
    for (;;) {
        while (at_ < text_.size() && isSqlBlank(text_[at_]))
            ++at_;
        if (at_ >= text_.size() ||
            std::string_view("/*-#").find(text_[at_]) == std::string_view::npos)
            return;
        if (text_.compare(at_, 3, "/*!") == 0 || text_.compare(at_, 4, "/*M!") == 0) {
            // Past the opening and the version it asks for, its text is the statement's.
            at_ += text_[at_ + 2] == '!' ? 3 : 4;
            while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_])))
                ++at_;
            inExecutableComment_ = true;
        } else if (inExecutableComment_ && text_.compare(at_, 2, "*/") == 0) {
            at_ += 2;
            inExecutableComment_ = false;
        } else if (text_.compare(at_, 2, "/*") == 0) {
            const auto close = text_.find("*/", at_ + 2);
            at_ = close == std::string_view::npos ? text_.size() : close + 2;
        } else if (text_.compare(at_, 2, "--") == 0 || text_.compare(at_, 1, "#") == 0) {
            const auto feed = text_.find('\n', at_);
            at_ = feed == std::string_view::npos ? text_.size() : feed + 1;
        } else {
            return;
        }
    }
}

void skipSqlWords(SqlTokens& tokens, SqlToken& next,
                  std::initializer_list<std::string_view> words) {
    // Order matters: with {"ignore", "into"} on "INTO IGNORE t", "ignore" fails on INTO and "into"
    // matches, so IGNORE is left as next.
    for (const auto word : words)
        if (next.isWord(word))
            next = tokens.next();
}

std::string readQualifiedName(SqlTokens& tokens, SqlToken& next) {
    std::string name = next.text;
    next = tokens.next();
    // Each dot's following token gives the name: on `db`.`t` AS x the result is t, and next is AS.
    while (next.is('.')) {
        next = tokens.next();
        name = next.text;
        next = tokens.next();
    }
    return name;
}

} // namespace secrets
