/*
 * Validates an XML file against an XML schema with libxml2. Structured error callbacks collect the
 * schema parser's messages into one string and the validator's messages into Collected. Validate
 * turns them into exceptions in a fixed order: schema load, file existence, validation context,
 * validation result, then the collected messages.
 */
#include "dumpseal/commons/xml_validator.h"

#include <libxml/parser.h>
#include <libxml/xmlschemas.h>
#include <sys/stat.h>

#include <memory>
#include <vector>

namespace tovix {

namespace {

// messages keeps one formatted line per schema-validity problem; lastParserError keeps only the
// newest message from any other domain, such as the XML parser.
struct Collected {
    std::vector<std::string> messages;
    std::string lastParserError;
};

std::string trimmed(const char* text) {
    std::string s = text ? text : "";
    // Only trailing line breaks are removed; a null message gives an empty string.
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

void collectValidation(void* context, xmlErrorPtr error) {
    auto* collected = static_cast<Collected*>(context);
    if (error->domain == XML_FROM_SCHEMASV) {
        const char* severity = error->level == XML_ERR_WARNING ? "Warning" : "Error";
        collected->messages.push_back("Line " + std::to_string(error->line) + " Position " +
                                      std::to_string(error->int2) + " " + severity + ": " +
                                      trimmed(error->message));
    } else {
        collected->lastParserError = trimmed(error->message);
    }
}

// Joins the schema parser's messages with line breaks, with none before the first.
void collectSchemaParser(void* context, xmlErrorPtr error) {
    auto* details = static_cast<std::string*>(context);
    if (!details->empty())
        *details += "\n";
    *details += trimmed(error->message);
}

bool fileExists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

} // namespace

void XmlValidator::Validate(const std::string& xmlPath, const std::string& schemaPath) {
    std::string schemaDetails;
    std::unique_ptr<xmlSchemaParserCtxt, decltype(&xmlSchemaFreeParserCtxt)> parser(
        xmlSchemaNewParserCtxt(schemaPath.c_str()), xmlSchemaFreeParserCtxt);
    // When the parser context cannot be made, schemaDetails stays empty and the parse is skipped,
    // so the same XsdNotValidException follows.
    if (parser)
        xmlSchemaSetParserStructuredErrors(parser.get(), collectSchemaParser, &schemaDetails);
    std::unique_ptr<xmlSchema, decltype(&xmlSchemaFree)> schema(
        parser ? xmlSchemaParse(parser.get()) : nullptr, xmlSchemaFree);
    if (!schema)
        throw XsdNotValidException("Unable to parse XML schema " + schemaPath +
                                   ". Details: " + schemaDetails);

    // The file is checked only after the schema loads, so a bad schema is reported even when the
    // file is missing.
    if (!fileExists(xmlPath))
        throw XmlValidationException("XML file " + xmlPath + " not found");

    std::unique_ptr<xmlSchemaValidCtxt, decltype(&xmlSchemaFreeValidCtxt)> validator(
        xmlSchemaNewValidCtxt(schema.get()), xmlSchemaFreeValidCtxt);
    if (!validator)
        throw XmlValidationException("Unable to validate XML file " + xmlPath + " by schema " +
                                     schemaPath + ". Details: out of memory");
    Collected collected;
    xmlSchemaSetValidStructuredErrors(validator.get(), collectValidation, &collected);
    const int result = xmlSchemaValidateFile(validator.get(), xmlPath.c_str(), XML_PARSE_NONET);
    // A negative result is an internal failure; the last non-validity message is the only detail
    // given.
    if (result < 0)
        throw XmlValidationException("Unable to validate XML file " + xmlPath + " by schema " +
                                     schemaPath + ". Details: " + collected.lastParserError);
    // Parser errors with no validity messages become the exception text as they stand; when both
    // exist, only the validity lines are reported.
    if (!collected.lastParserError.empty() && collected.messages.empty())
        throw XmlValidationException(collected.lastParserError);
    if (!collected.messages.empty()) {
        std::string text;
        for (const std::string& message : collected.messages)
            text += (text.empty() ? "" : "\n") + message;
        throw XmlValidationException(text);
    }
}

} // namespace tovix
