/*
 * Masks secrets in an SQL dump that arrives one line at a time through addLine, handing masked
 * lines back through nextLine in order. Lines with no statement start go straight to ready_; other
 * lines run through a state machine in maskLineInto. Idle finds CREATE TABLE, INSERT/REPLACE or
 * UPDATE; CreateTable records a table's column layout; InsertHeader picks the layout for the rows;
 * Rows masks field by field; Assignments holds a whole statement and masks what
 * findSecretAssignments finds. While a held field or statement stays open, its output collects in
 * waitingOutput_ and its raw lines in waitingLines_, so giveUp can push them back on toRead_ to be
 * read again.
 */
#include "runtime/secrets/sql_dump_masking.h"

#include "runtime/secrets/sql_values.h"
#include "runtime/text_ops.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace secrets {
namespace {

std::string lowerText(std::string_view text) {
    return toLowerCase(std::string(text));
}

// A statement collected longer than this is not one of a dump's table definitions or INSERT
// headers: it is passed on unread.
constexpr std::size_t kLongestStatement = 1 << 20;
// Steps over CREATE [OR REPLACE] [TEMPORARY] at next.
void skipCreate(SqlTokens& tokens, SqlToken& next) {
    skipSqlWords(tokens, next, {"create", "or", "replace", "temporary"});
}

// Whether text starts a table's definition (other CREATE statements, of a procedure or a view,
// are passed on unread: the statements in a procedure's body are read).
bool startsTableDefinition(std::string_view text) {
    // Only the words after CREATE's modifiers are looked at: a CREATE VIEW or PROCEDURE gives
    // false and the statement is passed on unread.
    SqlTokens tokens(text);
    SqlToken next = tokens.next();
    skipCreate(tokens, next);
    return next.isWord("table");
}

// An UPDATE that has not reached its SET after this many bytes is none.
constexpr std::size_t kLongestAssignmentsStart = 4096;

// Whether text ends with the word (case ignored) preceded by a non-word character.
bool endsWithWord(std::string_view text, std::string_view word) {
    // When text is exactly the word there is no character before it to check; "tvalues" is
    // rejected since 't' is a word character, so only a whole trailing word matches.
    return text.size() >= word.size() && startsWithSqlWord(text, text.size() - word.size(), word) &&
           (text.size() == word.size() || !isSqlWordChar(text[text.size() - word.size() - 1]));
}

// The words that open a table definition's index and constraint clauses, not columns.
bool opensConstraint(const SqlToken& token) {
    // A body element starting with one of these words, case ignored, gets an empty name, so its
    // position still counts but layoutOf never takes it as a secret column.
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
std::vector<std::string> readNameList(SqlTokens& tokens, SqlToken& next) {
    std::vector<std::string> names;
    // depth counts nested parentheses, so the commas inside a type such as decimal(10,2) do not
    // start a new element; only commas at depth 1 do.
    int depth = 1;
    bool elementStart = true;
    for (next = tokens.next(); !next.end; next = tokens.next()) {
        if (elementStart) {
            // The first token of each element gives its name; anything else gives an empty string,
            // keeping later names at their column positions.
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
    // Steps past the closing parenthesis, leaving next at the token after the list for the caller.
    next = tokens.next();
    return names;
}

// The table an INSERT header names, lower case (empty when it names none). next is the header's
// first token; on return it is the token after the table's name.
std::string readInsertTable(SqlTokens& tokens, SqlToken& next) {
    skipSqlWords(
        tokens, next,
        {"insert", "replace", "low_priority", "delayed", "high_priority", "ignore", "into"});
    // A qualified name is lowered whole, the same form finishCreateTable uses, so definedTables_
    // and the schema are looked up with matching keys.
    return next.isName() ? lowerText(readQualifiedName(tokens, next)) : std::string();
}

} // namespace

SqlDumpMasker::Layout SqlDumpMasker::layoutOf(std::string_view table,
                                              const std::vector<std::string>& columns) {
    Layout layout;
    // known is set even for an empty list, which turns off the fallback for unknown columns in
    // startField.
    layout.known = true;
    for (const auto& column : columns)
        layout.secret.push_back(!column.empty() && isSecretColumn(table, column));
    // The name and value column positions that startField compares row_.column with.
    layout.setting = findSettingColumns(columns);
    return layout;
}

void SqlDumpMasker::addLine(std::string_view line) {
    // The line goes through toRead_ because giveUp may push earlier lines back onto its front; the
    // loop reads those again before returning.
    toRead_.emplace_back(line);
    while (!toRead_.empty()) {
        std::string next = std::move(toRead_.front());
        toRead_.pop_front();
        processLine(next);
    }
}

void SqlDumpMasker::finish() {
    // Each pass ends what is held: an assignment statement ends with the input, anything else is
    // given up to its first line. The lines pushed back may open another held value, hence the
    // loop.
    while (waiting_) {
        if (state_ == State::Assignments)
            endHeldStatement();
        else
            giveUp();
        while (!toRead_.empty()) {
            std::string next = std::move(toRead_.front());
            toRead_.pop_front();
            processLine(next);
        }
    }
    // A CREATE TABLE or INSERT header still being collected is dropped; its text was already
    // copied to the output. definedTables_ and the counts stay.
    state_ = State::Idle;
    row_ = RowPosition();
    statement_.clear();
}

bool SqlDumpMasker::nextLine(std::string& line) {
    if (ready_.empty())
        return false;
    line = std::move(ready_.front());
    ready_.pop_front();
    return true;
}

void SqlDumpMasker::pushReady(std::string_view text) {
    // Splits held output that spans several input lines: "a\nb" becomes "a" and "b". A text ending
    // in '\n' adds a final empty line, and an empty text gives one empty line.
    for (auto feed = text.find('\n'); feed != std::string_view::npos; feed = text.find('\n')) {
        ready_.emplace_back(text.substr(0, feed));
        text.remove_prefix(feed + 1);
    }
    ready_.emplace_back(text);
}

void SqlDumpMasker::processLine(std::string_view line) {
    // The line end before this line belongs to a field read or held over it.
    if (state_ == State::Rows && (row_.field.held || (row_.field.read && !row_.field.cut)))
        keep('\n');
    if (waiting_) {
        // The raw line is kept in case giveUp must read it again; waitingBytes_ counts its line
        // end too.
        waitingLines_.emplace_back(line);
        waitingBytes_ += line.size() + 1;
        maskLineInto(line, waitingOutput_);
    } else if (state_ == State::Idle && !mayStartStatement(line)) {
        ready_.emplace_back(line); // no statement starts here: most lines of most files
        return;
    } else {
        // A fresh buffer for a line that may start a statement or continues one that is not held.
        waitingOutput_.clear();
        maskLineInto(line, waitingOutput_);
    }
    if (holding()) {
        // A different serial means another field or statement is now held than the one the wait
        // began with. The restart point moves to this line, while the output gathered so far
        // stays.
        if (!waiting_ || heldSerial() != waitingSerial_) {
            // From here a value or statement that never ends goes back to this line.
            waitingPosition_ = row_;
            waitingSerial_ = heldSerial();
            waitingLines_.clear();
            waitingBytes_ = 0;
        }
        waiting_ = true;
        // Past kLongestHeldValue (1 << 20) bytes, the held value is taken to end with its first
        // line.
        if (waitingBytes_ > kLongestHeldValue)
            giveUp();
        return;
    }
    waiting_ = false;
    // Nothing is held: the waiting output and this line's output are handed on as lines.
    waitingLines_.clear();
    pushReady(waitingOutput_);
    waitingOutput_.clear();
}

void SqlDumpMasker::giveUp() {
    if (state_ == State::Assignments) {
        // Its first line, masked as though it named a secret setting.
        const std::string_view first =
            std::string_view(statement_).substr(0, statement_.find('\n'));
        writeMasked(first, findSecretAssignments(first, true, assignmentsTable_), waitingOutput_);
    } else {
        // The rows are put back as they stood at the end of the field's first line, so endField
        // masks the field from that point.
        row_ = waitingPosition_;
        endField(waitingOutput_);
    }
    state_ = State::Idle;
    row_ = RowPosition();
    pushReady(waitingOutput_);
    waitingOutput_.clear();
    waiting_ = false;
    // Iterating in reverse with push_front leaves the lines on toRead_ in their original order, to
    // be read again from Idle.
    for (auto line = waitingLines_.rbegin(); line != waitingLines_.rend(); ++line)
        toRead_.push_front(std::move(*line));
    waitingLines_.clear();
}

void SqlDumpMasker::endHeldStatement() {
    // holdAssignments adds a '\n' after each line; the last one is dropped because no line follows
    // it.
    if (!statement_.empty() && statement_.back() == '\n')
        statement_.pop_back();
    // An UPDATE that never reached its assignment list is passed on unmasked.
    if (assignmentsFound_)
        writeMasked(statement_,
                    findSecretAssignments(statement_, assignmentsNamedSecret_, assignmentsTable_),
                    waitingOutput_);
    else
        waitingOutput_ += statement_;
    state_ = State::Idle;
    pushReady(waitingOutput_);
    waitingOutput_.clear();
    waiting_ = false;
    waitingLines_.clear();
}

void SqlDumpMasker::maskLineInto(std::string_view line, std::string& out) {
    // Each state reads from at and either returns at the line's end, keeping the state for the
    // next line, or changes state and loops to read the rest of the same line.
    std::size_t at = 0;
    for (;;) {
        switch (state_) {
        case State::Idle:
            if (!startStatement(line, at, out)) {
                out.append(line.substr(at));
                return;
            }
            break;
        case State::CreateTable:
            if (!collect(line, at, out))
                return;
            finishCreateTable();
            state_ = State::Idle;
            break;
        case State::InsertHeader:
            if (!collect(line, at, out))
                return;
            if (endsWithWord(statement_, "set")) {
                // INSERT ... SET col = value, ...: held from its SET.
                const std::string set = out.substr(out.size() - 3);
                // The three bytes of SET already copied to out are taken back, so the held
                // statement starts with "set", as findAssignmentsStart expects.
                out.resize(out.size() - 3);
                startAssignments(AssignmentsStart::Found, false, insertTable());
                statement_ = set;
            } else {
                // Only a header ending in VALUES or VALUE opens rows; anything else, such as
                // INSERT ... SELECT, goes back to Idle for the rest of the line.
                state_ = finishInsertHeader() ? State::Rows : State::Idle;
            }
            break;
        case State::Rows:
            maskRows(line, at, out);
            // maskRows leaves Rows only at the statement's ';' or at an ON DUPLICATE KEY UPDATE;
            // the rest of the line is then read in the new state.
            if (state_ == State::Rows)
                return;
            break;
        case State::Assignments:
            if (!holdAssignments(line, at, out))
                return;
            break;
        }
    }
}

bool SqlDumpMasker::startStatement(std::string_view line, std::size_t& at, std::string& out) {
    for (;;) {
        const std::size_t from = at;
        at = skipToStatement(line, at);
        out.append(line.substr(from, at - from));
        if (at == line.size())
            return false;
        if (startsWithSqlWord(line, at, "create")) {
            if (startsTableDefinition(line.substr(at)))
                state_ = State::CreateTable;
        } else if (startsWithSqlWord(line, at, "insert") ||
                   startsWithSqlWord(line, at, "replace")) {
            state_ = State::InsertHeader;
        } else if (startsWithSqlWord(line, at, "update")) {
            // An UPDATE whose SET may still follow on a later line is held as Incomplete from its
            // first word.
            const AssignmentsStart start = findAssignmentsStart(line.substr(at));
            if (start != AssignmentsStart::NotAssignments)
                startAssignments(start, false, "");
        }
        if (state_ != State::Idle) {
            // startAssignments already cleared statement_; the other states start collecting from
            // empty text and a fresh scan.
            if (state_ != State::Assignments) {
                statement_.clear();
                statementScan_ = {};
            }
            return true;
        }
        // Another statement: passed on up to its end.
        StatementScan scan;
        const std::size_t start = at;
        // The scan reports the statement's end, so a quoted ';' does not end it. The copy runs
        // through that character, or to the line's end, and the loop looks for another statement
        // on the same line.
        while (at < line.size() && !scan.step(line[at]))
            ++at;
        at = std::min(at + 1, line.size());
        out.append(line.substr(start, at - start));
    }
}

bool SqlDumpMasker::collect(std::string_view line, std::size_t& at, std::string& out) {
    const bool header = state_ == State::InsertHeader;
    for (; at < line.size(); ++at) {
        const char c = line[at];
        // For a header, the check runs before each non-word character outside quotes, so the blank
        // or '(' after VALUES or SET goes to the rows or the assignments, not the header.
        if (header && statementScan_.outside() && !isSqlWordChar(c) && insertHeaderEnds())
            return true; // the rows or the assignments start here
        statement_ += c;
        out += c;
        if (statementScan_.step(c)) {
            ++at;
            return true;
        }
    }
    // A header whose line ends right after VALUES or SET ends here, before a '\n' is added.
    if (header && statementScan_.outside() && insertHeaderEnds())
        return true;
    statement_ += '\n';
    statementScan_.endLine();
    // Past kLongestStatement (1 << 20) bytes the statement is dropped to Idle; what was collected
    // is already in out.
    if (statement_.size() > kLongestStatement)
        state_ = State::Idle;
    return false;
}

bool SqlDumpMasker::insertHeaderEnds() const {
    return endsWithWord(statement_, "values") || endsWithWord(statement_, "value") ||
           endsWithWord(statement_, "set");
}

void SqlDumpMasker::finishCreateTable() {
    SqlTokens tokens(statement_);
    SqlToken next = tokens.next();
    skipCreate(tokens, next);
    skipSqlWords(tokens, next, {"table", "if", "not", "exists"});
    if (!next.isName())
        return;
    const std::string table = lowerText(readQualifiedName(tokens, next));
    // Only a name followed by '(' records a layout; CREATE TABLE t LIKE u records none. A later
    // definition of the same name replaces the earlier one.
    if (next.is('('))
        definedTables_[table] = layoutOf(table, readNameList(tokens, next));
}

std::string SqlDumpMasker::insertTable() const {
    SqlTokens tokens(statement_);
    SqlToken next = tokens.next();
    return readInsertTable(tokens, next);
}

bool SqlDumpMasker::finishInsertHeader() {
    if (!endsWithWord(statement_, "values") && !endsWithWord(statement_, "value"))
        return false; // an INSERT ... SELECT: no rows
    SqlTokens tokens(statement_);
    SqlToken next = tokens.next();
    rowTable_ = readInsertTable(tokens, next);
    if (rowTable_.empty())
        return false;
    // The layout comes from the INSERT's own column list first, then an earlier CREATE TABLE, then
    // the schema; otherwise the columns are unknown.
    if (next.is('(')) {
        rowLayout_ = layoutOf(rowTable_, readNameList(tokens, next));
    } else if (const auto defined = definedTables_.find(rowTable_);
               defined != definedTables_.end()) {
        rowLayout_ = defined->second;
    } else if (const auto described =
                   schema_ != nullptr ? schema_->find(rowTable_) : TableColumns::const_iterator();
               schema_ != nullptr && described != schema_->end()) {
        rowLayout_ = layoutOf(rowTable_, described->second);
    } else {
        rowLayout_ = Layout();
    }
    row_ = RowPosition();
    // Resets for each INSERT, so only this statement's rows can mark its ON DUPLICATE KEY UPDATE
    // as naming a secret.
    insertNamedSecret_ = false;
    return true;
}

void SqlDumpMasker::startAssignments(AssignmentsStart start, bool namedSecret, std::string table) {
    state_ = State::Assignments;
    statement_.clear();
    statementScan_ = {};
    assignmentsFound_ = start == AssignmentsStart::Found;
    assignmentsNamedSecret_ = namedSecret;
    assignmentsTable_ = std::move(table);
    // Drawn from the same counter as row fields, so this serial never equals any field's, and
    // processLine sees a new held thing.
    assignmentsSerial_ = ++fieldCount_;
}

bool SqlDumpMasker::holdAssignments(std::string_view line, std::size_t& at, std::string& out) {
    if (!assignmentsFound_ && !statement_.empty()) {
        // A new line: the statement held so far goes on to assignments, or it was none.
        const AssignmentsStart start =
            statement_.size() > kLongestAssignmentsStart
                ? AssignmentsStart::NotAssignments
                : findAssignmentsStart(statement_ + std::string(line.substr(at)));
        if (start == AssignmentsStart::NotAssignments) {
            // The held text goes out as it stands, its added '\n' included, so the line end it
            // stood for comes before the rest of this line, which is read from Idle.
            out += statement_;
            state_ = State::Idle;
            return true;
        }
        assignmentsFound_ = start == AssignmentsStart::Found;
    }
    for (; at < line.size(); ++at) {
        statement_ += line[at];
        if (statementScan_.step(line[at])) {
            ++at;
            // The whole statement is masked at once; its output may span lines, which pushReady
            // splits again.
            writeMasked(
                statement_,
                findSecretAssignments(statement_, assignmentsNamedSecret_, assignmentsTable_), out);
            state_ = State::Idle;
            return true;
        }
    }
    statement_ += '\n';
    statementScan_.endLine();
    return false;
}

void SqlDumpMasker::writeMasked(std::string_view text, const SecretAssignments& secret,
                                std::string& out) {
    std::size_t from = 0;
    // The values are in order and apart, so each gap is copied once: "set password='x'" with the
    // value (13, 16) gives "set password=" followed by the mask.
    for (const auto& [begin, end] : secret.values) {
        out.append(text.substr(from, begin - from));
        out += maskedValue_;
        from = end;
    }
    out.append(text.substr(from));
    // Counts go to the INSERT's table when one is known, else to the table the statement names.
    if (!secret.values.empty())
        maskedByTable_[assignmentsTable_.empty() ? secret.table : assignmentsTable_] +=
            secret.values.size();
}

std::size_t SqlDumpMasker::findRowsTail(std::string_view line, std::size_t at, std::size_t stop,
                                        AssignmentsStart& start) const {
    // Only the first word after a row can open it.
    at = skipToStatement(line, at);
    // Only a word before the next '(' or ';' counts, so the contents of a row are never taken for
    // ON or AS.
    if (at >= stop || (!startsWithSqlWord(line, at, "on") && !startsWithSqlWord(line, at, "as")))
        return std::string_view::npos;
    start = findAssignmentsStart(line.substr(at));
    return start == AssignmentsStart::NotAssignments ? std::string_view::npos : at;
}

void SqlDumpMasker::maskRows(std::string_view line, std::size_t& at, std::string& out) {
    // Where the next quote, backslash, parenthesis and semicolon stand, each searched for again
    // only once passed: the runs between them are copied whole, and the line is read once.
    const auto next = [&line, &at](char wanted) {
        // Each finder caches its last hit and searches again only once at has moved past it; a
        // miss stays npos and maps to the line's end.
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
            // Between rows only a row's start, the statement's end or an ON DUPLICATE KEY
            // UPDATE counts.
            const std::size_t stop = std::min(nextOpening(), nextSemicolon());
            AssignmentsStart start{};
            if (const std::size_t tail = findRowsTail(line, at, stop, start);
                tail != std::string_view::npos) {
                out.append(line.substr(at, tail - at));
                at = tail;
                startAssignments(start, insertNamedSecret_, rowTable_);
                return;
            }
            // The character at stop is copied here too, so neither a row's '(' nor the ';' goes
            // through take.
            out.append(line.substr(at, stop - at + (stop < line.size() ? 1 : 0)));
            at = stop;
            if (at == line.size())
                return;
            if (line[at] == ';') {
                ++at;
                state_ = State::Idle;
                return;
            }
            // A new row starts at column 0, with no secret name yet and a fresh field.
            row_.depth = 1;
            row_.column = 0;
            row_.secretName = false;
            field = Field();
        } else if (row_.depth == 1 && (c == ',' || c == ')')) {
            // A comma or ')' at depth 1 ends a field; endField writes the held value, or learns
            // the name, before the separator goes out.
            endField(out);
            out += c;
            if (c == ',')
                ++row_.column;
            else
                row_.depth = 0;
        } else {
            if (row_.depth == 1 && !field.started && !isSqlBlank(c))
                startField();
            if (c == '(')
                ++row_.depth;
            else if (c == ')')
                --row_.depth;
            else if (isSqlQuote(c))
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
    if (layout.known) {
        // With known columns, a field is held when its column is secret, or when it is the value
        // column and the row's name field, ended before it, named a secret; only the name column
        // is read.
        field.held = (row_.column < layout.secret.size() && layout.secret[row_.column]) ||
                     (row_.column == layout.setting.value && row_.secretName);
        field.read = !field.held && row_.column == layout.setting.name;
    } else {
        // With unknown columns every field not held is read, and a field is held when the field
        // before it named a secret setting.
        field.held = row_.secretName;
        field.read = !field.held;
    }
}

void SqlDumpMasker::take(char c, std::string& out) {
    const Field& field = row_.field;
    // A held field's characters go only to the kept text, never to out; a read field's go to both
    // until it is cut.
    if (field.held || (field.read && !field.cut))
        keep(c);
    if (!field.held)
        out += c;
}

void SqlDumpMasker::keep(char c) {
    Field& field = row_.field;
    // Blanks are buffered apart, so text ends at the last non-blank and the blanks can follow the
    // mask.
    if (isSqlBlank(c)) {
        field.blanks += c;
        return;
    }
    // With 510 bytes of text and two buffered blanks, the total reaches kKeptBytes (512), so the
    // next non-blank sets cut.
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
        // A held value goes back out as it was only when isKeptInSecretPlace keeps it, and never
        // once cut. Its second argument tells it the columns are unknown.
        const bool kept = !field.cut && isKeptInSecretPlace(value, !rowLayout_.known);
        if (kept) {
            out += value;
        } else {
            out += maskedValue_;
            ++maskedByTable_[rowTable_];
            // With unknown columns, a masked field that itself reads as a secret setting's name
            // keeps the next field masked too.
            if (!rowLayout_.known)
                row_.secretName = secretName(false);
        }
        out += field.blanks;
    } else if (field.read) {
        // Known columns test the name field's text with isSecretColumn, unknown ones with
        // isSecretSettingName; a cut field names nothing. With unknown columns each read field
        // resets secretName.
        row_.secretName = secretName(rowLayout_.known);
    }
    // Once any row names a secret, it stays set for the rest of the INSERT, marking its ON
    // DUPLICATE KEY UPDATE.
    insertNamedSecret_ = insertNamedSecret_ || row_.secretName;
    field = Field();
}

} // namespace secrets
