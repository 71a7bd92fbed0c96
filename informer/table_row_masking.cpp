#include "informer/table_row_masking.h"

#include "platform/text.h"
#include "runtime/secrets/statement_masking.h"

namespace informer {

void TableRowMasker::addLine(std::string_view line) {
    const std::size_t statement = secrets::loggedStatementStart(line);
    if (statement != std::string_view::npos || secrets::startsLogRecord(line)) {
        // A new record of the log: nothing a line before it left open (a dump's statement that
        // a stray line seemed to start, a statement logged without its end) goes on here.
        endLoggedStatement();
        if (!dump_.idle()) {
            dump_.finish();
            takeDumpLines();
        }
        if (statement != std::string_view::npos) {
            logged_ = LoggedStatement{std::string(line.substr(0, statement)),
                                      std::string(line.substr(statement))};
            return;
        }
    } else if (logged_) {
        if (logged_->statement.size() + line.size() < secrets::SqlDumpMasker::kLongestHeldValue) {
            logged_->statement += '\n';
            logged_->statement += line;
            return;
        }
        endLoggedStatement();
    }
    dump_.addLine(line);
    takeDumpLines();
}

void TableRowMasker::finish() {
    endLoggedStatement();
    dump_.finish();
    takeDumpLines();
}

void TableRowMasker::takeDumpLines() {
    for (std::string line; dump_.nextLine(line);)
        ready_.push_back(std::move(line));
}

void TableRowMasker::endLoggedStatement() {
    if (!logged_)
        return;
    // The server's text after a statement that held a secret may quote that secret, whatever
    // masks the statement itself (a line's expressions mask "password = '...'" too).
    auto [masked, heldSecret] =
        secrets::showLoggedStatement(logged_->statement, secrets::SqlDumpMasker::kDumpMask);
    if (heldSecret)
        ++maskedLogLines_;
    std::string line = std::move(logged_->lead);
    logged_.reset();
    for (std::size_t start = 0;;) {
        const std::size_t feed = masked.find('\n', start);
        line.append(masked, start, feed - start);
        ready_.push_back(std::move(line));
        line.clear();
        if (feed == std::string::npos)
            break;
        start = feed + 1;
    }
}

std::wstring TableRowMasker::summary() const {
    std::size_t count = query_.masked();
    std::wstring tables;
    for (const auto& [table, masked] : dump_.maskedByTable()) {
        count += masked;
        tables += (tables.empty() ? L" of " : L", ") + platform::utf8ToWide(table);
    }
    std::wstring text;
    if (count > 0)
        text = std::to_wstring(count) + (count == 1 ? L" value" : L" values") + L" in the rows" +
               tables;
    if (maskedLogLines_ > 0)
        text += (text.empty() ? L"" : L"; ") + std::to_wstring(maskedLogLines_) +
                (maskedLogLines_ == 1 ? L" logged statement" : L" logged statements");
    return text;
}

} // namespace informer
