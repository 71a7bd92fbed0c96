// The rows of tables in a collected file, whichever form holds them: the INSERT statements of
// an SQL dump (sql_dump_masking.h), the rows printed by the panel's query utility
// (query_output_masking.h), or a statement in a line of a program's log (logged_statement.h),
// masked as a dump's statement. Each line of a file passes both maskers.
#pragma once

#include "informer/query_output_masking.h"
#include "informer/schema_columns.h"
#include "runtime/secrets/logged_statement.h"
#include "runtime/secrets/sql_dump_masking.h"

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
        return !dump_.idle() || !query_.idle() ||
               (!line.empty() && line[0] == static_cast<Char>(QueryOutputMasker::kRowStart)) ||
               secrets::SqlDumpMasker::mayStartStatement(line) ||
               secrets::loggedStatementStart(line) != std::basic_string_view<Char>::npos;
    }

    // Takes the next line (without its line end); the lines come out of nextLine with the secret
    // values of their rows masked, in order, a line that ends inside a masked value joined with
    // the lines up to its end (sql_dump_masking.h).
    void addLine(std::string_view line);
    // Ends the input: the lines still waiting come out.
    void finish() { dump_.finish(); }
    bool nextLine(std::string& line) {
        if (logged_) {
            line = std::move(*logged_);
            logged_.reset();
        } else if (!dump_.nextLine(line)) {
            return false;
        }
        std::string masked(query_.maskLine(line));
        line = std::move(masked);
        return true;
    }

    // What was masked, for the transcript: "2 values in the rows of accounts, cl_param; 3
    // logged statements"; empty when nothing was.
    std::wstring summary() const;

private:
    secrets::SqlDumpMasker dump_;
    std::optional<std::string> logged_; // a log line whose statement was masked, ready
    std::size_t maskedLogLines_ = 0;
    QueryOutputMasker query_;
};

} // namespace informer
