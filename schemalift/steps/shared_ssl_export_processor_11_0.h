// The conversion of shared SSL links to the per-client shared SSL domains of 11.1.
#pragma once

#include "database/kdx_database.h"
#include "schemalift/machinery/export_processor.h"

#include <string>

// When built, writes the missing SharedSslDomains rows (service node 1) from the server-wide
// and the per-client "shared_ssl_domain" settings. Converting shared_ssl_links, it gives every
// link the entry of the client owning the linked domain, else the server-wide entry, and leaves
// out a link for which there is neither, or that names no domain (none, or one that does not
// exist), logging each such link at Error.
class SharedSslExportProcessor11_0 : public ExportProcessor {
public:
    SharedSslExportProcessor11_0();

    void processField(XmlDocument& result, XmlElement sourceRow, XmlElement sourceField,
                      XmlElement newRow, const std::wstring& name, const std::wstring& value,
                      bool isNull) override;

private:
    void addServerWideSharedSsl();
    void addClientSharedSsl();
    // The id of the client owning the domain; empty when there is none (or no domain id).
    std::wstring getDomainClientId(const std::wstring& domainId);
    // The entry of the client, else the server-wide one (empty when there is neither).
    std::wstring getSharedSslId(const std::wstring& clientId);
    void ensureSharedSslDomain(const std::wstring& clientId, const std::wstring& domainId);

    KDXDatabase db;
    std::wstring defaultSharedSslId;
};
