#include "informer/tool_process.h"

#include "runtime/vexception.h"

namespace informer {

ToolProcessResult runToolProcess(const std::wstring& program, const std::wstring& /*arguments*/,
                                 const std::wstring& /*inputFile*/,
                                 const std::wstring& /*outputFile*/, DWORD /*timeoutMs*/) {
    throw vexception(L"Starting programs is not available in this build: " + program,
                     VPLACE(L"", "informer::runToolProcess"));
}

} // namespace informer
