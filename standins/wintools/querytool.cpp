// Stand-in of the panel's query utility: "querytool --direct-sql --sql=STATEMENT" runs the
// statement on the panel database and prints the result one row after the other, one
// "column: value" line per column.
#include "database/kdx_database.h"
#include "platform/text.h"
#include "runtime/catch_sites.h"
#include "standins/wintools/tool_support.h"

#include <algorithm>
#include <clocale>
#include <cxxabi.h>

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "C.UTF-8");
    std::wstring statement;
    bool direct = false;
    // Both options may come in any order. A later --sql= replaces an earlier one, and substr(6)
    // drops the "--sql=" prefix.
    for (int i = 1; i < argc; ++i) {
        const std::wstring argument = platform::utf8ToWide(argv[i]);
        if (argument == L"--direct-sql")
            direct = true;
        else if (argument.rfind(L"--sql=", 0) == 0)
            statement = argument.substr(6);
    }
    if (!direct || statement.empty())
        return wintools::fail(L"Usage: querytool --direct-sql --sql=<statement>", 1);
    try {
        KDXDatabase database;
        VRecordSet rows = database.query(statement);
        // Without a record set nothing is printed and the exit code is 0.
        if (rows.set() == nullptr)
            return 0;
        const int columns = rows->fieldCount();
        // Names are right-aligned to the longest: with columns "id" and "name" the width is 4 and
        // "id" is printed as "  id: ".
        std::size_t width = 0;
        for (int i = 0; i < columns; ++i)
            width = std::max(width, rows.fieldName(i).size());
        std::wstring text;
        for (int row = 1; rows.next(); ++row) {
            text += L"*************************** " + std::to_wstring(row) +
                    L". row ***************************\n";
            for (int i = 0; i < columns; ++i) {
                const std::wstring name = rows.fieldName(i);
                text += std::wstring(width - name.size(), L' ') + name + L": " +
                        rows.getByIndex(i, L"NULL", false) + L"\n";
            }
        }
        wintools::print(text);
        return 0;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // Any other exception is turned into the error text printed by fail, with exit code 1.
        return wintools::fail(caughtAsVException(VPLACE(L"", "querytool")).toString(), 1);
    }
}
