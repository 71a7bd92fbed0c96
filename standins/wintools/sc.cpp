// Stand-in of the service control tool, over the platform's service table:
//   sc create NAME binPath= COMMAND [start= demand|auto|disabled] [depend= A/B]
//                  [DisplayName= TEXT] [type= own] [error= normal]
//   sc delete NAME | sc qc NAME | sc query NAME | sc start NAME | sc stop NAME
//   sc query [state= all]   the system's service units (the panel's are named one by one)
// Options are written as on Windows: the name with its "=" is one argument, the value the next.
// Results and failures go to standard output, a failure with its Win32 code and text; the exit
// code is 0, or 1 after a failure (an exit status cannot hold every Win32 code).
#include "platform/errors.h"
#include "platform/services.h"
#include "standins/wintools/service_listing.h"
#include "standins/wintools/tool_support.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using wintools::print;

// Closes a service or manager handle at the end of a scope.
class ServiceHandle {
public:
    explicit ServiceHandle(SC_HANDLE handle) : handle_(handle) {}
    ~ServiceHandle() {
        if (handle_ != nullptr)
            CloseServiceHandle(handle_);
    }
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
    SC_HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    SC_HANDLE handle_;
};

// "[SC] Call FAILED code:" and the code's text; the exit code of a failure.
int failed(const wchar_t* call, DWORD code) {
    const std::wstring text = platform::systemMessage(code).value_or(L"Unknown error.\r\n");
    print(L"[SC] " + std::wstring(call) + L" FAILED " + std::to_wstring(code) + L":\n\n" + text +
          L"\n");
    return 1;
}

int usage(const std::wstring& problem) {
    if (!problem.empty())
        print(L"[SC] " + problem + L"\n\n");
    print(L"DESCRIPTION:\n        SC is a command line program used for communicating with the "
          L"Service Control Manager and services.\nUSAGE:\n"
          L"        sc create <service> binPath= <command> [start= demand|auto|disabled] "
          L"[depend= <service>/<service>] [DisplayName= <text>]\n"
          L"        sc delete | qc | query | start | stop <service>\n"
          L"        sc query [state= all]\n");
    return 1;
}

// The "name= value" pairs after the service name; nothing when one lacks its value or is
// unknown.
std::optional<std::map<std::wstring, std::wstring>>
parseOptions(const std::vector<std::wstring>& arguments, size_t first,
             const std::vector<const wchar_t*>& known, std::wstring& problem) {
    std::map<std::wstring, std::wstring> options;
    for (size_t i = first; i < arguments.size(); i += 2) {
        const std::wstring& name = arguments[i];
        const wchar_t* match = nullptr;
        for (const wchar_t* option : known)
            if (wintools::sameOption(name, option))
                match = option;
        if (match == nullptr) {
            problem = L"Unknown option " + name +
                      L" (an option is written \"name= value\", "
                      L"with a blank after the \"=\")";
            return std::nullopt;
        }
        if (i + 1 == arguments.size()) {
            problem = L"The option " + name + L" has no value";
            return std::nullopt;
        }
        options[match] = arguments[i + 1];
    }
    return options;
}

std::optional<DWORD> startTypeOf(const std::wstring& word) {
    if (wintools::sameOption(word, L"demand"))
        return SERVICE_DEMAND_START;
    if (wintools::sameOption(word, L"auto"))
        return SERVICE_AUTO_START;
    if (wintools::sameOption(word, L"disabled"))
        return SERVICE_DISABLED;
    return std::nullopt;
}

// "A/B" as the list the service calls take: each name ended by a NUL, then an empty one.
std::wstring dependencyList(const std::wstring& slashed) {
    std::wstring list;
    size_t start = 0;
    while (start <= slashed.size()) {
        size_t end = slashed.find(L'/', start);
        if (end == std::wstring::npos)
            end = slashed.size();
        if (end > start)
            list += slashed.substr(start, end - start) + L'\0';
        start = end + 1;
    }
    return list + L'\0';
}

int create(const ServiceHandle& manager, const std::vector<std::wstring>& arguments) {
    std::wstring problem;
    const auto options = parseOptions(
        arguments, 2, {L"binPath=", L"start=", L"depend=", L"DisplayName=", L"type=", L"error="},
        problem);
    if (!options)
        return usage(problem);
    const auto option = [&](const wchar_t* name) -> const std::wstring* {
        const auto found = options->find(name);
        return found == options->end() ? nullptr : &found->second;
    };
    if (option(L"binPath=") == nullptr || option(L"binPath=")->empty())
        return usage(L"A service needs the command that runs it: binPath= <command>");
    DWORD startType = SERVICE_DEMAND_START;
    if (const std::wstring* word = option(L"start=")) {
        const auto type = startTypeOf(*word);
        if (!type)
            return usage(L"start= takes demand, auto or disabled, not " + *word);
        startType = *type;
    }
    if (const std::wstring* type = option(L"type="); type && !wintools::sameOption(*type, L"own"))
        return usage(L"type= takes own only, not " + *type);
    if (const std::wstring* error = option(L"error=");
        error && !wintools::sameOption(*error, L"normal"))
        return usage(L"error= takes normal only, not " + *error);
    const std::wstring dependencies =
        dependencyList(option(L"depend=") ? *option(L"depend=") : L"");
    const ServiceHandle service(CreateServiceW(
        manager.get(), arguments[1].c_str(),
        option(L"DisplayName=") ? option(L"DisplayName=")->c_str() : nullptr, SERVICE_ALL_ACCESS,
        SERVICE_WIN32_OWN_PROCESS, startType, SERVICE_ERROR_NORMAL, option(L"binPath=")->c_str(),
        nullptr, nullptr, dependencies.c_str(), nullptr, nullptr));
    if (!service)
        return failed(L"CreateService", GetLastError());
    print(L"[SC] CreateService SUCCESS\n");
    return 0;
}

// Runs one call on the named service; "[SC] Call SUCCESS" or the failure.
template <typename Call>
int onService(const ServiceHandle& manager, const std::wstring& name, const wchar_t* callName,
              Call call) {
    const ServiceHandle service(OpenServiceW(manager.get(), name.c_str(), SERVICE_ALL_ACCESS));
    if (!service)
        return failed(L"OpenService", GetLastError());
    if (!call(service.get()))
        return failed(callName, GetLastError());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::wstring> arguments = wintools::expandedArguments(argc, argv);
    if (arguments.empty())
        return usage(L"");
    const std::wstring& command = arguments[0];
    const bool listing = wintools::sameOption(command, L"query") &&
                         (arguments.size() == 1 || wintools::sameOption(arguments[1], L"state="));
    if (!listing && arguments.size() < 2)
        return usage(L"The command " + command + L" needs a service name");

    const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager)
        return failed(L"OpenSCManager", GetLastError());
    if (listing) {
        wintools::listSystemUnits();
        return 0;
    }
    const std::wstring& name = arguments[1];
    if (wintools::sameOption(command, L"create"))
        return create(manager, arguments);
    if (arguments.size() > 2)
        return usage(L"Unexpected argument " + arguments[2]);
    if (wintools::sameOption(command, L"delete"))
        return onService(manager, name, L"DeleteService", [](SC_HANDLE service) {
            if (!DeleteService(service))
                return false;
            print(L"[SC] DeleteService SUCCESS\n");
            return true;
        });
    if (wintools::sameOption(command, L"qc"))
        return onService(manager, name, L"QueryServiceConfig", [&](SC_HANDLE service) {
            return wintools::printServiceConfig(service, name);
        });
    if (wintools::sameOption(command, L"query"))
        return onService(manager, name, L"QueryServiceStatus", [&](SC_HANDLE service) {
            return wintools::printServiceStatus(service, name);
        });
    if (wintools::sameOption(command, L"start"))
        return onService(manager, name, L"StartService", [&](SC_HANDLE service) {
            return StartServiceW(service, 0, nullptr) &&
                   wintools::printServiceStatus(service, name);
        });
    if (wintools::sameOption(command, L"stop"))
        return onService(manager, name, L"ControlService", [&](SC_HANDLE service) {
            SERVICE_STATUS status{};
            return ControlService(service, SERVICE_CONTROL_STOP, &status) &&
                   wintools::printServiceStatus(service, name);
        });
    return usage(L"Unknown command " + command);
}
