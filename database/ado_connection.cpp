/*
 * Owns the data-access connection and recordset objects and turns their _com_error failures into
 * vexceptions. open makes a fresh connection and applies two time-outs read from the configuration
 * key. execute and the recordset open log the statement with its passwords masked before they run
 * it. failure builds the raised error from the driver's own error records, which errors and
 * errorText read back from the connection.
 */
#include "database/ado_connection.h"

#include "database/ado_text.h"
#include "runtime/catch_sites.h"
#include "runtime/log_manager.h"
#include "runtime/registry.h"
#include "runtime/se_translator.h"
#include "runtime/text.h"
#include "runtime/thread_cancelation.h"

#include <cxxabi.h>

namespace {

// Seconds from the configuration key, raised to the minimum; a failure to read or set it is
// logged at Info and the connection goes on with the driver's default.
void applyTimeout(const wchar_t* valueName, DWORD minimum, const wchar_t* placeText,
                  void (ado::Connection::*set)(long), ado::Connection& connection) {
    // The cancelation point lets a thread cancel interrupt the registry lookup.
    try {
        ThreadCancelation::CancelationPoint point(1);
        // seconds starts at the minimum, so the minimum is what gets set if the lookup leaves it
        // untouched. A configured 30 is raised to the minimum as well, for example 60 for the
        // connection time-out.
        DWORD seconds = minimum;
        registry::lookup(HKEY_LOCAL_MACHINE, registry::configKey, valueName, &seconds,
                         registry::view32);
        (connection.*set)(static_cast<long>(seconds < minimum ? minimum : seconds));
        point.close();
    } catch (abi::__forced_unwind&) {
        // The forced unwind of a thread cancel must be rethrown: if catch (...) swallowed it, the
        // process would abort.
        throw;
    } catch (...) {
        LogManager::instance().write(LogLevel::Info,
                                     caughtAsVException(VPLACE(placeText, "VADOConnection::open")));
    }
}

} // namespace

ado::Connection& VADOConnection::operator*() const {
    if (!connection_)
        throw _com_error(E_POINTER);
    return *connection_;
}

vexception VADOConnection::failure(const _com_error& error, const char* function, int line) {
    std::wstring text;
    // errorText can itself throw, for example E_POINTER when there is no connection. That is
    // ignored here so a failure can still be built.
    try {
        text = errorText();
    } catch (const _com_error&) {
    }
    if (text.empty())
        return vexception(error, L"", function, line);
    return vexception(text, vexception::place(L"", function, line));
}

void VADOConnection::open(const std::wstring& connectionString, const std::wstring& login,
                          const std::wstring& password, long options, long mode) {
    // The old connection is released before a new one is made, so a failed create leaves none
    // held.
    connection_.reset();
    connection_ = ado::createConnection();
    connection_->setMode(mode);
    SeTranslatorGuard translator;
    try {
        // The connection time-out is set before open so it applies to the open itself. The command
        // time-out is set only after a successful open.
        applyTimeout(L"ADOConnectionTimeout", 60, L"Set ADOConnectionTimeout parameter",
                     &ado::Connection::setConnectionTimeout, *connection_);
        connection_->open(connectionString, login, password, options);
        applyTimeout(L"ADOCommandTimeout", 120, L"Set ADOCommandTimeout parameter",
                     &ado::Connection::setCommandTimeout, *connection_);
    } catch (const _com_error& error) {
        throw failure(error, "VADOConnection::open", __LINE__);
    }
}

std::shared_ptr<ado::Recordset> VADOConnection::execute(const std::wstring& statement,
                                                        long* recordsAffected, long options) {
    logMessage(LogLevel::Info, L"ADO query: %s", maskAdoSqlPassword(statement).c_str());
    try {
        // (**this) throws E_POINTER when nothing is open, and that is turned into a vexception
        // below like any refused call.
        return (**this).execute(statement, recordsAffected, options);
    } catch (const _com_error& error) {
        throw failure(error, "VADOConnection::execute", __LINE__);
    }
}

std::vector<std::pair<std::wstring, std::wstring>> VADOConnection::errors() {
    std::vector<std::pair<std::wstring, std::wstring>> pairs;
    // The native code is shown as a signed 32-bit number, so a code stored as 4294967295 reads
    // "-1".
    for (const auto& record : (**this).errors())
        pairs.emplace_back(toWString(static_cast<std::int32_t>(record.nativeError)),
                           record.description);
    return pairs;
}

std::wstring VADOConnection::errorText() {
    std::vector<std::wstring> descriptions;
    for (const auto& [code, description] : errors())
        descriptions.push_back(description);
    return joinStrings(descriptions, L" ", -1);
}

void VADORecordSet::open(const std::wstring& statement, VADOConnection& connection, long cursorType,
                         long lockType, long options) {
    logMessage(LogLevel::Info, L"ADO open recordset: %s", maskAdoSqlPassword(statement).c_str());
    // The previous result is dropped first, so a refused open leaves the recordset empty and later
    // operator* raises E_POINTER.
    recordset_.reset();
    try {
        recordset_ = connection->openRecordset(statement, cursorType, lockType, options);
    } catch (const _com_error& error) {
        throw connection.failure(error, "VADORecordSet::open", __LINE__);
    }
}

ado::Recordset& VADORecordSet::operator*() const {
    if (!recordset_)
        throw _com_error(E_POINTER);
    return *recordset_;
}
