// Holds a named mutex for its lifetime.
#pragma once

#include "platform/win_types.h"

#include <string>

class ExclusiveTask {
public:
    ExclusiveTask() = default;
    ~ExclusiveTask();
    ExclusiveTask(const ExclusiveTask&) = delete;
    ExclusiveTask& operator=(const ExclusiveTask&) = delete;

    // Creates or opens the mutex and waits for it; when the time runs out the task goes on
    // without holding it.
    void Initialize(const std::wstring& name, DWORD timeoutMs);

private:
    HANDLE mutex_ = nullptr;
    bool held_ = false;
};
