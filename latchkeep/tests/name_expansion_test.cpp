/*
 * Tests expandRequests and expansionSize, which grow a set of lock requests under the HIERARCHY
 * and MASK options. Hierarchy trims slashes and adds the ancestors of protected-read and exclusive
 * requests as protected reads; masks add wildcard names built from the dotted parts of each name.
 * Fixed cases run through one parameterised suite, each checked for its exact result and for a
 * precomputed size never below it. A random test compares the expansion with expandHierarchy
 * followed by referenceMasks.
 */
#include "lm_lib/name_expansion.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>

namespace {

constexpr auto CR = CONCURRENT_READ;
constexpr auto CW = CONCURRENT_WRITE;
constexpr auto PR = PROTECTED_READ;
constexpr auto EX = EXCLUSIVE;

struct ExpansionCase {
    const char* what;
    int options;
    LockRequestSet input;
    LockRequestSet expected;
};

void PrintTo(const ExpansionCase& c, std::ostream* os) {
    *os << c.what;
}

class Expansion : public ::testing::TestWithParam<ExpansionCase> {};

// Gtest names allow only letters, digits and underscores, so every other character becomes '_':
// "empty set" becomes "empty_set".
std::string caseName(const ::testing::TestParamInfo<ExpansionCase>& info) {
    std::string name;
    for (const char* c = info.param.what; *c != '\0'; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

TEST_P(Expansion, GivesTheExpectedSet) {
    const auto& c = GetParam();
    EXPECT_EQ(c.expected, expandRequests(c.input, c.options)) << c.what;
}

// The count made beforehand is never below what the expansion makes.
TEST_P(Expansion, ItsSizeIsCountedWithoutExpanding) {
    const auto& c = GetParam();
    const ExpansionSize size = expansionSize(c.input, c.options);
    const LockRequestSet expanded = expandRequests(c.input, c.options);
    std::size_t bytes = 0;
    for (const auto& pair : expanded)
        bytes += pair.first.size();
    // Only a lower bound is checked here; the exact count is tested separately, for names whose
    // expansions make no name twice.
    EXPECT_GE(size.names, expanded.size()) << c.what;
    EXPECT_GE(size.bytes, bytes) << c.what;
}

// Names whose expansions make no name twice: the count is exact, however deep the name.
TEST(ExpansionSize, CountsEveryNameTheExpansionMakes) {
    std::string deep;
    // Forty parts of the form "aN.b/" with a trailing slash, so every part has a suffix to mask
    // and an ancestor to add.
    for (int i = 0; i < 40; ++i)
        deep += "a" + std::to_string(i) + ".b/";
    const struct {
        const char* what;
        std::string name;
        MultiLockTypes type;
        int options;
    } cases[] = {
        {"parts with dots", "x.1/y.2/z.3", EX, HIERARCHY | MASK},
        {"a starred part ends the masks", "p.1/q.*/r.2", CR, MASK},
        {"deep, with hierarchy and masks", deep, PR, HIERARCHY | MASK},
        {"deep, hierarchy only", deep, EX, HIERARCHY},
        {"no ancestors for concurrent types", deep, CW, HIERARCHY},
    };
    for (const auto& c : cases) {
        // With a single request per case, no two requests can make the same name, so the count
        // must equal the set size.
        const LockRequestSet requests{{c.name, c.type}};
        EXPECT_EQ(expansionSize(requests, c.options).names,
                  expandRequests(requests, c.options).size())
            << c.what;
    }
}

// When a name already appears with a stronger type, as "a" with EX or the trimmed duplicate "a/",
// the stronger one is kept. Options 0 and the bits 4|8 leave the set unchanged.
INSTANTIATE_TEST_SUITE_P(
    Hierarchy, Expansion,
    ::testing::Values(
        ExpansionCase{"ancestors as protected read",
                      HIERARCHY,
                      {{"a/b/c", EX}},
                      {{"a", PR}, {"a/b", PR}, {"a/b/c", EX}}},
        ExpansionCase{"a held ancestor keeps exclusive",
                      HIERARCHY,
                      {{"a", EX}, {"a/b", PR}},
                      {{"a", EX}, {"a/b", PR}}},
        ExpansionCase{"slashes trimmed", HIERARCHY, {{"/a/b/", PR}}, {{"a", PR}, {"a/b", PR}}},
        ExpansionCase{"later request raises an ancestor",
                      HIERARCHY,
                      {{"/a/b", EX}, {"a", EX}},
                      {{"a", EX}, {"a/b", EX}}},
        ExpansionCase{"trimmed duplicate keeps the stronger",
                      HIERARCHY,
                      {{"a", PR}, {"a/", EX}},
                      {{"a", EX}}},
        ExpansionCase{"concurrent types add no ancestors",
                      HIERARCHY,
                      {{"a/b", CR}, {"c/d", CW}},
                      {{"a/b", CR}, {"c/d", CW}}},
        ExpansionCase{"only slashes gives the empty name", HIERARCHY, {{"//", PR}}, {{"", PR}}},
        ExpansionCase{"empty set", HIERARCHY, {}, {}},
        ExpansionCase{"no options change nothing", 0, {{"/a/b.c", EX}}, {{"/a/b.c", EX}}},
        ExpansionCase{"unknown bits change nothing", 4 | 8, {{"a/b", EX}}, {{"a/b", EX}}}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    Masks, Expansion,
    ::testing::Values(
        ExpansionCase{
            "exclusive gives concurrent write", MASK, {{"x.y", EX}}, {{"x.*", CW}, {"x.y", EX}}},
        ExpansionCase{
            "read gives concurrent read", MASK, {{"x.y", PR}}, {{"x.*", CR}, {"x.y", PR}}},
        ExpansionCase{"part by part from the left",
                      MASK,
                      {{"p.q/r.s/t", EX}},
                      {{"p.*/r.*/t", CW}, {"p.q/r.*/t", CW}, {"p.q/r.s/t", EX}}},
        ExpansionCase{"inner part", MASK, {{"p/r.s", PR}}, {{"p/r.*", CR}, {"p/r.s", PR}}},
        ExpansionCase{
            "only the first dot counts", MASK, {{"a.b.c", EX}}, {{"a.*", CW}, {"a.b.c", EX}}},
        ExpansionCase{"a star part stops at once", MASK, {{"a.*/b.c", EX}}, {{"a.*/b.c", EX}}},
        ExpansionCase{"a later star part stops there",
                      MASK,
                      {{"a.b/c.*", EX}},
                      {{"a.*/c.*", CW}, {"a.b/c.*", EX}}},
        ExpansionCase{"an empty suffix is skipped",
                      MASK,
                      {{"x./y.z", EX}},
                      {{"x.*/y.*", CW}, {"x./y.z", EX}}},
        ExpansionCase{"both mask types of one mask name",
                      MASK,
                      {{"x.y", EX}, {"x.z", PR}},
                      {{"x.*", CR}, {"x.*", CW}, {"x.y", EX}, {"x.z", PR}}},
        ExpansionCase{"hierarchy first, then masks",
                      HIERARCHY | MASK,
                      {{"a/b.c", EX}},
                      {{"a", PR}, {"a/b.*", CW}, {"a/b.c", EX}}}),
    caseName);

// The masks made the plain way: every name split into all its parts, each mask name built from
// them.
LockRequestSet referenceMasks(const LockRequestSet& requests) {
    // base is the text before the first dot and suffix the text after it; shown is what the part
    // currently displays after its dot: "" when there is no dot, and "*" until the part's own mask
    // has been made.
    struct Part {
        std::string base, suffix, shown;
    };
    LockRequestSet result = requests;
    for (const auto& [name, type] : requests) {
        std::vector<Part> parts;
        for (std::size_t start = 0;;) {
            const std::size_t slash = name.find('/', start);
            // When no slash is left, slash - start is huge, so substr takes the rest of the name.
            const std::string part = name.substr(start, slash - start);
            const std::size_t dot = part.find('.');
            if (dot == std::string::npos)
                parts.push_back({part, "", ""});
            else
                parts.push_back({part.substr(0, dot), part.substr(dot + 1), "*"});
            if (slash == std::string::npos)
                break;
            start = slash + 1;
        }
        for (auto& part : parts) {
            if (part.suffix == "*")
                break;
            if (part.suffix.empty())
                continue;
            std::string mask;
            for (std::size_t j = 0; j < parts.size(); ++j)
                mask += (j == 0 ? "" : "/") + parts[j].base +
                        (parts[j].shown.empty() ? "" : "." + parts[j].shown);
            // Only exclusive maps to concurrent write; every other type, the concurrent ones
            // included, maps to concurrent read. One mask name can thus enter the set with both
            // types.
            result.emplace(mask, type == EX ? CW : CR);
            part.shown = part.suffix;
        }
    }
    return result;
}

// Random small names of the characters that matter ('/', '.', '*') and a letter: the expansion
// gives what the plain way gives, and never more than its count made beforehand.
TEST(Expansion, RandomNamesExpandAsThePlainWayDoes) {
    // A fixed seed makes every run draw the same 3000 rounds, so a reported round number can be
    // reproduced.
    std::mt19937 random(48);
    const std::string alphabet = "a./*";
    const MultiLockTypes types[] = {CR, CW, PR, EX};
    for (int round = 0; round < 3000; ++round) {
        LockRequestSet requests;
        for (int n = std::uniform_int_distribution<int>(1, 3)(random); n > 0; --n) {
            std::string name;
            for (int length = std::uniform_int_distribution<int>(0, 9)(random); length > 0;
                 --length)
                name += alphabet[std::uniform_int_distribution<std::size_t>(0, 3)(random)];
            requests.emplace(name, types[std::uniform_int_distribution<int>(0, 3)(random)]);
        }
        const int options = std::uniform_int_distribution<int>(0, 3)(random);
        LockRequestSet expected = requests;
        // The reference runs hierarchy first and then masks on its result, the order the
        // "hierarchy first, then masks" case expects.
        if (options & HIERARCHY)
            expandHierarchy(expected);
        if (options & MASK)
            expected = referenceMasks(expected);
        const LockRequestSet expanded = expandRequests(requests, options);
        ASSERT_EQ(expected, expanded) << "round " << round;
        std::size_t bytes = 0;
        for (const auto& pair : expanded)
            bytes += pair.first.size();
        const ExpansionSize size = expansionSize(requests, options);
        ASSERT_GE(size.names, expanded.size()) << "round " << round;
        ASSERT_GE(size.bytes, bytes) << "round " << round;
    }
}

TEST(SplitPathPrefixes, AppendsTheTextBeforeEverySlash) {
    std::vector<std::string> out;
    // The text before each slash is appended: "a//b" has slashes after "a" and after "a/", so the
    // empty segment still adds "a/".
    splitPathPrefixes("a//b", out);
    EXPECT_EQ((std::vector<std::string>{"a", "a/"}), out);
    // Neither "" nor "a" contains a slash, so nothing is added; out is appended to and not
    // cleared, so its size stays 2.
    splitPathPrefixes("", out);
    splitPathPrefixes("a", out);
    EXPECT_EQ(2u, out.size());
}

} // namespace
