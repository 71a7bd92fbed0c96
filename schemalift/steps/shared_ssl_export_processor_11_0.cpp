/*
 * Builds the shared SSL entries of 11.1 and converts each shared_ssl_links row to point at one of
 * them. The constructor first makes sure SharedSslDomains holds a row for the server-wide setting
 * (client "0") and for each client's `shared_ssl_domain` setting, then keeps the server-wide
 * entry's id as the fallback. processField then rewrites each link: on `dom_id` it finds the
 * client owning the domain, then that client's entry or the fallback, and writes both ids. A link
 * with no domain, no owning client or no entry is logged and its row skipped.
 */
#include "schemalift/steps/shared_ssl_export_processor_11_0.h"

#include "runtime/format.h"
#include "runtime/log_manager.h"
#include "runtime/vexception.h"
#include "schemalift/machinery/row_id.h"

namespace {

// Place name given to acceptRowId and to the logged exception, so every message from this
// processor carries one source.
const char* const kFunction = "SharedSslExportProcessor11_0";

// A link the conversion leaves out is gone from the panel: say which, and why.
void reportLeftOut(XmlElement sourceRow, const std::wstring& reason, int line) {
    // The id and location come from the source row, so the message names the link as it was before
    // conversion.
    LogManager::instance().write(
        LogLevel::Error,
        vexception(format(L"The shared SSL link %s (location '%s') is left out of the "
                          L"conversion: %s. Set the link up again in the panel if it is still "
                          L"wanted",
                          getFieldValue(sourceRow, L"id").c_str(),
                          getFieldValue(sourceRow, L"location").c_str(), reason.c_str()),
                   vexception::place(L"", kFunction, line)));
}

} // namespace

// The order matters: the entries must exist before the fallback id is looked up on the last line.
SharedSslExportProcessor11_0::SharedSslExportProcessor11_0() : db(true) {
    addServerWideSharedSsl();
    addClientSharedSsl();
    // While this call runs, defaultSharedSslId is still empty. So if client "0" has no entry, the
    // fallback stays empty and every link whose client has no entry of its own is left out.
    defaultSharedSslId = getSharedSslId(L"0");
}

void SharedSslExportProcessor11_0::addServerWideSharedSsl() {
    // An empty value means the setting is unset. An id acceptRowId refuses is passed over with the
    // given reason.
    const std::wstring domainId = db.getMiscParam(L"shared_ssl_domain", L"");
    if (domainId.empty() ||
        !acceptRowId(domainId, L"the server-wide shared SSL domain is not converted", kFunction))
        return;
    // Only a domain whose name is found gets an entry, so a setting naming a deleted domain adds
    // nothing.
    if (!db.getDomainName(domainId).empty())
        ensureSharedSslDomain(L"0", domainId);
}

void SharedSslExportProcessor11_0::addClientSharedSsl() {
    VRecordSet settings =
        db.query(L"SELECT `cl_id`, `val` FROM `cl_param` WHERE `param` = 'shared_ssl_domain'");
    // Each client with the setting is handled separately. One refused client or domain id skips
    // only that client.
    while (settings.next()) {
        const std::wstring domainId = settings.get(L"val");
        if (domainId.empty())
            continue;
        const std::wstring clientId = settings.get(L"cl_id");
        const std::wstring skipped =
            L"the shared SSL domain of client '" + clientId + L"' is not converted";
        if (!acceptRowId(clientId, skipped, kFunction) ||
            !acceptRowId(domainId, skipped, kFunction))
            continue;
        if (!db.getDomainName(domainId).empty())
            ensureSharedSslDomain(clientId, domainId);
    }
}

// Only a decimal id reaches the unquoted %s of the query. Anything else gives the same empty
// result as a missing domain.
std::wstring SharedSslExportProcessor11_0::getDomainClientId(const std::wstring& domainId) {
    if (!isDecimalId(domainId))
        return L"";
    VRecordSet client = db.queryFormat(
        L"SELECT c.id FROM clients c JOIN domains d ON c.id = d.cl_id WHERE d.id = %s",
        domainId.c_str());
    // The first matching row decides. No row means the domain or its client is gone.
    return client.next() ? client.get(L"id") : L"";
}

std::wstring SharedSslExportProcessor11_0::getSharedSslId(const std::wstring& clientId) {
    if (!isDecimalId(clientId))
        return defaultSharedSslId;
    VRecordSet entry =
        db.queryFormat(L"SELECT id FROM SharedSslDomains WHERE clientId = %s AND serviceNodeId = 1",
                       clientId.c_str());
    // Example: client 5 with an entry of id 12 gives "12". Client 6 with no entry gives the
    // server-wide id, or empty if there is none.
    return entry.next() ? entry.get(L"id") : defaultSharedSslId;
}

void SharedSslExportProcessor11_0::ensureSharedSslDomain(const std::wstring& clientId,
                                                         const std::wstring& domainId) {
    // Checking before inserting keeps one row per client and domain, so running the step again
    // adds no duplicates.
    VRecordSet entry = db.queryFormat(L"SELECT id FROM SharedSslDomains WHERE clientId = %s AND "
                                      L"domainId = %s AND serviceNodeId = 1",
                                      clientId.c_str(), domainId.c_str());
    if (!entry.next())
        db.executeFormat(L"INSERT INTO `SharedSslDomains` (clientId, domainId) VALUES (%s, %s)",
                         clientId.c_str(), domainId.c_str());
}

void SharedSslExportProcessor11_0::processField(XmlDocument& result, XmlElement sourceRow,
                                                XmlElement sourceField, XmlElement newRow,
                                                const std::wstring& name, const std::wstring& value,
                                                bool isNull) {
    // An incoming sharedSslId is dropped because the `dom_id` branch writes its own, which would
    // otherwise appear twice.
    if (name == L"sharedSslId")
        return;
    if (name != L"dom_id") {
        ExportProcessor::processField(result, sourceRow, sourceField, newRow, name, value, isNull);
        return;
    }
    // A link without a domain links nothing; one without any entry has nowhere to point.
    std::wstring reason;
    std::wstring sslId;
    // The checks run in order and the first that fails sets the reason. sslId holds a usable value
    // only when all of them pass.
    if (isNull) {
        reason = L"it names no domain";
    } else if (const std::wstring clientId = getDomainClientId(value); clientId.empty()) {
        reason = L"its domain " + value + L" does not exist";
    } else if (sslId = getSharedSslId(clientId); sslId.empty()) {
        reason = L"neither the client of its domain " + value +
                 L" nor the server has a shared SSL domain";
    }
    if (!reason.empty()) {
        reportLeftOut(sourceRow, reason, __LINE__);
        // Marks the row to be left out, so no partial row with only some of its fields is kept.
        skipRow = true;
        return;
    }
    // Example: dom_id 7 owned by client 3, whose entry is 12, gives dom_id 7 and sharedSslId 12.
    appendFieldElement(result, newRow, L"dom_id", value, isNull);
    appendFieldElement(result, newRow, L"sharedSslId", sslId, false);
}
