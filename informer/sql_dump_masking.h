// Masking the secrets in the rows of an SQL dump. An INSERT row names no columns, but the
// CREATE TABLE statement before it, the INSERT's own column list or, for the panel database,
// its schema files do. Masked, every value but NULL replaced by '******':
// - the values of a column whose name marks a secret (secret_names.h);
// - in a table that keeps settings as name/value rows ("name"/"value", "param"/"val", ...), the
//   value of a row whose name marks a secret ("zuq-api-password", "smtp_pass");
// - in a table whose columns are unknown, the first text field after a text field that is the
//   name of a secret setting.
// The dump is read line by line, as the file masking reads it; a statement or a row may go on
// over several lines. Everything not masked is copied byte for byte.
#pragma once

#include "informer/schema_columns.h"
#include "informer/secret_names.h"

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

    // The line (without its line end) with the secret values masked: line itself when nothing
    // changed, else a text valid until the next call.
    std::string_view maskLine(std::string_view line);

    // Whether the masker waits for a statement to start: a line then concerns it only when its
    // first non-blank character is one of kStatementStarts.
    bool idle() const { return state_ == State::Idle; }
    static constexpr std::string_view kStatementStarts = "cCiIrR";

    // How many values were masked, by lower-case table name.
    const std::map<std::string, std::size_t>& maskedByTable() const { return maskedByTable_; }

private:
    enum class State { Idle, CreateTable, InsertHeader, Rows };

    // What is known of a table's columns.
    struct Layout {
        bool known = false;       // false: the fallback for unknown columns applies
        std::vector<bool> secret; // columns whose name marks a secret
        SettingColumns setting;
    };
    static Layout layoutOf(const std::vector<std::string>& columns);

    void maskLineInto(std::string_view line, std::string& out);
    // Looks for a statement at position at of line (blanks skipped); true when one began.
    bool startStatement(std::string_view line, std::size_t& at, std::string& out);
    // Collects a statement's text up to its end (or to the end of line); true at its end.
    bool collect(std::string_view line, std::size_t& at, std::string& out);
    void finishCreateTable();
    // true when the collected header ends with VALUES: the rows follow.
    bool finishInsertHeader();
    void maskRows(std::string_view line, std::size_t& at, std::string& out);
    // The first character of a field that is not blank: whether it is masked or read as a name.
    void startField(char first);
    // Passes on or holds one character of a field.
    void take(char c, std::string& out);
    void endField(std::string& out);

    const TableColumns* schema_;
    State state_ = State::Idle;
    std::string statement_; // the CREATE TABLE or INSERT header collected so far
    // A quoted text open at the end of what was read: its quote (0: none), and whether its last
    // character was an escaping backslash.
    struct OpenQuote {
        char quote = 0;
        bool escaped = false;
        // Steps over c, a character inside the quoted text.
        void step(char c);
    };

    OpenQuote statementQuote_;                    // at the end of statement_
    std::map<std::string, Layout> definedTables_; // lower-case name, from CREATE TABLE
    Layout rowLayout_;                            // of the INSERT being read
    std::string rowTable_;
    // Position in the rows: parenthesis depth, column, quote, and the field being read.
    int depth_ = 0;
    std::size_t column_ = 0;
    OpenQuote rowQuote_;
    bool fieldStarted_ = false; // its first non-blank character was seen
    bool holding_ = false;      // inside a masked value: its text is not written
    std::string heldStart_;     // its first bytes, to tell NULL from a value
    bool reading_ = false;      // inside a field read as a name
    bool readQuoted_ = false;   // that field is a quoted text
    std::string readText_;      // its text, unescaped (its start when long)
    bool secretName_ = false;   // the row's name field named a secret (unknown columns: the
                                // next text field is masked)
    std::map<std::string, std::size_t> maskedByTable_;
    std::string output_;
};

} // namespace informer
