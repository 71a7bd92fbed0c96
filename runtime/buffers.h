// Owners of raw buffers handed to system-style calls.
#pragma once

#include "platform/local_memory.h"

#include <cstddef>
#include <string>

// A heap copy of a text with room for spare more characters; the spare part is not set.
class WideBuffer {
public:
    WideBuffer(const std::wstring& text, std::size_t spare);
    ~WideBuffer();
    WideBuffer(const WideBuffer&) = delete;
    WideBuffer& operator=(const WideBuffer&) = delete;

    wchar_t* data() { return data_; }
    std::size_t capacity() const { return capacity_; }

private:
    wchar_t* data_;
    std::size_t capacity_;
};

// Frees memory of the local allocator at scope end unless it is null.
class LocalMemoryGuard {
public:
    explicit LocalMemoryGuard(void* memory) : memory_(memory) {}
    ~LocalMemoryGuard() {
        if (memory_ != nullptr)
            LocalFree(memory_);
    }
    LocalMemoryGuard(const LocalMemoryGuard&) = delete;
    LocalMemoryGuard& operator=(const LocalMemoryGuard&) = delete;

private:
    void* memory_;
};
