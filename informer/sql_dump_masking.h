// Masking the secrets in the rows of an SQL dump. An INSERT row names no columns, but the
// CREATE TABLE statement before it (or the INSERT's own column list) does: a column whose name
// marks a secret (password, passwd, pwd, pass, secret, token, hash, salt, key) has every value
// but NULL replaced by '******' in the rows that follow. The dump is read line by line, as the
// file masking reads it; a statement or a row may go on over several lines.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace informer {

// Whether a column of that name holds a secret.
bool isSecretColumn(std::string_view name);

class SqlDumpMasker {
public:
    // The line (without its line end) with the secret values masked: line itself when nothing
    // changed, else a text valid until the next call.
    std::string_view maskLine(std::string_view line);

private:
    enum class State { Idle, CreateTable, InsertHeader, Rows };

    void maskLineInto(std::string_view line, std::string& out);
    // Looks for a statement at position at of line (blanks skipped); true when one began.
    bool startStatement(std::string_view line, std::size_t& at, std::string& out);
    // Collects a statement's text up to its end (or to the end of line); true at its end.
    bool collect(std::string_view line, std::size_t& at, std::string& out);
    void finishCreateTable();
    // true when the collected header ends with VALUES: the rows follow.
    bool finishInsertHeader();
    void maskRows(std::string_view line, std::size_t& at, std::string& out);
    void endValue(std::string& out);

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

    OpenQuote statementQuote_;                               // at the end of statement_
    std::map<std::string, std::vector<bool>> secretColumns_; // lower-case table name
    std::vector<bool> rowSecrets_;                           // of the INSERT being read
    // Position in the rows: parenthesis depth, column, quote, escape, and the value being held.
    int depth_ = 0;
    std::size_t column_ = 0;
    OpenQuote rowQuote_;
    bool holding_ = false;  // inside a secret value: its text is not written
    std::string heldStart_; // its first bytes, to tell NULL from a value
    std::string output_;
};

} // namespace informer
