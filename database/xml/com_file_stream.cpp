/*
 * Implements the write-only file stream. create opens a temporary file through FileReplacement and
 * hands it back holding one reference. Write sends bytes through the owned-file writer, and Commit
 * gives the file the target's name. When Write or Commit fails, it stores the file layer's error
 * text as the thread's error description and returns STG_E_WRITEFAULT, so com::raise can carry the
 * reason along.
 */
#include "database/xml/com_file_stream.h"

#include "platform/errors.h"
#include "platform/own_files.h"
#include "platform/path_map.h"
#include "platform/text.h"
#include "runtime/vexception.h"

#include <cerrno>

namespace {

// The file layer's text for the failed operation on the file, as the thread's error
// description.
HRESULT failed(const wchar_t* operation, const std::wstring& path, int err) {
    // The vexception is built only for its text, because the returned code alone cannot carry the
    // path or the system reason.
    const vexception error(
        formatOsError(platform::errorFromErrno(err), (operation + (L" '" + path + L"'")).c_str()),
        VPLACE(L"", "COMFileStream"));
    com::setErrorDescription(error.toString());
    return STG_E_WRITEFAULT;
}

} // namespace

COMFileStream* COMFileStream::create(const std::wstring& path) {
    auto* stream = new COMFileStream(path);
    const std::string native = platform::windowsToNativePath(path);
    if (!stream->file_.open(native)) {
        // errno is captured before refusal() and delete run, so those later calls cannot change
        // the value tested below.
        const int err = errno;
        const std::string refusal = stream->file_.refusal();
        // The stream is deleted directly, not through Release, because its count is still zero
        // here.
        delete stream;
        // A folder or stream refused for whose it is: the text names it and its owner.
        if (!refusal.empty() && (err == EPERM || err == ENXIO))
            throw vexception(platform::utf8ToWide(refusal), VPLACE(L"", "COMFileStream::create"));
        throwOsError((L"Open file '" + path + L"'").c_str(),
                     platform::errorFromErrno(err, native.c_str()),
                     VPLACE(L"", "COMFileStream::create"));
    }
    // The count starts at 0, so the caller receives the only reference, and its Release destroys
    // the stream.
    stream->AddRef();
    return stream;
}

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
    // Tests the value returned by the decrement rather than rereading references_, which no longer
    // exists after delete this.
    const std::int32_t left = --references_;
    if (left == 0)
        delete this;
    return static_cast<ULONG>(left);
}

HRESULT COMFileStream::Write(const void* buffer, ULONG count, ULONG* written) {
    // Cleared first, so a failed write reports zero bytes written.
    if (written != nullptr)
        *written = 0;
    if (!platform::own_files::writeAll(file_.descriptor(),
                                       std::string_view(static_cast<const char*>(buffer), count)))
        return failed(L"Write to file", path_, errno);
    if (written != nullptr)
        *written = count;
    return S_OK;
}

HRESULT COMFileStream::Commit(DWORD) {
    // A folder that could not be flushed after the rename still holds the saved file.
    if (file_.commit() == platform::FileReplacement::Committed::NotReplaced)
        return failed(L"Save file", path_, errno);
    return S_OK;
}
