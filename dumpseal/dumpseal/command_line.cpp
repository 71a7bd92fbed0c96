/*
 * Builds dumpseal's command and option groups, parses the arguments with two extra parsers for
 * commands written as bare words, and prints the usage. The constructor fills both groups and adds
 * them to parseSet and usageSet. parseCommandLine stores the parsed values and then runs notify,
 * so the option library's errors and notifiers act before the map is returned.
 */
#include "dumpseal/dumpseal/command_line.h"

#include <algorithm>

namespace po = boost::program_options;

namespace tovix {

CommandLineOptions::CommandLineOptions()
    : commands("Allowed commands"), options("Allowed options") {
    commands.add_options()("generate", "Generate certificate to backup sign and verification")(
        "get-certificate", "Get certificate used for backup sign and verification")(
        "sign-dump", po::value<std::vector<std::string>>()->multitoken(),
        "Get sign of specified dump file (use space separated path list for multivolume archive)")(
        "verify-dump", po::value<std::vector<std::string>>()->multitoken(),
        "Verify sign of specified dump file (use space separated path list for multivolume "
        "archive)")("sign", po::value<std::string>(), "Deprecated. Sign specified XML file")(
        "verify", po::value<std::string>(),
        "Deprecated. Verify sign of specified XML file")("help", "Display this help page");
    // session-path defaults to an empty string, so it is always present in the parsed map.
    options.add_options()("session-path", po::value<std::string>()->default_value(std::string()),
                          "Session path")("verbose", "Log verbose")("debug", "Log debug");
    parseSet.add(commands).add(options);
    usageSet.add(commands).add(options);
}

po::variables_map parseCommandLine(const CommandLineOptions& set, int argc,
                                   const char* const* argv) {
    po::variables_map values;
    // bareCommandParser is tried on words to turn them into options; deprecatedCommandParser sees
    // the remaining words and may take them all.
    po::store(po::command_line_parser(argc, argv)
                  .options(set.parseSet)
                  .extra_parser(bareCommandParser)
                  .extra_style_parser(deprecatedCommandParser)
                  .run(),
              values);
    po::notify(values);
    return values;
}

} // namespace tovix

namespace {

std::string usageLabel(const po::option_description& option) {
    // The argument label comes from the value semantic, "arg" unless one was named, so "--sign"
    // shows as "--sign=arg".
    std::string label = "--" + option.long_name();
    if (option.semantic()->max_tokens() > 0)
        label += "=" + option.semantic()->name();
    return label;
}

} // namespace

void printUsage(const po::options_description& set, std::ostream& out) {
    // Two passes: the first finds the widest label and the second pads each label to it. With
    // "--session-path=arg" (18 characters) as the widest, "--help" gets 12 spaces plus the two
    // separating blanks.
    size_t width = 0;
    for (const auto& option : set.options())
        width = std::max(width, usageLabel(*option).size());
    for (const auto& option : set.options()) {
        const std::string label = usageLabel(*option);
        out << label << repeatString(" ", width - label.size()) << "  " << option->description()
            << "\n\n";
    }
    out.flush();
}

std::pair<std::string, std::string> bareCommandParser(const std::string& word) {
    // The empty value leaves the option's value list empty; the empty pair returned otherwise
    // tells the library the word is not an option.
    if (word == "generate" || word == "sign" || word == "verify")
        return {word, std::string()};
    return {};
}

std::vector<po::option> deprecatedCommandParser(std::vector<std::string>& words) {
    if (words.empty() || (words[0] != "verify" && words[0] != "sign"))
        return {};
    po::option command;
    command.string_key = words[0];
    command.original_tokens.push_back(words[0]);
    // Only the word after the command becomes its value; any words beyond it are dropped by the
    // clear below.
    if (words.size() > 1) {
        command.value.push_back(words[1]);
        command.original_tokens.push_back(words[1]);
    }
    words.clear();
    return {command};
}

std::string repeatString(const std::string& text, size_t count) {
    std::string repeated;
    repeated.reserve(text.size() * count);
    for (size_t i = 0; i < count; ++i)
        repeated += text;
    return repeated;
}
