/*
 * Keeps the running upgrade's id and makes new ids as UUID text, so that marks can be matched to
 * their run.
 */
#include "schemalift/machinery/upgrade_run.h"

#include "platform/uuid.h"

// Empty until a run sets it.
std::wstring currentUpgradeRun;

std::wstring newUpgradeId() {
    UUID uuid{};
    UuidCreate(&uuid);
    return platform::uuidToString(uuid);
}

const wchar_t* const kWhatToDoWithAnotherRunsDatabase =
    L"Run that upgrade again where it ran, or restore the database from a backup taken before "
    L"it, then run this command again; nothing was changed";
