// masking_bench generate FILE MEGABYTES   a log of that size; about one line in fifty holds a
//                                         password in one of the forms the expressions find;
//                                         then five hostile lines of 1.8 MB
// masking_bench mask FILE                 masks the file in place; prints "mask SECONDS"
// masking_bench sed-script                the expressions as a sed -E script, in the same order
#include "informer/file_masking.h"
#include "platform/path_map.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// Long lines (1.8 MB each) that make a backtracking expression quadratic: a keyword and many
// "(" without a quote, runs of keywords after an unclosed quote, an unclosed element, a
// connect call without its arguments' end.
void writeHostileLines(std::ofstream& out) {
    constexpr std::size_t kLength = 1800 * 1024;
    const std::pair<const char*, const char*> lines[] = {
        {"password ", "(a"},         {"\"", "password"},           {"<password ", "<password "},
        {"x ", "PDO->__construct("}, {"db_password", "password="},
    };
    for (const auto& [start, repeated] : lines) {
        std::string line = start;
        while (line.size() < kLength)
            line += repeated;
        out << line << '\n';
    }
}

int generate(const char* path, long megabytes) {
    const char* secretLines[] = {
        "connect DRIVER={MySQL};SERVER=db;UID=admin;PWD=Xy7pq%d;",
        "login user=admin password=Xy7pq%d from 10.0.0.1",
        "exec mysqldump -ukdx_root -pXy7pq%d kdx",
        "{\"Password\":\"Xy7pq%d\",\"login\":\"admin\"}",
        "<add key=\"DbPassword\" value=\"Xy7pq%d\" />",
        "insert into misc values ('Password', 'x', 'Xy7pq%d')",
    };
    std::ofstream out(path, std::ios::binary);
    std::mt19937 random(42);
    const long long target = megabytes * 1024LL * 1024;
    long long written = 0;
    char line[512];
    for (long n = 0; written < target; ++n) {
        int length;
        if (random() % 50 == 0)
            length =
                std::snprintf(line, sizeof line, secretLines[random() % 6], static_cast<int>(n));
        else
            length = std::snprintf(line, sizeof line,
                                   "2026/12/12 10:%02ld:%02ld:%03ld %5ld %5ld Info: request "
                                   "/admin/index.php?id=%ld&page=%ld done in %ld ms, %ld bytes",
                                   n / 60 % 60, n % 60, n % 1000, 1000 + n % 7, 2000 + n % 13, n,
                                   n % 17, n % 250, n * 7 % 100000);
        out.write(line, length);
        out.put('\n');
        written += length + 1;
    }
    writeHostileLines(out);
    return out ? 0 : 1;
}

int mask(const char* path) {
    const auto expressions = informer::compilePasswordExpressions();
    const auto start = std::chrono::steady_clock::now();
    informer::maskFile(platform::nativeToWindowsPath(path), expressions);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("mask %.3f\n", took.count());
    return 0;
}

// One expression in sed's extended syntax: non-capturing groups become groups (the replacement
// then names the three outer groups by their new numbers), lazy and possessive repetitions
// plain ones, and \s and \w inside brackets their classes.
std::string sedCommand(const std::string& expression) {
    std::string converted;
    std::vector<int> outer;
    int groups = 0;
    int depth = 0;
    bool inBracket = false;
    for (std::size_t i = 0; i < expression.size(); ++i) {
        const char c = expression[i];
        if (c == '\\' && i + 1 < expression.size()) {
            const char next = expression[++i];
            if (inBracket && next == 's')
                converted += "[:space:]";
            else if (inBracket && next == 'w')
                converted += "[:alnum:]_";
            else
                converted += std::string{c, next};
            continue;
        }
        if (inBracket) {
            converted += c;
            if (c == ']')
                inBracket = false;
            continue;
        }
        if (c == '[') {
            inBracket = true;
            converted += c;
            if (expression[i + 1] == '^')
                converted += expression[++i];
            if (expression[i + 1] == ']')
                converted += expression[++i];
            continue;
        }
        if (c == '(') {
            ++groups;
            if (depth++ == 0)
                outer.push_back(groups);
            if (expression.compare(i, 3, "(?:") == 0)
                i += 2;
            converted += '(';
            continue;
        }
        if (c == ')')
            --depth;
        // Lazy and possessive repetitions become plain ones.
        if (c == '?' && i > 0 && (expression[i - 1] == '*' || expression[i - 1] == '+'))
            continue;
        if (c == '+' && i > 0 && expression[i - 1] == '}')
            continue;
        if (c == '#')
            converted += '\\';
        converted += c;
    }
    return "s#" + converted + "#\\" + std::to_string(outer.at(0)) + "******\\" +
           std::to_string(outer.at(2)) + "#gI";
}

} // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "generate" && argc == 4)
        return generate(argv[2], std::atol(argv[3]));
    if (command == "mask" && argc == 3)
        return mask(argv[2]);
    if (command == "sed-script" && argc == 2) {
        for (const auto& expression : informer::passwordPatternTexts())
            std::cout << sedCommand(expression) << "\n";
        return 0;
    }
    std::cerr << "usage: masking_bench generate FILE MEGABYTES | mask FILE | sed-script\n";
    return 2;
}
