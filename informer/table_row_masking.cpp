#include "informer/table_row_masking.h"

#include "platform/text.h"

namespace informer {

std::wstring TableRowMasker::summary() const {
    std::size_t count = query_.masked();
    std::wstring tables;
    for (const auto& [table, masked] : dump_.maskedByTable()) {
        count += masked;
        tables += (tables.empty() ? L" of " : L", ") + platform::utf8ToWide(table);
    }
    if (count == 0)
        return {};
    return std::to_wstring(count) + (count == 1 ? L" value" : L" values") + L" in the rows" +
           tables;
}

} // namespace informer
