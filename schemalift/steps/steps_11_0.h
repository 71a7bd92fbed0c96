// The upgrade steps of versions 11.0.0 to 11.0.9.
#pragma once

#include "database/kdx_database.h"
#include "schemalift/machinery/export_processor.h"

#include <string>

void UpdateDatabaseOver_11_0_0();
void UpdateDatabaseOver_11_0_1();
void UpdateDatabaseOver_11_0_2();
void UpdateDatabaseOver_11_0_3();
void UpdateDatabaseOver_11_0_4();
void UpdateDatabaseOver_11_0_8();
void UpdateDatabaseOver_11_0_9();

// Deletes every subscription whose domain lies inside another domain's webspace, with its plan
// links and properties; each subscription is a guarded block of its own. A failure to connect
// or of the selecting query leaves as an exception.
void RemoveNonWebspaceSubscriptions();

// Moves a row's password into a new `accounts` row: the `passwd` field becomes `account_id`
// (the new row's id); every other field passes unchanged. The inserts run on a connection of
// the processor's own, opened by the constructor, in one transaction that keepWrites commits
// and dropWrites rolls back: a run killed before the converted rows are on disk, or a
// conversion that fails before, leaves no account behind.
class ExportProcessorAccountsPassword_11_0_3 : public ExportProcessor {
public:
    ExportProcessorAccountsPassword_11_0_3();
    ~ExportProcessorAccountsPassword_11_0_3() override;

    void processField(XmlDocument& result, XmlElement sourceRow, XmlElement sourceField,
                      XmlElement newRow, const std::wstring& name, const std::wstring& value,
                      bool isNull) override;

    // Inserts one `accounts` row holding the password and returns its id as decimal text. The
    // statement is logged with the password masked.
    std::wstring createAccountWithPassword(const std::wstring& password);

    // Commits the accounts made so far.
    void keepWrites() override;
    // Rolls them back.
    void dropWrites() override;
    // The connection of the accounts not committed yet.
    KDXDatabase* writesHeldOn() override { return inTransaction_ ? &database_ : nullptr; }
    // The accounts dropped (rolled back, or kept by an earlier attempt and removed) took ids
    // from the first of them on: the counter goes back to that first id, where it stood before
    // they were made, as in a run that never made them.
    void afterWritesDropped(IDatabaseProvider& provider) override;
    // "accounts <first id>-<last id>": the accounts made are the only rows between the two
    // ids, as nothing else makes accounts while the upgrade runs. Of those, the ones that no
    // `account_id` of any table names are removed.
    std::wstring heldWrites() const override;
    bool writesElsewhere() const override { return true; }
    void removeKeptWrites(IDatabaseProvider& provider, const std::wstring& kept) override;

private:
    KDXDatabase database_;
    bool inTransaction_ = false;
    std::uint64_t firstMade_ = 0, lastMade_ = 0, made_ = 0; // the accounts of the transaction
    std::uint64_t firstDropped_ = 0; // the first id of the accounts dropped; 0: none
};
