/*
 * Reads and stores the backup signing keypair in the KDX database. Each database step runs through
 * guarded, which turns any exception into text in the file-wide lastDbError. Callers check that
 * string after each call instead of catching, and every guarded call clears it first, so it
 * reflects only the latest step. The query helpers return the first column of the first row and
 * open their own connection when none is given. StoreServerKeypair replaces the stored certificate
 * in one transaction and strips key material from every error it throws.
 */
#include "dumpseal/dumpseal/db_helper.h"

#include <boost/format.hpp>

#include <cstdlib>
#include <cxxabi.h>
#include <memory>

#include "database/kdx_database.h"
#include "dumpseal/commons/error_kinds.h"
#include "platform/com_error.h"
#include "runtime/se_translator.h"
#include "runtime/text.h"
#include "runtime/thread_cancelation.h"

namespace {

// Shared by every function here and read by getLastDbError; empty means the last guarded step
// succeeded.
std::string lastDbError;

const char* const kSelectCertId = "SELECT val FROM misc WHERE param='bu_cert_id'";
const char* const kCertificateNotFound = "Backup sign certificate is not found in database";
// A run this long that the private key also holds is treated as key bytes.
const size_t kKeyRunLength = 12;

// Runs `work` under the fault translator and an ordinary cancellation point; any failure
// becomes the text of lastDbError, rendered with a place naming `function`.
template <class Work> void guarded(const char* function, int line, Work&& work) {
    lastDbError.clear();
    std::wstring error;
    {
        SeTranslatorGuard translator;
        ThreadCancelation::CancelationPoint point(1);
        // The place names the caller's function and line, under the prefix "KDX Database error: ".
        const auto where = vexception::place(L"KDX Database error: ", function, line);
        try {
            work();
        } catch (vexception& e) {
            error = e.addPlace(where).toString();
        } catch (const std::exception& e) {
            error = vexception(wstr(e.what(), CP_ACP), where).toString();
        } catch (const _com_error& e) {
            error = vexception(e, L"", function, line).addPlace(where).toString();
        } catch (const cwrpexception& e) {
            error = vexception(e.message(), where).toString();
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            error = vexception(L"Unexpected error", where).toString();
        }
    }
    // The text is converted to the ANSI code page only after the translator and the cancellation
    // point have gone out of scope.
    if (!error.empty())
        lastDbError = cstr(error, CP_ACP);
}

std::unique_ptr<KDXDatabase> openDatabase() {
    // A failed connect throws out of openDatabase and is caught by the caller's guarded.
    auto db = std::make_unique<KDXDatabase>(false);
    db->connect();
    return db;
}

bool isBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

// Drops the PEM armor lines that start with "-----" and joins the rest, so the body is the key's
// base64 without line breaks.
std::string pemBody(const std::string& pem) {
    std::string body;
    size_t at = 0;
    while (at < pem.size()) {
        size_t end = pem.find('\n', at);
        if (end == std::string::npos)
            end = pem.size();
        const std::string line = pem.substr(at, end - at);
        if (line.rfind("-----", 0) != 0)
            body += line;
        at = end + 1;
    }
    return body;
}

// Rolls back an open transaction unless it was committed.
class Transaction {
public:
    explicit Transaction(KDXDatabase& db) : db_(db) {}
    // Runs during unwinding after a fail throw. The rollback's own guarded call clears
    // lastDbError, so the error that ended the transaction is saved and put back.
    ~Transaction() {
        if (open_) {
            const std::string failure = lastDbError; // the error that ended the transaction
            guarded("tovix::DbHelper::StoreServerKeypair", __LINE__,
                    [&] { db_.provider()->rollback(); });
            lastDbError = failure;
        }
    }
    // begin is called only after beginTransaction succeeded, so a failed begin is never rolled
    // back.
    void begin() { open_ = true; }
    void committed() { open_ = false; }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

private:
    KDXDatabase& db_;
    bool open_ = false;
};

} // namespace

std::string getLastDbError() {
    return lastDbError;
}

namespace tovix {

std::string KDX_QueryDbValue(KDXDatabase& db, const std::string& statement) {
    std::string value;
    guarded("tovix::KDX_QueryDbValue", __LINE__, [&] {
        VRecordSet result = db.query(wstr(statement, CP_ACP));
        // Only the first column of the first row is read; no rows give an empty value, and so does
        // an error.
        if (result.next())
            value = cstr(result.getByIndex(0, L"", false), CP_ACP);
    });
    if (!lastDbError.empty())
        value.clear();
    return value;
}

void KDX_ExecuteDb(KDXDatabase& db, const std::string& statement, int32_t* insertId) {
    guarded("tovix::KDX_ExecuteDb", __LINE__, [&] {
        db.execute(wstr(statement, CP_ACP));
        // lastInsertId is narrowed to 32 bits.
        if (insertId)
            *insertId = static_cast<int32_t>(db.provider()->lastInsertId());
    });
}

std::string KDX_QueryDbValue(const std::string& statement) {
    std::unique_ptr<KDXDatabase> db;
    // The connection lives only for this call; a failed open skips the query and leaves its error
    // in lastDbError.
    guarded("tovix::KDX_QueryDbValue", __LINE__, [&] { db = openDatabase(); });
    return lastDbError.empty() ? KDX_QueryDbValue(*db, statement) : std::string();
}

void KDX_ExecuteDb(const std::string& statement, int32_t* insertId) {
    std::unique_ptr<KDXDatabase> db;
    guarded("tovix::KDX_ExecuteDb", __LINE__, [&] { db = openDatabase(); });
    if (lastDbError.empty())
        KDX_ExecuteDb(*db, statement, insertId);
}

int32_t DbHelper::getCertificateId() {
    // Errors are checked first because an error also returns an empty value; a non-numeric value
    // becomes 0 through atoi.
    const std::string value = KDX_QueryDbValue(kSelectCertId);
    if (!lastDbError.empty())
        TOVIX_THROW(DatabaseError) %
            ("Backup sign certificate is not found in database. " + lastDbError);
    if (value.empty())
        TOVIX_THROW(CertificateNotFoundError) % kCertificateNotFound;
    return std::atoi(value.c_str());
}

std::string DbHelper::getServerCertificateField(const std::string& column) {
    const int32_t id = getCertificateId();
    // column goes into the statement as it stands; the callers here pass only "cert" and
    // "pvt_key".
    const std::string value = KDX_QueryDbValue(
        (boost::format("SELECT %1% FROM certificates WHERE (id=%2%)") % column % id).str());
    if (!lastDbError.empty())
        TOVIX_THROW(DatabaseError) % ("Can't find certificate part in database: " + lastDbError);
    if (value.empty())
        TOVIX_THROW(CertificateNotFoundError) % kCertificateNotFound;
    return value;
}

Keypair DbHelper::getServerCertificate() {
    const std::string cert = getServerCertificateField("cert");
    const std::string privateKey = getServerCertificateField("pvt_key");
    // Keypair takes the private key first, then the certificate.
    return {privateKey, cert};
}

void DbHelper::StoreServerKeypair(const std::string& privateKeyPem,
                                  const std::string& publicKeyPem) {
    // Every error text is scrubbed of key bytes before it leaves.
    auto fail = [&](const std::string& what) {
        // Every message passes through maskKeyBytes with the private key's PEM, so no run sharing
        // the key's base64 leaves in the exception.
        TOVIX_THROW(DatabaseError) % (what + maskKeyBytes(lastDbError, privateKeyPem));
    };

    std::unique_ptr<KDXDatabase> db;
    guarded("tovix::DbHelper::StoreServerKeypair", __LINE__, [&] { db = openDatabase(); });
    if (!lastDbError.empty())
        fail("Can't insert server keypair into certificates table: ");

    Transaction transaction(*db);
    guarded("tovix::DbHelper::StoreServerKeypair", __LINE__,
            [&] { db->provider()->beginTransaction(); });
    if (!lastDbError.empty())
        fail("Can't insert server keypair into certificates table: ");
    transaction.begin();

    const std::string oldId = KDX_QueryDbValue(*db, kSelectCertId);
    // A failed lookup counts as no previous certificate, as does an empty or zero value; the next
    // guarded step clears that error.
    const int32_t id = lastDbError.empty() ? std::atoi(oldId.c_str()) : 0;
    if (id != 0) {
        KDX_ExecuteDb(*db, (boost::format("DELETE FROM certificates WHERE (id=%1%)") % id).str());
        if (!lastDbError.empty())
            fail("Can't delete server keypair from certificates table: ");
    }

    // The statement log masks the private key literal; the values are escaped all the same.
    std::string escapedPrivate, escapedPublic;
    guarded("tovix::DbHelper::StoreServerKeypair", __LINE__, [&] {
        // Both PEM texts are escaped by the database before they are spliced into the INSERT.
        escapedPrivate = cstr(db->escape(wstr(privateKeyPem, CP_ACP)), CP_ACP);
        escapedPublic = cstr(db->escape(wstr(publicKeyPem, CP_ACP)), CP_ACP);
    });
    if (!lastDbError.empty())
        fail("Can't insert server keypair into certificates table: ");
    int32_t newId = 0;
    // newId receives the new row's id from lastInsertId and is written to bu_cert_id below.
    KDX_ExecuteDb(*db,
                  "INSERT INTO certificates(csr, pvt_key,cert, cert_file, ca_cert, ca_file, name) "
                  "VALUES('', '" +
                      escapedPrivate + "','" + escapedPublic +
                      "', '', '', '', 'Backup sign certificate')",
                  &newId);
    if (!lastDbError.empty())
        fail("Can't insert server keypair into certificates table: ");

    const std::string current = KDX_QueryDbValue(*db, kSelectCertId);
    if (!lastDbError.empty())
        fail("Can't select bu_cert_id parameter: ");
    // An existing non-empty value is updated with SQL; otherwise setMiscParam writes the
    // parameter.
    if (!current.empty()) {
        KDX_ExecuteDb(
            *db,
            (boost::format("UPDATE misc SET val='%1%' WHERE (param='bu_cert_id')") % newId).str());
    } else {
        // No value may still mean a row with an empty value: write the row in place.
        guarded("tovix::DbHelper::StoreServerKeypair", __LINE__,
                [&] { db->setMiscParam(L"bu_cert_id", std::to_wstring(newId)); });
    }
    if (!lastDbError.empty())
        fail("Can't insert bu_cert_id parameter: ");

    // The transaction is marked committed only after commit succeeds, so the destructor still
    // rolls back a failed commit.
    guarded("tovix::DbHelper::StoreServerKeypair", __LINE__, [&] { db->provider()->commit(); });
    if (!lastDbError.empty())
        fail("Can't insert bu_cert_id parameter: ");
    transaction.committed();
}

std::string maskKeyBytes(const std::string& text, const std::string& pem) {
    // The text is split into runs of base64 characters, and a run becomes a single "*" when any
    // 12-character window of it occurs in the key body. For example, a 40-character run that
    // shares 12 consecutive characters with the key becomes "*", while an 11-character run is
    // never masked.
    const std::string body = pemBody(pem);
    std::string masked;
    size_t at = 0;
    while (at < text.size()) {
        // Any other character, such as a space or a quote, is copied as it is and ends a run.
        if (!isBase64Char(text[at])) {
            masked += text[at++];
            continue;
        }
        size_t end = at;
        while (end < text.size() && isBase64Char(text[end]))
            ++end;
        const std::string run = text.substr(at, end - at);
        bool keyBytes = false;
        for (size_t i = 0; !keyBytes && i + kKeyRunLength <= run.size(); ++i)
            keyBytes = body.find(run.substr(i, kKeyRunLength)) != std::string::npos;
        masked += keyBytes ? "*" : run;
        at = end;
    }
    return masked;
}

} // namespace tovix
