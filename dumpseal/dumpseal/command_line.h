// The command line of dumpseal: the command and option groups, the parsers of the bare command
// words, and the usage text.
#pragma once

#include <boost/program_options.hpp>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace tovix {

// The two option groups and the combined sets built from them, commands first.
struct CommandLineOptions {
    CommandLineOptions();

    boost::program_options::options_description commands; // "Allowed commands"
    boost::program_options::options_description options;  // "Allowed options"
    boost::program_options::options_description parseSet; // used for parsing
    boost::program_options::options_description usageSet; // handed to printUsage
};

// Parses the arguments into a variable map; the option library's errors pass through.
boost::program_options::variables_map parseCommandLine(const CommandLineOptions& set, int argc,
                                                       const char* const* argv);

} // namespace tovix

// Writes "--name[=arg]", padding, two blanks, the description and a blank line per option.
void printUsage(const boost::program_options::options_description& set, std::ostream& out);

// "generate", "sign" and "verify" written without "--": (the word, empty value); else empty.
std::pair<std::string, std::string> bareCommandParser(const std::string& word);

// "sign" or "verify" as the first remaining word: that option with the next word as its value;
// every remaining word is consumed. Otherwise nothing is parsed and the words stay.
std::vector<boost::program_options::option>
deprecatedCommandParser(std::vector<std::string>& words);

std::string repeatString(const std::string& text, size_t count);
