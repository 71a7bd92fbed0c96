/*
 * Turns the exception being handled into a one-line text by rethrowing it and catching it by type,
 * trying std::exception first.
 */
#include "informer/caught_text.h"

#include "platform/com_error.h"
#include "runtime/text.h"
#include "runtime/vexception.h"

#include <cxxabi.h>
#include <exception>

namespace informer {

std::wstring describeCaught(const std::wstring& prefix, const std::wstring& fallback) {
    try {
        throw;
    } catch (abi::__forced_unwind&) {
        // The thread-cancellation unwind has to keep propagating; swallowing it would abort the
        // process.
        throw;
    } catch (const std::exception& e) {
        return prefix + L"(exception): " + wstr(e.what(), CP_ACP);
    } catch (const vexception& e) {
        return prefix + L"(vexception): " + e.toString();
    } catch (const _com_error& e) {
        return prefix + L"(_com_error): " + e.ErrorMessage();
    } catch (const cwrpexception& e) {
        return prefix + L"(cwrpexception): " + e.message();
    } catch (...) {
        return fallback;
    }
}

} // namespace informer
