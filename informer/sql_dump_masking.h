// Masking the secrets in the rows of an SQL dump. An INSERT row names no columns, but the
// CREATE TABLE statement before it, the INSERT's own column list or, for the panel database,
// its schema files do. Masked, whatever its form ('...', _binary '...', X'...', 0x..., an
// expression), a value becomes '******':
// - a value of a column whose name marks a secret (secret_names.h), unless it is NULL;
// - in a table that keeps settings as name/value rows ("name"/"value", "param"/"val", ...), the
//   value of a row whose name marks a secret ("zuq-api-password", "smtp_pass"), unless NULL;
// - in a table whose columns are unknown, the first field after a text field that is the name
//   of a secret setting, unless it is NULL or a number; when that field itself reads as a
//   secret's name, the next one too (the row may hold a category before the name).
// The dump is read line by line, as the file masking reads it; a statement or a row may go on
// over several lines. Everything not masked is kept byte for byte, the blanks around a value
// included. A line that ends inside a masked value waits for the value's end and comes out
// joined with the lines up to there; a value that has not ended after kLongestHeldValue bytes
// (a quote never closed) is taken to end with its first line, and the lines after it are read
// again as they are.
#pragma once

#include "informer/schema_columns.h"
#include "informer/secret_names.h"

#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace informer {

class SqlDumpMasker {
public:
    // schema: the panel database's columns, for INSERTs with neither a CREATE TABLE before them
    // nor a column list; null for other dumps.
    explicit SqlDumpMasker(const TableColumns* schema = nullptr) : schema_(schema) {}

    // Takes the next line (without its line end).
    void addLine(std::string_view line);
    // Ends the input: a value still open is taken to end with its first line.
    void finish();
    // Moves the next line ready to be written, in order, into line; false when there is none.
    bool nextLine(std::string& line);

    // Whether the masker waits for a statement to start: a line then concerns it only when its
    // first non-blank character is one of kStatementStarts.
    bool idle() const { return state_ == State::Idle && ready_.empty(); }
    static constexpr std::string_view kStatementStarts = "cCiIrR";
    // Whether a statement may start on the line: its first non-blank character is one of them.
    static bool mayStartStatement(std::string_view line);

    // How many values were masked, by lower-case table name.
    const std::map<std::string, std::size_t>& maskedByTable() const { return maskedByTable_; }

    static constexpr std::size_t kLongestHeldValue = 1 << 20;

private:
    enum class State { Idle, CreateTable, InsertHeader, Rows };

    // What is known of a table's columns.
    struct Layout {
        bool known = false;       // false: the fallback for unknown columns applies
        std::vector<bool> secret; // columns whose name marks a secret
        SettingColumns setting;
    };
    static Layout layoutOf(const std::vector<std::string>& columns);

    // A quoted text open at the end of what was read: its quote (0: none), and whether its last
    // character was an escaping backslash.
    struct OpenQuote {
        char quote = 0;
        bool escaped = false;
        // Steps over c, a character inside the quoted text.
        void step(char c);
    };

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
    // Looks for a statement at position at of line (blanks skipped); true when one began.
    bool startStatement(std::string_view line, std::size_t& at, std::string& out);
    // Collects a statement's text up to its end (or to the end of line); true at its end.
    bool collect(std::string_view line, std::size_t& at, std::string& out);
    void finishCreateTable();
    // true when the collected header ends with VALUES: the rows follow.
    bool finishInsertHeader();
    void maskRows(std::string_view line, std::size_t& at, std::string& out);
    void startField();
    // Passes on or holds one character of a field.
    void take(char c, std::string& out);
    void keep(char c);
    void endField(std::string& out);
    // A held value that did not end: it ends with the line where it started.
    void giveUp();

    const TableColumns* schema_;
    State state_ = State::Idle;
    std::string statement_;    // the CREATE TABLE or INSERT header collected so far
    OpenQuote statementQuote_; // at the end of statement_
    std::map<std::string, Layout> definedTables_; // lower-case name, from CREATE TABLE
    Layout rowLayout_;                            // of the INSERT being read
    std::string rowTable_;
    RowPosition row_;
    std::size_t fieldCount_ = 0;
    std::map<std::string, std::size_t> maskedByTable_;

    // A line that ended inside a held value: its output so far (with whatever followed once
    // the value ended), where the rows stood at its end, and the lines read since.
    bool waiting_ = false;
    std::string waitingOutput_;
    RowPosition waitingPosition_;
    std::vector<std::string> waitingLines_;
    std::size_t waitingBytes_ = 0;
    std::deque<std::string> toRead_; // lines to read (again)
    std::deque<std::string> ready_;
};

} // namespace informer
