// The commands of the old XML dump format: `sign` copies a file, `verify` unwraps an
// enveloped XML dump. Neither signs nor checks anything.
#pragma once

#include <string>

namespace tovix {

// Copies every byte; an empty input path is standard input, an empty output path standard
// output (which stays open).
void copyFileOrStream(const std::string& inputPath, const std::string& outputPath);

} // namespace tovix

// Writes the dump document inside an "urn:envelope" Envelope (or the whole root element when
// there is none) as a new UTF-8 document; an empty output path is standard output.
void verifyXmlDump(const std::string& inputPath, const std::string& outputPath);
