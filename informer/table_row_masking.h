// The rows of tables in a collected file, whichever form holds them: the INSERT statements of
// an SQL dump (sql_dump_masking.h), the rows printed by the panel's query utility
// (query_output_masking.h), or a statement in a line of a program's log (logged_statement.h),
// masked as a dump's statement. Each line of a file passes both maskers.
#pragma once

#include "informer/query_output_masking.h"
#include "informer/schema_columns.h"
#include "runtime/secrets/logged_statement.h"
#include "runtime/secrets/sql_dump_masking.h"

#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace informer {

class TableRowMasker {
public:
    // schema: the panel database's columns when the file is its dump, else null.
    explicit TableRowMasker(const TableColumns* schema = nullptr) : dump_(schema) {}

    // Whether the line may hold a statement or a row: false for most lines of most files, which
    // then need not pass addLine (when no line waits in the masker). Any code unit type (UTF-8
    // or UTF-16).
    template <typename Char> bool concerns(std::basic_string_view<Char> line) const {
        return !dump_.idle() || !query_.idle() || logged_.has_value() ||
               (!line.empty() && line[0] == static_cast<Char>(QueryOutputMasker::kRowStart)) ||
               secrets::SqlDumpMasker::mayStartStatement(line) ||
               secrets::loggedStatementStart(line) != std::basic_string_view<Char>::npos;
    }

    // Takes the next line (without its line end); the lines come out of nextLine with the secret
    // values of their rows masked, in order, a line that ends inside a masked value joined with
    // the lines up to its end (sql_dump_masking.h). A line with a log lead (a statement's lead or a
    // log record's start, logged_statement.h) ends what the lines before it left open; a statement
    // logged on it is masked with the lines it goes on over, up to the next line with a log lead.
    void addLine(std::string_view line);
    // Ends the input: the lines still waiting come out.
    void finish();
    bool nextLine(std::string& line) {
        if (ready_.empty())
            return false;
        line = query_.maskLine(ready_.front());
        ready_.pop_front();
        return true;
    }

    // What was masked, for the transcript: "2 values in the rows of accounts, cl_param; 3
    // logged statements"; empty when nothing was.
    std::wstring summary() const;

private:
    // A statement logged on a line and the lines it went on over so far.
    struct LoggedStatement {
        std::string lead;      // the line's text before the statement
        std::string statement; // its lines joined by line feeds
    };
    void endLoggedStatement();
    void takeDumpLines();

    secrets::SqlDumpMasker dump_;
    std::optional<LoggedStatement> logged_;
    std::deque<std::string> ready_;
    std::size_t maskedLogLines_ = 0;
    QueryOutputMasker query_;
};

} // namespace informer
