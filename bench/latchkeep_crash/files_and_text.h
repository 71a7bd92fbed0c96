#pragma once
// Files the crash stress reads and writes whole, folders it lists, and the text of its report.
#include <set>
#include <string>
#include <sys/types.h>

std::string readFile(const std::string& path);
// Writes the file with `mode` or ends the run.
void writeFile(const std::string& path, const std::string& text, mode_t mode);
std::set<std::string> entriesOf(const std::string& folder);
// The text on one line of at most 300 bytes, line ends shown as '|'.
std::string oneLine(std::string text);
// How many times `part` occurs in the text.
int linesWith(const std::string& text, const char* part);
// 1234567 as "1,234,567".
std::string grouped(long number);
