// The upgrade steps from 11.5.19 to 11.6.4, and the routines of theirs that tests drive alone.
#pragma once

#include "schemalift/machinery/export_processor.h"

#include <string>

void UpdateDatabaseOver_11_5_19();
void UpdateDatabaseOver_11_5_20();
void UpdateDatabaseOver_11_5_21();
void UpdateDatabaseOver_11_5_22();
void UpdateDatabaseOver_11_5_23();
void UpdateDatabaseOver_11_5_25();
void UpdateDatabaseOver_11_5_29();
void UpdateDatabaseOver_11_5_31();
void UpdateDatabaseOver_11_5_32();
void UpdateDatabaseOver_11_6_0();
void UpdateDatabaseOver_11_6_2();
void UpdateDatabaseOver_11_6_3();
void UpdateDatabaseOver_11_6_4();

// Hosting rows: the PHP handler type and version become one handler id, "<type>-<version>".
class ExportProcessorHosting11_5_19 : public ExportProcessor {
public:
    void processField(XmlDocument& result, XmlElement sourceRow, XmlElement sourceField,
                      XmlElement newRow, const std::wstring& name, const std::wstring& value,
                      bool isNull) override;
};

// Plans: the same conversion of the plan settings, all plans in one transaction.
void convertPlansPhpHandlerSettings();

// Hosting rows of webspaces in maintenance mode: their domain (status 0) is suspended with the
// status bit that the subscription's permission and the customer's owner choose.
class ExportProcessorHosting11_5_25 : public ExportProcessor {
public:
    ExportProcessorHosting11_5_25();

    void processField(XmlDocument& result, XmlElement sourceRow, XmlElement sourceField,
                      XmlElement newRow, const std::wstring& name, const std::wstring& value,
                      bool isNull) override;

private:
    void suspendForMaintenance(const std::wstring& domainId);
    void suspendInTransaction(const std::wstring& domainId);

    KDXDatabase database_;
};

// Registers the service on the management node and, when it is new there, gives every domain
// subscription an instance of it; all in one transaction.
void installServiceForDomainSubscriptions(const std::wstring& name);

// Moves the administrator's parameter into the management node's configuration (a setting the
// node has keeps its value); one transaction.
void moveClientParamToServiceNodeConfiguration(std::wstring name, std::wstring section);
