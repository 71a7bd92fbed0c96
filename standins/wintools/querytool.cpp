// Stand-in of the panel's query utility: "querytool --direct-sql --sql=STATEMENT" runs the
// statement on the panel database and prints the result as tab-separated rows under a header
// line.
#include "database/kdx_database.h"
#include "platform/text.h"
#include "runtime/catch_sites.h"
#include "standins/wintools/tool_support.h"

#include <clocale>
#include <cxxabi.h>

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "C.UTF-8");
    std::wstring statement;
    bool direct = false;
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
        if (rows.set() == nullptr)
            return 0;
        const int columns = rows->fieldCount();
        std::wstring text;
        for (int i = 0; i < columns; ++i)
            text += (i == 0 ? L"" : L"\t") + rows.fieldName(i);
        text += L"\n";
        while (rows.next()) {
            for (int i = 0; i < columns; ++i)
                text += (i == 0 ? L"" : L"\t") + rows.getByIndex(i, L"NULL", false);
            text += L"\n";
        }
        wintools::print(text);
        return 0;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return wintools::fail(caughtAsVException(VPLACE(L"", "querytool")).toString(), 1);
    }
}
