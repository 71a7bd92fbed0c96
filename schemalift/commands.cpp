// The six commands of the upgrader, in the order they are matched and listed.
#include "schemalift/schemalift_app.h"

#include "database/kdx_database.h"
#include "database/table_xml.h"
#include "runtime/vexception.h"
#include "schemalift/errors_tracker.h"
#include "schemalift/step_table.h"
#include "schemalift/upgrade_history.h"

#include <memory>

namespace {

[[noreturn]] void refuse(const std::wstring& message) {
    throw vexception(message, VPLACE(L"", "schemalift::go"));
}

// A version option that is not a version would silently select every step or none.
std::wstring versionOption(const Params& options, const wchar_t* name) {
    const std::wstring value = options.get(name);
    if (!isVersionText(value))
        refuse(std::wstring(name) + L" '" + value + L"' is not a version");
    return value;
}

int upgrade(const Params& options) {
    const std::wstring fromVersion = versionOption(options, L"--from-version");
    const std::wstring toVersion = versionOption(options, L"--to-version");
    return runUpgradeSteps(fromVersion, toVersion);
}

int saveUpgradeHistory(const Params& options) {
    return saveUpgradeHistoryTracked(options.get(L"--version", false, L""),
                                     options.get(L"--mu-version", false, L""));
}

int importTables(const Params& options) {
    const std::wstring schemaFile = options.get(L"--schema-file", false, L"");
    const std::wstring dataFile = options.get(L"--data-file", false, L"");
    if (schemaFile.empty() && dataFile.empty())
        refuse(L"Option --schema-file or --data-file is not specified.");
    // Rows the database refuses are logged and skipped; they make the import fail.
    return runTracked([&] {
        std::wstring host, database, login, password, socket;
        int port = 0;
        readDbConnectionParams(host, database, login, password, port, socket);
        VDatabase target;
        if (!schemaFile.empty())
            target.provider()->ImportSchema(schemaFile, host, database, login, password, port,
                                            socket, true, L"", L"");
        if (!dataFile.empty())
            target.provider()->ImportData(dataFile, host, database, login, password, port, socket);
    });
}

int exportTables(const Params& options) {
    KDXDatabase source(true);
    exportDatabase(*source.provider(), options.get(L"--data-file"));
    return 0;
}

const SchemaLiftCommand kCommands[] = {
    {L"--upgrade", L"--from-version\0--to-version\0", L"--no-backup\0", true, upgrade},
    {L"--save-upgrade-history", nullptr, L"--version\0--mu-version\0", true, saveUpgradeHistory},
    {L"--import", nullptr, L"--schema-file\0--data-file\0", true, importTables},
    {L"--export", L"--data-file\0", nullptr, true, exportTables},
};

} // namespace

std::span<const SchemaLiftCommand> schemaLiftCommands() {
    return kCommands;
}
