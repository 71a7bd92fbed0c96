// The progress record of an upgrade run: its from- and to-version and its last finished step,
// written durably after each step, so that a run interrupted at any moment (killed, power lost)
// is finished by running the same command again. It lives beside the upgrade log, as
// admin\logs\schemalift-progress (0600), and is removed when a run has run every step.
#pragma once

#include <string>

class UpgradeProgress {
public:
    // Reads the record at path (a missing one is a fresh start). An unfinished record of the
    // same versions sets resumeAfter() and logs a Warning saying so; one of other versions is
    // named in a Warning and replaced. Then records this run, with no step finished yet (making
    // the folder when missing), which also proves the record can be written before any step
    // runs. Raises when the record cannot be read or written.
    UpgradeProgress(std::wstring path, std::wstring fromVersion, std::wstring toVersion);

    // The last step an interrupted run of the same versions finished; empty: none.
    const std::wstring& resumeAfter() const { return resumeAfter_; }
    // Whether a record of an interrupted run (of any versions) was found.
    bool interruptedRunFound() const { return interruptedRunFound_; }

    // Records, durably, that the step of this version has finished.
    void stepFinished(const std::wstring& version);
    // Removes the record: every step of the run has run.
    void runFinished();

private:
    void write(const std::wstring& lastFinished);

    std::wstring path_, fromVersion_, toVersion_, resumeAfter_;
    bool interruptedRunFound_ = false;
};

// PRODUCT_ROOT_D\admin\logs\schemalift-progress.
std::wstring upgradeProgressPath();
