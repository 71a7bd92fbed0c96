/*
 * Checks that a separately loaded shared module and the program share one ExecuteContext,
 * whichever of them makes it first, together with its output switches and the console's line
 * breaking. Module loads the library at CONTEXT_MODULE_PATH and looks up its two exported
 * functions, which stay null if loading fails.
 */
#include "runtime/execute_context.h"
#include "runtime/log_manager.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

struct Module {
    // RTLD_NOW resolves every symbol at load time, so a missing one makes dlopen fail here rather
    // than at the first call.
    Module() : handle(dlopen(CONTEXT_MODULE_PATH, RTLD_NOW | RTLD_LOCAL)) {
        if (handle != nullptr) {
            context =
                reinterpret_cast<ExecuteContext* (*)()>(dlsym(handle, "moduleExecuteContext"));
            logResult =
                reinterpret_cast<void (*)(const wchar_t*)>(dlsym(handle, "moduleLogResult"));
        }
    }
    void* handle;
    ExecuteContext* (*context)() = nullptr;
    void (*logResult)(const wchar_t*) = nullptr;
};

TEST(ExecuteContext, SecondModuleFindsTheProgramsContext) {
    ExecuteContext& mine = executeContext();
    LogManager::instance();
    Module module;
    ASSERT_NE(module.handle, nullptr) << dlerror();
    ASSERT_NE(module.context, nullptr);
    EXPECT_EQ(module.context(), &mine);

    // The switches and the console's line breaking are shared: the module's message follows
    // the program's on a new line, and a switch turned off here silences the module too.
    testing::internal::CaptureStdout();
    logMessage(LogLevel::Result, L"from the program");
    module.logResult(L"from the module");
    // The index is the console block of the shared flags plus the Result level; clearing it here
    // also silences the module, because both sides read the same array.
    executeContextFlags()[kConsoleFlag + static_cast<int>(LogLevel::Result)] = 0;
    module.logResult(L"silenced");
    // No newline follows the module's line: the break is written before the next message rather
    // than after one, and the silenced call writes nothing at all.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "from the program\nfrom the module");
}

TEST(ExecuteContext, ProgramFindsTheContextAModuleMadeFirst) {
    Module module;
    ASSERT_NE(module.handle, nullptr) << dlerror();
    ExecuteContext* made = module.context();
    EXPECT_EQ(&executeContext(), made);
    // The count is two, one reference from the module and one from the program.
    EXPECT_EQ(made->references.load(), 2);
}

} // namespace
