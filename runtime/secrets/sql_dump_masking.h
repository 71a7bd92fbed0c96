// Masking the secrets in the statements of an SQL dump that write rows. An INSERT row names no
// columns, but the CREATE TABLE statement before it, the INSERT's own column list or, for the
// panel database, its schema files do. Masked, whatever its form ('...', _binary '...', X'...',
// 0x..., an expression holding a literal), a value becomes '******' (or the mask given):
// - a value of a column whose name marks a secret (secret_names.h), unless it is NULL;
// - in a table that keeps settings as name/value rows ("name"/"value", "param"/"val", ...), the
//   value of a row whose name marks a secret ("zuq-api-password", "smtp_pass"), unless NULL;
// - in a table whose columns are unknown, the first field after a text field that is the name
//   of a secret setting, unless it is NULL or a number; when that field itself reads as a
//   secret's name, the next one too (the row may hold a category before the name);
// - in an UPDATE, an INSERT's SET form and an INSERT's ON DUPLICATE KEY UPDATE, the values
//   sql_assignments.h finds secret.
// A statement starts at a line's start or after the semicolon that ends another one on the line,
// blanks, byte-order marks (files joined) and /* */ comments before it skipped.
// The dump is read line by line, as the file masking reads it; a statement or a row may go on
// over several lines. Everything not masked is kept byte for byte, the blanks around a value
// included. A line that ends inside a masked value, or inside an UPDATE, INSERT ... SET or ON
// DUPLICATE KEY UPDATE (whose WHERE or rows decide), waits for its end; a line end inside a
// masked value is lost with it, the others are kept. A value or statement that has not ended
// after kLongestHeldValue bytes (a quote never closed) is taken to end with its first line, and
// the lines after it are read again as they are.
#pragma once

#include "runtime/secrets/secret_names.h"
#include "runtime/secrets/sql_assignments.h"
#include "runtime/secrets/sql_tokens.h"

#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace secrets {

// Lower-case table name -> its column names in order.
using TableColumns = std::map<std::string, std::vector<std::string>>;

class SqlDumpMasker {
public:
    // The text that replaces a secret value in a collected dump.
    static constexpr std::string_view kDumpMask = "'******'";

    // schema: the panel database's columns, for INSERTs with neither a CREATE TABLE before them
    // nor a column list; null for other dumps. maskedValue replaces each secret value whole.
    explicit SqlDumpMasker(const TableColumns* schema = nullptr,
                           std::string_view maskedValue = kDumpMask)
        : schema_(schema), maskedValue_(maskedValue) {}

    // Takes the next line (without its line end).
    void addLine(std::string_view line);
    // Ends the input: a value still open is taken to end with its first line; an UPDATE,
    // INSERT ... SET or ON DUPLICATE KEY UPDATE held ends with the input, as does a statement
    // being read. The lines after it start anew, as a new input's (the tables it defined kept).
    void finish();
    // Moves the next line ready to be written, in order, into line; false when there is none.
    bool nextLine(std::string& line);

    // Whether the masker waits for a statement to start: a line then concerns it only when
    // mayStartStatement.
    bool idle() const { return state_ == State::Idle && ready_.empty(); }
    static constexpr std::string_view kStatementStarts = "cCiIrRuU";
    // Whether a statement may start on the line: at its start or after a semicolon, past blanks,
    // byte-order marks and /* */ comments, a character of kStatementStarts. Any code unit type
    // (UTF-8 or UTF-16).
    template <typename Char> static bool mayStartStatement(std::basic_string_view<Char> line) {
        for (std::size_t at = 0; at < line.size(); ++at) {
            at = skipToStatement(line, at);
            if (at < line.size() && static_cast<std::make_unsigned_t<Char>>(line[at]) < 0x80 &&
                kStatementStarts.find(static_cast<char>(line[at])) != std::string_view::npos)
                return true;
            at = line.find(Char(';'), at);
            if (at == std::basic_string_view<Char>::npos)
                return false;
        }
        return false;
    }
    // The position of the first character from at that is not a blank, a byte-order mark or in
    // a /* */ comment.
    template <typename Char>
    static std::size_t skipToStatement(std::basic_string_view<Char> line, std::size_t at) {
        static constexpr Char kClose[] = {'*', '/'};
        for (;;) {
            if (at < line.size() && (line[at] == Char(' ') || line[at] == Char('\t'))) {
                ++at;
            } else if (const std::size_t mark = byteOrderMarkAt(line, at); mark > 0) {
                at += mark;
            } else if (at + 1 < line.size() && line[at] == Char('/') && line[at + 1] == Char('*')) {
                const std::size_t close =
                    line.find(std::basic_string_view<Char>(kClose, 2), at + 2);
                at = close == std::basic_string_view<Char>::npos ? line.size() : close + 2;
            } else {
                return at;
            }
        }
    }

    // How many values were masked, by lower-case table name.
    const std::map<std::string, std::size_t>& maskedByTable() const { return maskedByTable_; }

    static constexpr std::size_t kLongestHeldValue = 1 << 20;

private:
    enum class State { Idle, CreateTable, InsertHeader, Rows, Assignments };

    // The length of a byte-order mark at position at of line (0: none).
    template <typename Char>
    static std::size_t byteOrderMarkAt(std::basic_string_view<Char> line, std::size_t at) {
        if constexpr (sizeof(Char) == 1)
            return at + 2 < line.size() && line[at] == '\xEF' && line[at + 1] == '\xBB' &&
                           line[at + 2] == '\xBF'
                       ? 3
                       : 0;
        else
            return at < line.size() && line[at] == Char(0xFEFF) ? 1 : 0;
    }

    // What is known of a table's columns.
    struct Layout {
        bool known = false;       // false: the fallback for unknown columns applies
        std::vector<bool> secret; // columns whose name marks a secret
        SettingColumns setting;
    };
    static Layout layoutOf(std::string_view table, const std::vector<std::string>& columns);

    // The field being read: masked (its text held back), or read to learn whether it names a
    // secret, or passed on.
    struct Field {
        bool started = false; // its first non-blank character was seen
        bool held = false;
        bool read = false;
        std::string text;   // from its first to its last non-blank character, up to kKeptBytes
        bool cut = false;   // longer than that: text holds only the start
        std::string blanks; // the blanks after its last non-blank character
        std::size_t serial = 0;
    };
    static constexpr std::size_t kKeptBytes = 512;

    // Where the rows stand: parenthesis depth, column, quote, field.
    struct RowPosition {
        int depth = 0;
        std::size_t column = 0;
        OpenQuote quote;
        Field field;
        bool secretName = false; // the row's name field named a secret (unknown columns: the
                                 // next field is masked)
    };

    void processLine(std::string_view line);
    void maskLineInto(std::string_view line, std::string& out);
    // Looks for a statement from position at of line, passing on the statements it does not
    // read; true when one began.
    bool startStatement(std::string_view line, std::size_t& at, std::string& out);
    // Collects a statement's text up to its end (or to the end of line); true at its end, or at
    // an INSERT header's VALUES or SET.
    bool collect(std::string_view line, std::size_t& at, std::string& out);
    bool insertHeaderEnds() const;
    void finishCreateTable();
    // The table an INSERT header names, lower case; empty when it names none.
    std::string insertTable() const;
    // true when the collected header ends with VALUES: the rows follow.
    bool finishInsertHeader();
    void maskRows(std::string_view line, std::size_t& at, std::string& out);
    // Where an ON DUPLICATE KEY UPDATE (or the row alias before it) starts in line between at
    // and stop, between rows: at the first word; npos when none does.
    std::size_t findRowsTail(std::string_view line, std::size_t at, std::size_t stop,
                             AssignmentsStart& start) const;
    void startAssignments(AssignmentsStart start, bool namedSecret, std::string table);
    // Holds the statement's text up to its end (or to the end of line); true at its end, or
    // when the text held turned out to be no assignment statement (then passed on as it is).
    bool holdAssignments(std::string_view line, std::size_t& at, std::string& out);
    // Writes text with the values masked.
    void writeMasked(std::string_view text, const SecretAssignments& secret, std::string& out);
    // The statement held ended with the input.
    void endHeldStatement();
    bool holding() const {
        return state_ == State::Assignments || (state_ == State::Rows && row_.field.held);
    }
    std::size_t heldSerial() const {
        return state_ == State::Assignments ? assignmentsSerial_ : row_.field.serial;
    }
    // Hands on output text as the lines it holds.
    void pushReady(std::string_view text);
    void startField();
    // Passes on or holds one character of a field.
    void take(char c, std::string& out);
    void keep(char c);
    void endField(std::string& out);
    // A held value that did not end: it ends with the line where it started.
    void giveUp();

    const TableColumns* schema_;
    std::string_view maskedValue_;
    State state_ = State::Idle;
    std::string statement_;       // the CREATE TABLE, INSERT header or statement held so far
    StatementScan statementScan_; // at the end of statement_
    std::map<std::string, Layout> definedTables_; // lower-case name, from CREATE TABLE
    Layout rowLayout_;                            // of the INSERT being read
    std::string rowTable_;
    RowPosition row_;
    std::size_t fieldCount_ = 0;
    bool insertNamedSecret_ = false; // a row of the INSERT named a secret setting
    std::map<std::string, std::size_t> maskedByTable_;

    // The assignment statement held.
    bool assignmentsFound_ = false; // its assignment list was reached
    bool assignmentsNamedSecret_ = false;
    std::string assignmentsTable_;
    std::size_t assignmentsSerial_ = 0;

    // A line that ended inside a held value: its output so far (with whatever followed once
    // the value ended), where the rows stood at its end, and the lines read since.
    bool waiting_ = false;
    std::string waitingOutput_;
    RowPosition waitingPosition_;
    std::size_t waitingSerial_ = 0;
    std::vector<std::string> waitingLines_;
    std::size_t waitingBytes_ = 0;
    std::deque<std::string> toRead_; // lines to read (again)
    std::deque<std::string> ready_;
};

} // namespace secrets
