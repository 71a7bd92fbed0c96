/*
 * Derives a lock name for each database and holds a MySQL advisory lock on a connection that
 * belongs to the lock object. The constructor connects and calls ask, which requests the lock with
 * a zero timeout and, when refused, reads the holder's id. keep later checks ownership on the same
 * connection; after a lost connection it reconnects with the saved parameters and calls ask again.
 */
#include "database/advisory_lock.h"

#include "runtime/format.h"
#include "runtime/text.h"

#include <cstdint>
#include <cwctype>

namespace {

constexpr std::size_t kLongestName = 64;
constexpr const wchar_t* kPrefix = L"schemalift ";

// FNV-1a over the name's UTF-8 bytes, as 16 hexadecimal digits.
std::wstring nameHash(const std::wstring& name) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char byte : cstr(name, CP_UTF8)) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 1099511628211ull;
    }
    return format(L"%016llx", static_cast<unsigned long long>(hash));
}

// The first column of the query's only row; empty for NULL.
std::wstring singleValue(VDatabase& connection, const std::wstring& statement) {
    VRecordSet result(connection.provider()->query(statement));
    if (!result.next())
        return L"";
    return result.getByIndex(0, L"", false);
}

} // namespace

std::wstring advisoryLockName(const std::wstring& database) {
    std::wstring name = kPrefix;
    for (const wchar_t c : database)
        name += static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    // Example: a 60-character database name makes a 71-character name, so 47 characters are kept,
    // then "~" and the 16 hash digits, exactly 64.
    if (name.size() <= kLongestName)
        return name;
    const std::wstring hash = nameHash(name);
    return name.substr(0, kLongestName - hash.size() - 1) + L"~" + hash;
}

DatabaseAdvisoryLock::DatabaseAdvisoryLock(const std::wstring& host, const std::wstring& database,
                                           const std::wstring& login, const std::wstring& password,
                                           int port, const std::wstring& socket)
    : host_(host), database_(database), login_(login), password_(password), socket_(socket),
      port_(port) {
    // For any other provider no connection is made, and held_ keeps its initial true.
    if (connection_.providerName() != L"MySQL")
        return;
    connection_.connect(host, database, login, password, port, socket);
    ask();
}

void DatabaseAdvisoryLock::ask() {
    // The connection waits idle for the whole run: the server must not close it as idle before.
    connection_.provider()->execute(L"SET SESSION wait_timeout = 31536000");
    const std::wstring name = connection_.escape(advisoryLockName(database_));
    const std::wstring answer =
        singleValue(connection_, format(L"SELECT GET_LOCK('%s', 0)", name.c_str()));
    // GET_LOCK answers 1 when the lock is granted and 0 when another session holds it; a NULL
    // (read as empty text) or a missing row ends here.
    if (answer != L"1" && answer != L"0")
        throw vexception(format(L"The database server gave no answer to the request for the "
                                L"lock of database %s: check the server's error log, then run "
                                L"this command again",
                                database_.c_str()),
                         VPLACE(L"", "DatabaseAdvisoryLock"));
    held_ = answer == L"1";
    holder_.clear();
    if (!held_)
        holder_ = singleValue(connection_, format(L"SELECT IS_USED_LOCK('%s')", name.c_str()));
}

DatabaseAdvisoryLock::Kept DatabaseAdvisoryLock::keep() {
    if (connection_.providerName() != L"MySQL")
        return Kept::still;
    const std::wstring name = connection_.escape(advisoryLockName(database_));
    try {
        // A result other than "1", including NULL read as empty text, skips the reconnect and asks
        // again on the same connection.
        if (singleValue(connection_, format(L"SELECT IS_USED_LOCK('%s') = CONNECTION_ID()",
                                            name.c_str())) == L"1")
            return Kept::still;
    } catch (const VDatabase::ConnectException&) {
        // A failed connect is rethrown unchanged, while any other failure is taken as a lost
        // connection.
        throw;
    } catch (const vexception&) {
        // The connection is gone, and the lock went with it.
        connection_.connect(host_, database_, login_, password_, port_, socket_);
    }
    ask();
    return held_ ? Kept::again : Kept::lost;
}
