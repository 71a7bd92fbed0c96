/*
 * Masks secret values in an SQL dump read line by line: addLine feeds lines in, nextLine hands
 * masked lines out in order, and finish must be called at the end so that a value still open gets
 * settled. A state machine (maskLineInto) passes plain text on, collects CREATE TABLE and INSERT
 * headers into statement_, and then scans the rows after VALUES field by field. Which columns are
 * secret comes from the INSERT's column list, then an earlier CREATE TABLE in the same dump, then
 * the schema handed in. In name/value setting tables, a value is secret when its row's name is. A
 * masked value that runs over several lines holds those lines back until it ends; if it grows past
 * kLongestHeldValue, the lines are read again from the idle state.
 */
#include "informer/sql_dump_masking.h"

#include "informer/sql_values.h"
#include "runtime/text_ops.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace informer {
namespace {

std::string lowerText(std::string_view text) {
    return toLowerCase(std::string(text));
}

// What replaces a masked value: a quoted text, so the statement stays valid SQL.
constexpr std::string_view kMaskedValue = "'******'";
// A statement collected longer than this is not one of a dump's table definitions or INSERT
// headers: it is passed on unread.
constexpr std::size_t kLongestStatement = 1 << 20;

bool isWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$';
}

bool isBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool isQuote(char c) {
    return c == '\'' || c == '"' || c == '`';
}

// Whether text, from at, starts with the word (case ignored) followed by a non-word character.
bool startsWithWord(std::string_view text, std::size_t at, std::string_view word) {
    // Only the word-sized slice of text is lowered, so the word passed in must already be lower
    // case.
    if (text.size() - at < word.size() || lowerText(text.substr(at, word.size())) != word)
        return false;
    return at + word.size() == text.size() || !isWordChar(text[at + word.size()]);
}

// Whether text ends with the word (case ignored) preceded by a non-word character.
bool endsWithWord(std::string_view text, std::string_view word) {
    if (text.size() < word.size() || lowerText(text.substr(text.size() - word.size())) != word)
        return false;
    return text.size() == word.size() || !isWordChar(text[text.size() - word.size() - 1]);
}

// One token of an SQL statement: a word, a quoted text (unquoted, with its quote) or one
// punctuation character; comments are skipped.
struct Token {
    char quote = 0; // the quote of a quoted text
    std::string text;
    bool word = false;
    bool end = false;
    bool is(char punctuation) const {
        return !word && quote == 0 && text.size() == 1 && text[0] == punctuation;
    }
    bool isWord(std::string_view lowered) const { return word && lowerText(text) == lowered; }
    // A name: a word or an identifier in backquotes or double quotes.
    bool isName() const { return word || quote == '`' || quote == '"'; }
};

class Tokens {
public:
    explicit Tokens(std::string_view text) : text_(text) {}

    Token next() {
        skipBlanksAndComments();
        Token token;
        if (at_ >= text_.size()) {
            token.end = true;
            return token;
        }
        const char c = text_[at_];
        if (isQuote(c)) {
            token.quote = c;
            for (++at_; at_ < text_.size(); ++at_) {
                const char d = text_[at_];
                // Inside quotes a backslash takes the next character as it is, except within
                // backquotes; a doubled quote stands for one quote, so 'it''s' gives it's. An
                // unclosed quote runs to the end of the text.
                if (d == '\\' && c != '`' && at_ + 1 < text_.size()) {
                    token.text += text_[++at_];
                } else if (d == c) {
                    if (at_ + 1 < text_.size() && text_[at_ + 1] == c) {
                        token.text += c;
                        ++at_;
                    } else {
                        ++at_;
                        break;
                    }
                } else {
                    token.text += d;
                }
            }
            return token;
        }
        if (isWordChar(c)) {
            token.word = true;
            while (at_ < text_.size() && isWordChar(text_[at_]))
                token.text += text_[at_++];
            return token;
        }
        token.text = std::string(1, c);
        ++at_;
        return token;
    }

private:
    void skipBlanksAndComments() {
        for (;;) {
            while (at_ < text_.size() && isBlank(text_[at_]))
                ++at_;
            if (text_.compare(at_, 2, "/*") == 0) {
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

    std::string_view text_;
    std::size_t at_ = 0;
};

// A table name, possibly qualified ("db"."table"): the table part, lower case. Leaves next as
// the token after it.
std::string readTableName(Tokens& tokens, Token& next) {
    // For "db"."Users" the name becomes "users": each part after a dot replaces the one before it.
    std::string name = lowerText(next.text);
    next = tokens.next();
    while (next.is('.')) {
        next = tokens.next();
        name = lowerText(next.text);
        next = tokens.next();
    }
    return name;
}

// The words that open a table definition's index and constraint clauses, not columns.
bool opensConstraint(const Token& token) {
    static constexpr std::array<std::string_view, 10> words = {
        "primary", "key",      "index",   "unique", "constraint",
        "foreign", "fulltext", "spatial", "check",  "period"};
    if (!token.word)
        return false;
    const std::string lowered = lowerText(token.text);
    return std::find(words.begin(), words.end(), lowered) != words.end();
}

// The names of a parenthesised list whose elements start with a name (a column list, or a
// table definition's body: its index clauses give an empty name). next is the opening
// parenthesis; on return it is the token after the closing one.
std::vector<std::string> readNameList(Tokens& tokens, Token& next) {
    std::vector<std::string> names;
    // Example "(`id` int(11), `password` varchar(64), PRIMARY KEY (`id`))" gives "id", "password"
    // and an empty name; the parentheses of int(11) only change depth, and commas count only at
    // depth 1.
    int depth = 1;
    bool elementStart = true;
    for (next = tokens.next(); !next.end; next = tokens.next()) {
        if (elementStart) {
            names.push_back(next.isName() && !opensConstraint(next) ? next.text : std::string());
            elementStart = false;
        }
        if (next.is('('))
            ++depth;
        else if (next.is(')') && --depth == 0)
            break;
        else if (next.is(',') && depth == 1)
            elementStart = true;
    }
    next = tokens.next();
    return names;
}

} // namespace

SqlDumpMasker::Layout SqlDumpMasker::layoutOf(const std::vector<std::string>& columns) {
    Layout layout;
    layout.known = true;
    for (const auto& column : columns)
        layout.secret.push_back(!column.empty() && isSecretColumn(column));
    layout.setting = findSettingColumns(columns);
    return layout;
}

bool SqlDumpMasker::mayStartStatement(std::string_view line) {
    // Only the first non-blank character is tested against kStatementStarts; a false result means
    // no statement starts on this line.
    const auto first = line.find_first_not_of(" \t");
    return first != std::string_view::npos &&
           kStatementStarts.find(line[first]) != std::string_view::npos;
}

void SqlDumpMasker::addLine(std::string_view line) {
    // Lines handed back by giveUp go to the front of toRead_, so they are read again before this
    // loop reaches any later line.
    toRead_.emplace_back(line);
    while (!toRead_.empty()) {
        std::string next = std::move(toRead_.front());
        toRead_.pop_front();
        processLine(next);
    }
}

void SqlDumpMasker::finish() {
    // At the end of input a held value never closes. Each giveUp settles it and rereads its lines,
    // which may hold another such value, so this repeats until nothing waits.
    while (waiting_) {
        giveUp();
        while (!toRead_.empty()) {
            std::string next = std::move(toRead_.front());
            toRead_.pop_front();
            processLine(next);
        }
    }
}

bool SqlDumpMasker::nextLine(std::string& line) {
    // Masked lines come out in input order; false means none is ready yet, for instance while a
    // multi-line value is held back.
    if (ready_.empty())
        return false;
    line = std::move(ready_.front());
    ready_.pop_front();
    return true;
}

void SqlDumpMasker::processLine(std::string_view line) {
    // The line end before this line belongs to a field read or held over it.
    if (state_ == State::Rows && (row_.field.held || (row_.field.read && !row_.field.cut)))
        keep('\n');
    // While waiting, the line is also kept as it came, so giveUp can read it again, and its size
    // counts toward the limit; its output joins the held value's line.
    if (waiting_) {
        waitingLines_.emplace_back(line);
        waitingBytes_ += line.size() + 1;
        maskLineInto(line, waitingOutput_);
    } else if (state_ == State::Idle && !mayStartStatement(line)) {
        ready_.emplace_back(line); // no statement starts here: most lines of most files
        return;
    } else {
        waitingOutput_.clear();
        maskLineInto(line, waitingOutput_);
    }
    // The line ended inside a masked value, so its output is held back: the mask is written only
    // where the value ends.
    if (state_ == State::Rows && row_.field.held) {
        if (!waiting_ || row_.field.serial != waitingPosition_.field.serial) {
            // From here a value that never ends goes back to this line.
            waitingPosition_ = row_;
            waitingLines_.clear();
            waitingBytes_ = 0;
        }
        waiting_ = true;
        // A value past kLongestHeldValue bytes is taken as never ending.
        if (waitingBytes_ > kLongestHeldValue)
            giveUp();
        return;
    }
    waiting_ = false;
    waitingLines_.clear();
    // The output of this line and of any lines held with it goes out as one line.
    ready_.push_back(std::move(waitingOutput_));
    waitingOutput_.clear();
}

void SqlDumpMasker::giveUp() {
    // Returns to where the held value was first seen, so the mask follows the output up to that
    // point; the lines read since then are handed back and read again from the idle state.
    row_ = waitingPosition_;
    endField(waitingOutput_);
    state_ = State::Idle;
    row_ = RowPosition();
    ready_.push_back(std::move(waitingOutput_));
    waitingOutput_.clear();
    waiting_ = false;
    for (auto line = waitingLines_.rbegin(); line != waitingLines_.rend(); ++line)
        toRead_.push_front(std::move(*line));
    waitingLines_.clear();
}

void SqlDumpMasker::maskLineInto(std::string_view line, std::string& out) {
    std::size_t at = 0;
    // A statement can start only at the line's start or right after another statement ends on it.
    bool mayStart = true; // at the line's start or just after a statement's end
    for (;;) {
        switch (state_) {
        case State::Idle:
            if (!mayStart || !startStatement(line, at, out)) {
                out.append(line.substr(at));
                return;
            }
            break;
        case State::CreateTable:
            if (!collect(line, at, out))
                return;
            // A CREATE collected up to its ';' records the table's layout for later INSERTs.
            finishCreateTable();
            state_ = State::Idle;
            break;
        case State::InsertHeader:
            if (!collect(line, at, out))
                return;
            // Rows follow only a header that ended in VALUES.
            state_ = finishInsertHeader() ? State::Rows : State::Idle;
            break;
        case State::Rows:
            maskRows(line, at, out);
            if (state_ == State::Rows)
                return;
            break;
        }
        mayStart = state_ == State::Idle;
    }
}

bool SqlDumpMasker::startStatement(std::string_view line, std::size_t& at, std::string& out) {
    const std::size_t from = at;
    while (at < line.size() && isBlank(line[at]))
        ++at;
    out.append(line.substr(from, at - from));
    // Any CREATE is collected; finishCreateTable keeps only one that names a table followed by
    // '('.
    if (startsWithWord(line, at, "create"))
        state_ = State::CreateTable;
    else if (startsWithWord(line, at, "insert") || startsWithWord(line, at, "replace"))
        state_ = State::InsertHeader;
    else
        return false;
    statement_.clear();
    statementQuote_ = {};
    return true;
}

bool SqlDumpMasker::collect(std::string_view line, std::size_t& at, std::string& out) {
    const bool header = state_ == State::InsertHeader;
    for (; at < line.size(); ++at) {
        const char c = line[at];
        if (statementQuote_.quote != 0) {
            // Quoted text is copied, but it never ends the statement or the header.
            statementQuote_.step(c);
        } else if (header && !isWordChar(c) &&
                   (endsWithWord(statement_, "values") || endsWithWord(statement_, "value"))) {
            return true; // the rows start here
        } else if (c == ';') {
            statement_ += c;
            out += c;
            ++at;
            return true;
        } else if (isQuote(c)) {
            statementQuote_.quote = c;
        }
        statement_ += c;
        out += c;
    }
    // When VALUES is the last word on the line, the rows start on the next line.
    if (header && statementQuote_.quote == 0 &&
        (endsWithWord(statement_, "values") || endsWithWord(statement_, "value")))
        return true;
    statement_ += '\n';
    // A statement growing past kLongestStatement is dropped; its text has already gone out as it
    // was.
    if (statement_.size() > kLongestStatement)
        state_ = State::Idle;
    return false;
}

void SqlDumpMasker::finishCreateTable() {
    Tokens tokens(statement_);
    Token next = tokens.next();
    for (const char* word :
         {"create", "or", "replace", "temporary", "table", "if", "not", "exists"})
        if (next.isWord(word))
            next = tokens.next();
    if (!next.isName())
        return;
    const std::string table = readTableName(tokens, next);
    if (next.is('('))
        definedTables_[table] = layoutOf(readNameList(tokens, next));
}

bool SqlDumpMasker::finishInsertHeader() {
    if (!endsWithWord(statement_, "values") && !endsWithWord(statement_, "value"))
        return false; // an INSERT ... SELECT or ... SET: no rows
    Tokens tokens(statement_);
    Token next = tokens.next();
    for (const char* word :
         {"insert", "replace", "low_priority", "delayed", "high_priority", "ignore", "into"})
        if (next.isWord(word))
            next = tokens.next();
    if (!next.isName())
        return false;
    rowTable_ = readTableName(tokens, next);
    // The INSERT's own column list comes first, then a CREATE TABLE earlier in the dump, then the
    // schema; failing all three, a default layout with known false is used.
    if (next.is('(')) {
        rowLayout_ = layoutOf(readNameList(tokens, next));
    } else if (const auto defined = definedTables_.find(rowTable_);
               defined != definedTables_.end()) {
        rowLayout_ = defined->second;
    } else if (const auto described =
                   schema_ != nullptr ? schema_->find(rowTable_) : TableColumns::const_iterator();
               schema_ != nullptr && described != schema_->end()) {
        rowLayout_ = layoutOf(described->second);
    } else {
        rowLayout_ = Layout();
    }
    row_ = RowPosition();
    return true;
}

void SqlDumpMasker::maskRows(std::string_view line, std::size_t& at, std::string& out) {
    // Where the next quote, backslash, parenthesis and semicolon stand, each searched for again
    // only once passed: the runs between them are copied whole, and the line is read once.
    const auto next = [&line, &at](char wanted) {
        // Each finder remembers its last hit and searches again only once at has passed it; npos
        // is kept, since no later search could succeed, and it is returned as the line's size.
        return [line, &at, wanted, found = std::size_t(0), known = false]() mutable {
            if (!known || (found != std::string_view::npos && found < at)) {
                found = line.find(wanted, at);
                known = true;
            }
            return std::min(found, line.size());
        };
    };
    auto nextSingleQuote = next('\'');
    auto nextDoubleQuote = next('"');
    auto nextBackquote = next('`');
    auto nextBackslash = next('\\');
    auto nextOpening = next('(');
    auto nextSemicolon = next(';');
    Field& field = row_.field;
    OpenQuote& quote = row_.quote;
    for (; at < line.size(); ++at) {
        const char c = line[at];
        if (quote.quote != 0) {
            // A run of quoted text that is passed on as it is.
            if (!field.held && (!field.read || field.cut) && !quote.escaped) {
                const std::size_t end =
                    quote.quote == '`'
                        ? nextBackquote()
                        : std::min(quote.quote == '"' ? nextDoubleQuote() : nextSingleQuote(),
                                   nextBackslash());
                out.append(line.substr(at, end - at));
                at = end;
                if (at == line.size())
                    return;
            }
            take(line[at], out);
            quote.step(line[at]);
        } else if (row_.depth == 0) {
            // Between rows only a row's start or the statement's end counts.
            const std::size_t stop = std::min(nextOpening(), nextSemicolon());
            // Between rows, the text through the next '(' or ';' is copied whole; '(' starts a
            // row, while ';' ends the statement and the rest of the line is read from the idle
            // state.
            out.append(line.substr(at, stop - at + (stop < line.size() ? 1 : 0)));
            at = stop;
            if (at == line.size())
                return;
            if (line[at] == ';') {
                ++at;
                state_ = State::Idle;
                return;
            }
            row_.depth = 1;
            row_.column = 0;
            row_.secretName = false;
            field = Field();
        } else if (row_.depth == 1 && (c == ',' || c == ')')) {
            endField(out);
            out += c;
            if (c == ',')
                ++row_.column;
            else
                row_.depth = 0;
        } else {
            // A field starts at its first non-blank character, so leading blanks are copied before
            // any masking decision.
            if (row_.depth == 1 && !field.started && !isBlank(c))
                startField();
            if (c == '(')
                ++row_.depth;
            else if (c == ')')
                --row_.depth;
            else if (isQuote(c))
                quote.quote = c;
            take(c, out);
        }
    }
}

void SqlDumpMasker::startField() {
    Field& field = row_.field;
    field.started = true;
    field.serial = ++fieldCount_;
    const Layout& layout = rowLayout_;
    // With a layout, a field is masked when its column is secret, or when it is the setting value
    // column and this row's name column named a secret; it is read when it is the name column.
    // Without a layout, every field is read, and the field after one that names a secret setting
    // is masked.
    if (layout.known) {
        field.held = (row_.column < layout.secret.size() && layout.secret[row_.column]) ||
                     (row_.column == layout.setting.value && row_.secretName);
        field.read = !field.held && row_.column == layout.setting.name;
    } else {
        field.held = row_.secretName;
        field.read = !field.held;
    }
}

void SqlDumpMasker::take(char c, std::string& out) {
    const Field& field = row_.field;
    // A held field is kept but never copied out; a field being read is both kept and copied.
    if (field.held || (field.read && !field.cut))
        keep(c);
    if (!field.held)
        out += c;
}

void SqlDumpMasker::keep(char c) {
    Field& field = row_.field;
    // Blanks wait in blanks, so a value's trailing blanks stay out of its text and are written
    // after the mask.
    if (isBlank(c)) {
        field.blanks += c;
        return;
    }
    // Past kKeptBytes the value is cut: nothing more is kept, and it can no longer be read as a
    // name or as NULL.
    if (!field.cut && field.text.size() + field.blanks.size() < kKeptBytes) {
        field.text += field.blanks;
        field.text += c;
    } else {
        field.cut = true;
    }
    field.blanks.clear();
}

void SqlDumpMasker::endField(std::string& out) {
    Field& field = row_.field;
    // The value without the blanks after it; nothing of it is known when cut.
    const std::string_view value = field.cut ? std::string_view() : std::string_view(field.text);
    const auto secretName = [&](bool known) {
        const auto text = field.cut ? std::nullopt : sqlTextValue(value);
        return text && (known ? isSecretColumn(*text) : isSecretSettingName(*text));
    };
    if (field.held) {
        // NULL stays as it is, and with no layout a plain number does too; a cut value is always
        // masked.
        const bool kept =
            !field.cut && (isSqlNull(value) || (!rowLayout_.known && isSqlNumber(value)));
        if (kept) {
            out += value;
        } else {
            out += kMaskedValue;
            ++maskedByTable_[rowTable_];
            // With no layout, a masked value that itself names a secret setting also masks the
            // field after it.
            if (!rowLayout_.known)
                row_.secretName = secretName(false);
        }
        out += field.blanks;
    } else if (field.read) {
        row_.secretName = secretName(rowLayout_.known);
    }
    field = Field();
}

// A doubled quote closes the text and then reopens it at once on the next character, which reads
// the same as one continuous quoted text.
void SqlDumpMasker::OpenQuote::step(char c) {
    if (escaped)
        escaped = false;
    else if (c == '\\' && quote != '`')
        escaped = true;
    else if (c == quote)
        quote = 0;
}

} // namespace informer
