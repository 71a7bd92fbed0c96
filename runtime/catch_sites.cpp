/*
 * Rethrows the exception in flight so the ordered catch clauses can sort it; forced unwinding is
 * rethrown again so thread cancellation continues. Called with no exception in flight, the bare
 * throw ends the program through std::terminate.
 */
#include "runtime/catch_sites.h"

#include "platform/com_error.h"
#include "runtime/text.h"

#include <cxxabi.h>
#include <exception>

vexception caughtAsVException(const vexception::place& where) {
    try {
        throw;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::exception& e) {
        return vexception(wstr(e.what(), CP_ACP), where);
    } catch (const vexception& e) {
        vexception passedOn(e);
        passedOn.addPlace(where);
        return passedOn;
    } catch (const _com_error& e) {
        return vexception(e, where.text, where.function.c_str(), where.line);
    } catch (const cwrpexception& e) {
        return vexception(e.message(), where);
    } catch (...) {
        return vexception(L"Unexpected error", where);
    }
}
