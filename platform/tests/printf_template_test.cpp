#include "platform/printf_template.h"

#include <gtest/gtest.h>

namespace {

TEST(PrintfTemplate, MsvcConversionsBecomeTheirGlibcForms) {
    const struct {
        const wchar_t* msvc;
        const wchar_t* glibc;
    } cases[] = {
        {L"plain text", L"plain text"},
        {L"%s and %S", L"%ls and %s"},
        {L"%hs %ls %ws %hS %lS", L"%s %ls %ls %s %ls"},
        {L"%c %C %hc", L"%lc %c %c"},
        {L"%-10s|%.3s|%*s", L"%-10ls|%.3ls|%*ls"},
        {L"%d %i %u %x %X %o", L"%d %i %u %x %X %o"},
        {L"%ld %lu %lx", L"%d %u %x"}, // long is 32 bits in the templates
        {L"%I64d %I64u %I64X %lld", L"%lld %llu %llX %lld"},
        {L"%I32d %Iu %hd %hhu", L"%d %zu %hd %hhu"},
        {L"%08X %+5d % d %#x", L"%08X %+5d % d %#x"},
        {L"%f %.2lf %Lf %g", L"%f %.2f %f %g"},
        {L"%p %zu %%", L"%p %zu %%"},
        {L"100%", L"100%%"},    // a dangling percent stays literal
        {L"%n %y", L"%%n %%y"}, // no write-back, unknown conversions literal
    };
    // The failure message prints the source template, since the expected string alone does not
    // show which case failed.
    for (const auto& c : cases)
        EXPECT_EQ(platform::translateWidePrintfTemplate(c.msvc), c.glibc)
            << testing::PrintToString(std::wstring(c.msvc));
}

} // namespace
