/*
 * Copies the text into a nothrow array of size()+1+spare characters and terminates it; a failed
 * allocation goes to throwOutOfMemory.
 */
#include "runtime/buffers.h"

#include "runtime/vexception.h"

#include <new>

WideBuffer::WideBuffer(const std::wstring& text, std::size_t spare)
    : data_(nullptr), capacity_(text.size() + 1 + spare) {
    data_ = new (std::nothrow) wchar_t[capacity_];
    if (data_ == nullptr)
        throwOutOfMemory();
    text.copy(data_, text.size());
    data_[text.size()] = L'\0';
}

WideBuffer::~WideBuffer() {
    delete[] data_;
}
