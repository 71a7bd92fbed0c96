#include "informer/required_texts.h"

#include <gtest/gtest.h>

namespace {

using informer::RequiredText;

struct ExpressionCase {
    const char* expression;
    std::vector<RequiredText> required;
};

const ExpressionCase kExpressions[] = {
    // Literal runs in lower case, split by groups and anything that is not a literal.
    {R"((PassWord=)([^'"\s]*?)(&))", {{"password="}, {"&"}}},
    {R"((-ukdx_root -p)([^\s"']*)(\s|$))", {{"-ukdx_root -p"}}},
    {R"((tovixsrvclient.exe" -set ")([^\s"]*?)("))",
     {{"tovixsrvclient"}, {"exe\" -set \""}, {"\""}}},
    // Escaped characters are literals; classes, word edges and anchors require nothing.
    {R"(^\(a\b\s+\.b$)", {{"(a"}, {".b"}}},
    // Optional parts and lazy or possessive marks.
    {R"(a?b*c+d{0,3}e{2,}+f{1}g??)", {{"c"}, {"e"}, {"f"}}},
    {R"((?:xy)*z(?:uv)+)", {{"z"}, {"uv"}}},
    // Sets: plain characters require one of them; negated sets, ranges and classes nothing.
    {R"(a[=:]b[^=]c[a-z]d[\w.]e[-.]f)",
     {{"a"}, {"=", ":"}, {"b"}, {"c"}, {"d"}, {"e"}, {"-", "."}, {"f"}}},
    // Alternations: one text of each branch, its most selective; a branch holding none voids it.
    {R"((?:password|passwd|pwd)\w{0,32}+\s*=)", {{"passwd", "password", "pwd"}, {"="}}},
    {R"((?:(?:PDO|mysqli)->__construct|mysqli?_connect)\()",
     {{"->__construct", "_connect"}, {"("}}},
    {R"((?:^|\s)-p')", {{"-p'"}}},
    {R"(a|b?)", {}},
    // Assertions require nothing.
    {R"(x(?=yz)(?!w))", {{"x"}}},
};

TEST(RequiredTexts, ReadFromTheExpression) {
    for (const auto& [expression, required] : kExpressions)
        EXPECT_EQ(informer::requiredTexts(expression), required) << expression;
}

TEST(RequiredTexts, ALineMustHoldOneTextOfEveryRequirement) {
    const std::vector<RequiredText> required = {{"passwd", "pwd"}, {"="}};
    EXPECT_TRUE(informer::holdsRequiredTexts("db_pwd = x", required));
    EXPECT_TRUE(informer::holdsRequiredTexts("passwd=", required));
    EXPECT_FALSE(informer::holdsRequiredTexts("db_password = x", required));
    EXPECT_FALSE(informer::holdsRequiredTexts("db_pwd: x", required));
    EXPECT_TRUE(informer::holdsRequiredTexts("anything", {}));
}

} // namespace
