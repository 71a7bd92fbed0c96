/*
 * Checks Params, which splits "name=value" arguments into a map of names to values, reads values
 * with or without defaults, and checks them against lists of required and optional names. A name
 * list is one wide string of entries, each ended by a null, with an empty entry closing the list.
 * The same lists produce the help text that is added to every error from check.
 */
#include "runtime/params.h"
#include "runtime/vexception.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The pointers point into items, a parameter of this function, and stay valid only until it
// returns.
Params paramsOf(std::vector<std::wstring> items) {
    std::vector<wchar_t*> pointers;
    for (auto& item : items)
        pointers.push_back(item.data());
    return Params(static_cast<int>(pointers.size()), pointers.data());
}

std::wstring checkError(const Params& p, const wchar_t* required, const wchar_t* optional) {
    try {
        p.check(required, optional);
    } catch (const vexception& e) {
        return e.message();
    }
    return L"";
}

TEST(Params, BuiltFromNameValueArguments) {
    // The text splits at the first '=', so "--b=x=y" keeps "x=y". A later duplicate replaces an
    // earlier one, a bare flag gets an empty value, and "=v" gives the empty name.
    const Params p = paramsOf({L"--a=1", L"--flag", L"--b=x=y", L"--a=2", L"=v", L"--empty="});
    const std::map<std::wstring, std::wstring> expected = {
        {L"", L"v"}, {L"--a", L"2"}, {L"--b", L"x=y"}, {L"--empty", L""}, {L"--flag", L""}};
    EXPECT_EQ(p.values(), expected);
    // A name that is present returns its value, even an empty one, in place of the default.
    EXPECT_EQ(p.get(L"--flag", false, L"default"), L"");
    EXPECT_EQ(p.get(L"--absent", false, L"default"), L"default");
    EXPECT_TRUE(p.has(L"--empty"));
    EXPECT_FALSE(p.has(L"--absent"));
    // Names are matched with case.
    EXPECT_FALSE(p.has(L"--A"));
    try {
        p.get(L"--absent");
        ADD_FAILURE() << "a required option must be reported";
    } catch (const vexception& e) {
        // The message ends in a space, where check would add the help text.
        EXPECT_EQ(e.message(), L"Missing required parameter --absent. ");
    }
}

TEST(Params, CheckReportsMissingBeforeUnexpected) {
    const wchar_t required[] = L"--from-version\0--to-version\0";
    const wchar_t optional[] = L"--no-backup\0";
    const std::wstring help = L"Possible parameters:\n    --from-version\n    --to-version\n"
                              L"    [--no-backup]";
    EXPECT_EQ(Params::help(required, optional), help);

    // The missing required name is reported even though the unknown --zz comes first.
    EXPECT_EQ(checkError(paramsOf({L"--to-version=2", L"--zz=1"}), required, optional),
              L"Missing required parameter --from-version. " + help);
    // Both --z and --b are unknown; --b is reported because the names are checked in map order.
    EXPECT_EQ(checkError(paramsOf({L"--from-version=1", L"--to-version=2", L"--z=1", L"--b=2"}),
                         required, optional),
              L"Unexpected parameter --b. " + help);
    // --internal-package-name is in neither list and still passes.
    EXPECT_EQ(checkError(paramsOf({L"--from-version=1", L"--to-version=2", L"--no-backup",
                                   L"--internal-package-name=x"}),
                         required, optional),
              L"");
    EXPECT_EQ(checkError(paramsOf({L"--no-backup"}), nullptr, optional), L"");
    // The case-changed optional name counts as unknown.
    EXPECT_EQ(checkError(paramsOf({L"--No-backup"}), nullptr, optional),
              L"Unexpected parameter --No-backup. Possible parameters:\n    [--no-backup]");
}

TEST(Params, HelpText) {
    // An empty list gives no help at all, while a list with only required names still gets the
    // heading.
    EXPECT_EQ(Params::help(nullptr, L"\0"), L"");
    EXPECT_EQ(Params::help(L"--x\0", nullptr), L"Possible parameters:\n    --x");
}

} // namespace
