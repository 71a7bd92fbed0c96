#pragma once
// The frame of every PHP method of the module: no C++ exception leaves a method towards the
// PHP engine. A failure becomes one PHP exception and the method returns null.

#include "exception_chain.h"
#include "fault_report.h"

#include <php.h>

#include <cxxabi.h>

#include <exception>
#include <string>

// A failure the module itself reports with a fixed PHP class (argument and object-state
// errors), outside the handler chains.
class DirectPhpError : public std::exception {
public:
    DirectPhpError(PhpExceptionClass phpClass, std::string message)
        : error_{phpClass, std::move(message)} {}
    const char* what() const noexcept override { return error_.message.c_str(); }
    const PhpError& error() const { return error_; }

private:
    PhpError error_;
};

// Raises the error in the engine and makes the method's result null.
void raisePhpError(const PhpError& error, zval* returnValue);

// Runs `body` under the method's handler chain.
template <class Body> void runHandled(ModuleMethod method, zval* returnValue, Body&& body) {
    try {
        body();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const DirectPhpError& e) {
        raisePhpError(e.error(), returnValue);
    } catch (...) {
        raisePhpError(describeCurrentException(method), returnValue);
    }
}

// Runs `body` under the handler chain, with fault reports on for its length.
template <class Body> void runGuarded(ModuleMethod method, zval* returnValue, Body&& body) {
    FaultReportScope faultReports;
    runHandled(method, returnValue, body);
}
