// The database an upgrade run works on, as far as the walk of the steps needs it: which one it
// is, the mark of the run it carries, and what a run after an interrupted one does before its
// first step.
#pragma once

#include <chrono>
#include <functional>
#include <string>

class UpgradeDatabase {
public:
    virtual ~UpgradeDatabase() = default;

    // Provider, host, port and name as one text: "MySQL://localhost:3306/tovix".
    virtual std::wstring identity() = 0;
    // The id of the run whose mark the database carries; empty when it carries none.
    virtual std::wstring runMark() = 0;
    // Makes the database carry the mark of this run, in place of any other; with an empty id,
    // removes the mark.
    virtual void setRunMark(const std::wstring& run) = 0;
    // Removes what runs that are not resumed left outside the database (their rows files).
    virtual void forgetOtherRuns() = 0;
    // Before the first step: waits until the server has rolled back every transaction that a
    // session, ended (killed) or not, is rolling back.
    virtual void waitForRollbacks() = 0;
    // Before the first step of a run after an interrupted one (after the wait for rollbacks,
    // before the record is compared with the database): puts back the tables that run left
    // aside.
    virtual void putBackTablesSetAside() = 0;
    // When that run is resumed: gives the ids that its rolled-back rows took out again, as a
    // run never interrupted gives them (a database it did not run on keeps its counters).
    virtual void giveBackRolledBackIds() = 0;
};

// The panel database, reached as the steps reach it; sleep is how the wait for the server's
// rollbacks passes a second.
class PanelUpgradeDatabase : public UpgradeDatabase {
public:
    using Sleep = std::function<void(std::chrono::seconds)>;
    explicit PanelUpgradeDatabase(Sleep sleep = {});

    std::wstring identity() override;
    std::wstring runMark() override;
    void setRunMark(const std::wstring& run) override;
    void forgetOtherRuns() override;
    // Every 5 seconds of waiting the rows still to undo are logged at Info. A server that does
    // not show its transactions to this account is not waited for (the steps read committed
    // rows only).
    void waitForRollbacks() override;
    // On MySQL each table's id counter goes back to the one after its highest id.
    void putBackTablesSetAside() override;
    void giveBackRolledBackIds() override;

private:
    Sleep sleep_;
};
