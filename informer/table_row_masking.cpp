#include "informer/table_row_masking.h"

#include "platform/text.h"
#include "runtime/secrets/server_quoted_values.h"
#include "runtime/secrets/statement_masking.h"

namespace informer {

void TableRowMasker::addLine(std::string_view line) {
    // A log line holds its whole statement: it is masked on its own, outside the dump's
    // statements (whose end it may lack).
    const std::size_t statement =
        dump_.idle() ? secrets::loggedStatementStart(line) : std::string_view::npos;
    if (statement == std::string_view::npos) {
        dump_.addLine(line);
        return;
    }
    std::string masked =
        secrets::maskStatement(line.substr(statement), secrets::SqlDumpMasker::kDumpMask);
    if (masked != line.substr(statement)) {
        ++maskedLogLines_;
        // The server's text after a statement that held a secret may quote that secret.
        masked = secrets::withServerQuotedValuesMasked(masked);
    }
    logged_ = std::string(line.substr(0, statement)) + masked;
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
