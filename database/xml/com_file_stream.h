// A write-only stream over a file: the output of the XML writer. Reference counted; the last
// Release closes the file.
#pragma once

#include "database/xml/com_object.h"

#include <memory>
#include <string>

class VFile;

class COMFileStream final : public WriteOnlyStream {
public:
    // Creates or truncates the file for writing (others may read it) and returns the stream
    // holding one reference. The file layer's error leaves this call.
    static COMFileStream* create(const std::wstring& path);
    // A stream over a file already open; holds no reference yet.
    explicit COMFileStream(std::unique_ptr<VFile> file);

    HRESULT QueryInterface(const IID& iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // Writes what the file takes; written receives the count. A failed write keeps the file
    // layer's error text as the thread's error description and returns STG_E_WRITEFAULT.
    HRESULT Write(const void* buffer, ULONG count, ULONG* written) override;

private:
    ~COMFileStream();

    std::unique_ptr<VFile> file_;
    std::int32_t references_ = 0;
};
