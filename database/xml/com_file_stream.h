// A write-only stream over a new file: the output of the XML writer. The file is written under
// a temporary name in the target's folder and takes the target's name at Commit (see
// platform/file_replacement.h); a stream released without Commit leaves the target as it was.
// Reference counted; the last Release closes the file.
#pragma once

#include "database/xml/com_object.h"
#include "platform/file_replacement.h"

#include <string>

class COMFileStream final : public WriteOnlyStream {
public:
    // Creates the temporary file (readable and writable by its owner only) for the target path
    // and returns the stream holding one reference. Raises the file layer's error.
    static COMFileStream* create(const std::wstring& path);

    HRESULT QueryInterface(const IID& iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // Writes what the file takes; written receives the count. A failed write keeps the file
    // layer's error text as the thread's error description and returns STG_E_WRITEFAULT.
    HRESULT Write(const void* buffer, ULONG count, ULONG* written) override;
    // Flushes the file to the disk and gives it the target's name; after a failure (the error
    // text kept as for Write) the target is as it was.
    HRESULT Commit(DWORD flags) override;

private:
    explicit COMFileStream(std::wstring path) : path_(std::move(path)) {}
    ~COMFileStream() = default;

    std::wstring path_;
    platform::FileReplacement file_;
    std::int32_t references_ = 0;
};
