/*
 * Tests for VLibrary, which loads a module by name, finds its procedures and unloads it on
 * destruction unless detached. Load and lookup failures raise vosexception naming the call and the
 * name, while a failed unload in the destructor is logged instead.
 */
#include "platform/errors.h"
#include "platform/path_map.h"
#include "platform/text.h"
#include "runtime/log_manager.h"
#include "runtime/vlibrary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Collects each exception it is handed together with its level; plain text messages are dropped.
class ErrorLog : public ILogHandler {
public:
    void handle(LogLevel level, const vexception& e) override { seen.emplace_back(level, e); }
    void handle(LogLevel, const std::wstring&) override {}
    std::vector<std::pair<LogLevel, vexception>> seen;
};

// The test module, in the Windows form the programs use.
std::wstring testModule() {
    return platform::nativeToWindowsPath(TEST_MODULE_PATH);
}

TEST(VLibrary, LoadsModulesAndTheirProceduresByName) {
    VLibrary library(testModule());
    EXPECT_EQ(library.name, testModule());
    EXPECT_NE(library.getProcAddress(L"m_ExecuteContext_4D93FADE_7B9E_4286_AE07_54AF471F7E22"),
              nullptr);
    EXPECT_EQ(library.fileName(), testModule());
    try {
        library.getProcAddress(L"NoSuchProcedure");
        ADD_FAILURE() << "a missing procedure must raise";
    } catch (const vosexception& e) {
        EXPECT_EQ(e.code(), ERROR_PROC_NOT_FOUND);
        EXPECT_NE(e.message().find(L"GetProcAddress(NoSuchProcedure)"), std::wstring::npos);
    }

    // An API set name loads, and fileName reports the real file in System32 in lower case.
    VLibrary path(L"API-MS-WIN-CORE-PATH-L1-1-0.DLL");
    EXPECT_NE(path.getProcAddress(L"PathAllocCombine"), nullptr);
    EXPECT_EQ(path.fileName(), L"C:\\Windows\\System32\\api-ms-win-core-path-l1-1-0.dll");
}

TEST(VLibrary, AMissingModuleRaisesWithTheNameAsPassed) {
    try {
        // The message quotes the name exactly as passed, with "." left unresolved.
        VLibrary missing(L"C:\\nowhere\\.\\missing.so");
        ADD_FAILURE() << "a missing module must raise";
    } catch (const vosexception& e) {
        EXPECT_EQ(e.code(), ERROR_MOD_NOT_FOUND);
        EXPECT_NE(e.message().find(L"LoadLibrary(C:\\nowhere\\.\\missing.so)"), std::wstring::npos)
            << e.message();
        EXPECT_EQ(e.places()[0].function, "VLibrary::load");
    }
}

TEST(VLibrary, DetachedModuleStaysLoaded) {
    const std::string native = TEST_MODULE_PATH;
    HMODULE module = nullptr;
    {
        VLibrary library(testModule());
        // detach hands back the handle and clears both handle and name, so the destructor leaves
        // the module loaded.
        module = library.detach();
        EXPECT_EQ(library.handle, nullptr);
        EXPECT_TRUE(library.name.empty());
    }
    EXPECT_NE(GetModuleHandleW(testModule().c_str()), nullptr);
    // The caller now owns the handle, so this FreeLibrary balances the load.
    EXPECT_TRUE(FreeLibrary(module));
}

TEST(VLibrary, AFailedUnloadIsLoggedNotThrown) {
    ErrorLog log;
    {
        VLibrary library(testModule());
        HMODULE real = library.handle;
        // The destructor will try to unload this address and fail, while the real module is
        // released directly just below.
        library.handle = reinterpret_cast<HMODULE>(&log); // a handle no loader gave out
        FreeLibrary(real);
    }
    ASSERT_EQ(log.seen.size(), 1u);
    EXPECT_EQ(log.seen[0].first, LogLevel::Error);
    const auto& places = log.seen[0].second.places();
    // One place is where unload raised and the other where the destructor caught it, with text
    // "unload()".
    ASSERT_EQ(places.size(), 2u);
    EXPECT_EQ(places[0].function, "VLibrary::unload");
    EXPECT_EQ(places[1].text, L"unload()");
    EXPECT_EQ(places[1].function, "VLibrary::~VLibrary");
}

} // namespace
