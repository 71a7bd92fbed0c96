// Console printing at level Result and the two output presets of the collector.
#pragma once

#include <string>

// Formats printf-style and logs the text at level Result (console and debug log as the
// execute context's switches say).
void printResult(const wchar_t* formatText, ...);
// printResult("%s", text), then flushes standard output.
void printText(const std::wstring& text);

// Console on for Result, Error, Unexpected and Crash, off for Info and Warning; event log off.
void applyInformerOutputPreset();
// Console and event log off for every level.
void applyQuietOutputPreset();
