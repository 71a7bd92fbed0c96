#include "database/xml/com_file_stream.h"

#include "database/xml/owner_only_file.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "runtime/catch_sites.h"
#include "runtime/format.h"
#include "runtime/vexception.h"
#include "runtime/vfile.h"

#include <cerrno>
#include <cxxabi.h>

COMFileStream* COMFileStream::create(const std::wstring& path) {
    auto file = std::make_unique<VFile>(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, 0);
    const auto object = platform::objectOf<platform::StreamObject>(file->handle);
    if (object && object->descriptor() >= 0 && !dbxml::restrictToOwner(object->descriptor()))
        throwOsError(
            format(L"Unable to make '%s' readable by its owner only", path.c_str()).c_str(),
            platform::errorFromErrno(errno), VPLACE(L"", "COMFileStream::create"));
    auto* stream = new COMFileStream(std::move(file));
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
