// Validation of an XML file against an XML schema (no command of dumpseal uses it).
#pragma once

#include <stdexcept>
#include <string>

namespace tovix {

class XsdNotValidException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class XmlValidationException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class XmlValidator {
public:
    // Returns when the file is valid; otherwise throws XmlValidationException with one line
    // "Line L Position P Severity: message" per problem. A schema that does not load throws
    // XsdNotValidException.
    static void Validate(const std::string& xmlPath, const std::string& schemaPath);
};

} // namespace tovix
