#include "database/xml/com_file_stream.h"

#include "runtime/catch_sites.h"
#include "runtime/vfile.h"

#include <cxxabi.h>

COMFileStream* COMFileStream::create(const std::wstring& path) {
    auto* stream = new COMFileStream(
        std::make_unique<VFile>(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, 0));
    stream->AddRef();
    return stream;
}

COMFileStream::COMFileStream(std::unique_ptr<VFile> file) : file_(std::move(file)) {}

COMFileStream::~COMFileStream() = default;

HRESULT COMFileStream::QueryInterface(const IID& iid, void** object) {
    if (object == nullptr)
        return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IStream) {
        AddRef();
        *object = static_cast<IStream*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG COMFileStream::AddRef() {
    return static_cast<ULONG>(++references_);
}

ULONG COMFileStream::Release() {
    const std::int32_t left = --references_;
    if (left == 0)
        delete this;
    return static_cast<ULONG>(left);
}

HRESULT COMFileStream::Write(const void* buffer, ULONG count, ULONG* written) {
    try {
        const DWORD done = file_->write(buffer, count, false);
        if (written != nullptr)
            *written = done;
        return S_OK;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        if (written != nullptr)
            *written = 0;
        com::setErrorDescription(
            caughtAsVException(VPLACE(L"", "COMFileStream::Write")).toString());
        return STG_E_WRITEFAULT;
    }
}
