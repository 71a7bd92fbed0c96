// The error kinds of dumpseal: each descriptor gives the kind's name and its message format.
#pragma once

#include "dumpseal/commons/exceptions.h"

// Each use defines an inline function named after the kind. Its address serves as the ExDescriptor
// tag of Exc, so TOVIX_THROW(kind) throws Exc<&kind>. Passing true returns the stringized name,
// which becomes the runtime_error text and the code in formatted messages. Passing false returns
// the Boost format. The macro is undefined at the end of the header, so includers do not inherit
// it.
#define TOVIX_ERROR_KIND(kind, format)                                                             \
    inline const char* kind(bool wantName) {                                                       \
        return wantName ? #kind : format;                                                          \
    }

namespace tovix {

// The %N% placeholders are fed in order by % at the throw site. Too many arguments are tolerated,
// but too few make what() print Boost's error text followed by the raw format. tError_WrongDoc
// expects the awaited root as %1% and the one found as %2%.
TOVIX_ERROR_KIND(UnableToCreateSession, "Unable to create session: %1%")
TOVIX_ERROR_KIND(ParamError, "Can't get param %1%: %2%")
TOVIX_ERROR_KIND(GenerationError, "%1%")
TOVIX_ERROR_KIND(DatabaseError, "%1%")
TOVIX_ERROR_KIND(CertificateNotFoundError, "%1%")
TOVIX_ERROR_KIND(SignError, "%1%")
TOVIX_ERROR_KIND(FileNotFoundError, "File %1% not found")
TOVIX_ERROR_KIND(IsNotRegularFileError, "%1% is not regular file")
TOVIX_ERROR_KIND(VerifyError, "%1%")
TOVIX_ERROR_KIND(WrongSignatureDataError, "%1%")
TOVIX_ERROR_KIND(RsaKeyGenerationError, "%1%")
TOVIX_ERROR_KIND(DigestCalculationError, "%1%: %2%")
TOVIX_ERROR_KIND(AssertionFailed, "Assertion failed: %1%")
TOVIX_ERROR_KIND(tError_XmlInternal, "%1%")
TOVIX_ERROR_KIND(tError_WrongInputFile,
                 "The XML file does not exist or is not a regular file. Check the file '%1%'")
TOVIX_ERROR_KIND(tError_ParseFile,
                 "The XML file %1% was not parsed successfully with the following errors:\n%2%")
TOVIX_ERROR_KIND(tError_EmptyDoc, "The document is empty. Can not find root element <%1%>")
TOVIX_ERROR_KIND(tError_WrongDoc,
                 "The document has the wrong type, root node is <%2%>, but <%1%> was expected")
TOVIX_ERROR_KIND(tError_SaveFile, "Can not save the XML document to file '%1%'")
TOVIX_ERROR_KIND(tError_XPath_CantEvaluate, "The XML document is invalid for XPath exception.\n"
                                            "Can not evaluate result of expression '%1%'")
TOVIX_ERROR_KIND(tError_XPath_TypesMismatch, "The result of expression '%1%' is not a '%2%' type")

// The base every kind is caught by.
using ExTraceable = ExTraceableBase<ExDefault>;

} // namespace tovix

#undef TOVIX_ERROR_KIND
