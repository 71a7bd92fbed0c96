/*
 * Wraps libxml2 documents: it makes a new empty one, parses one from a file, standard input or a
 * string, and saves one to a file or standard output. Each parse installs ParseMessages for its
 * duration, so libxml2's generic messages gather in one string that goes into the tError_ParseFile
 * exception. tXmlQmtDocument can also adopt a node taken out of another document, which needs the
 * dictionary and namespace steps in its constructor. initFileDoc then takes the root and checks
 * its name.
 */
#include "dumpseal/commons/xml_parse.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "dumpseal/commons/error_kinds.h"

namespace tovix {

namespace {

// No network access; entities stay references (no substitution, no external DTD).
const int kParseOptions = XML_PARSE_NONET;

// Collects libxml2's messages for the duration of one parse.
class ParseMessages {
public:
    // Sends every generic libxml2 message to libxmlErrorHandler with text_ as its context. The
    // destructor clears the handler again, so messages after the parse no longer reach a destroyed
    // string.
    ParseMessages() { xmlSetGenericErrorFunc(&text_, libxmlErrorHandler); }
    ~ParseMessages() { xmlSetGenericErrorFunc(nullptr, nullptr); }
    ParseMessages(const ParseMessages&) = delete;
    ParseMessages& operator=(const ParseMessages&) = delete;
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

} // namespace

tXmlDocument::tXmlDocument() {
    createNewDoc();
}

tXmlDocument::tXmlDocument(const char* fileName) {
    readFromFile(fileName);
}

tXmlDocument::tXmlDocument(const std::string& content) {
    // Empty text is refused as an assertion failure rather than as a parse error.
    if (!content.size())
        TOVIX_THROW(AssertionFailed) % "content.size()";
    ParseMessages messages;
    doc_ = xmlReadMemory(content.data(), static_cast<int>(content.size()), nullptr, nullptr,
                         kParseOptions);
    // A null document means the parse failed; "-" names the source in the exception, followed by
    // the collected messages.
    if (!doc_.get())
        TOVIX_THROW(tError_ParseFile) % "-" % messages.text();
}

void tXmlDocument::createNewDoc() {
    doc_ = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
    if (!doc_.get())
        TOVIX_THROW(tError_XmlInternal) % "#0001: Can not create new XML document.";
}

int tXmlDocument::readFromFile(const char* fileName) {
    if (fileName == nullptr)
        TOVIX_THROW(AssertionFailed) % "filename != NULL";
    if (*fileName == 0)
        TOVIX_THROW(AssertionFailed) % "*filename != 0";
    // "-" skips the regular-file check because libxml2 reads standard input for that name; any
    // other name must be an existing regular file.
    if (std::string(fileName) != "-" && !check_input_file(fileName))
        TOVIX_THROW(tError_WrongInputFile) % fileName;
    ParseMessages messages;
    doc_ = xmlReadFile(fileName, nullptr, kParseOptions);
    if (!doc_.get())
        TOVIX_THROW(tError_ParseFile) % fileName % messages.text();
    // Returns 1 on every path that does not throw.
    return 1;
}

void tXmlDocument::saveToFile(const char* fileName, const char* encoding) {
    if (fileName == nullptr)
        TOVIX_THROW(AssertionFailed) % "filename != NULL";
    if (*fileName == 0)
        TOVIX_THROW(AssertionFailed) % "*filename != 0";
    // libxml2 reports failure as a negative count. For "-" it writes to stdout, which is flushed
    // before that check, so output already written still reaches the stream.
    const int written = encoding ? xmlSaveFileEnc(fileName, doc_.get(), encoding)
                                 : xmlSaveFile(fileName, doc_.get());
    if (std::string(fileName) == "-")
        std::fflush(stdout);
    if (written < 0)
        TOVIX_THROW(tError_SaveFile) % fileName;
}

void tXmlDocument::saveToFile(const std::string& fileName) {
    saveToFile(fileName.c_str(), nullptr);
}

void tXmlDocument::saveToStdout() {
    saveToFile("-", nullptr);
}

// The base default constructor has already made an empty document, so doc_ is valid here; a null
// root leaves it with no root element.
tXmlQmtDocument::tXmlQmtDocument(xmlNode* root) {
    // Names of the moved nodes may live in the source document's dictionary: share it.
    xmlDoc* source = root ? root->doc : nullptr;
    // The dictionary is shared only when the new document has none; xmlDictReference adds a count,
    // so each document releases its own reference when freed.
    if (source && source->dict && !doc_.get()->dict) {
        doc_.get()->dict = source->dict;
        xmlDictReference(source->dict);
    }
    // Namespaces declared on the node's old ancestors are declared again on the node itself
    // (same prefixes), and the subtree is pointed at those declarations: the new document is
    // complete and keeps no pointer into the old one.
    if (root && root->doc) {
        // xmlGetNsList returns a null-terminated array of the namespaces in scope at root; only
        // the array is freed, not the xmlNs entries it points to.
        if (xmlNs** inScope = xmlGetNsList(root->doc, root)) {
            for (xmlNs** ns = inScope; *ns; ++ns)
                xmlNewNs(root, (*ns)->href, (*ns)->prefix);
            xmlFree(inScope);
        }
    }
    // xmlDocSetRootElement unlinks root from its old parent before attaching it; reconciliation
    // then points every namespace reference in the subtree at a declaration inside the subtree.
    xmlDocSetRootElement(doc_.get(), root);
    if (root)
        xmlReconciliateNs(doc_.get(), root);
    root_ = root;
}

int tXmlQmtDocument::initFileDoc(const char* expectedRoot) {
    // Must follow a parse, because the root is read from doc_. A document without one throws
    // tError_EmptyDoc with the expected name, or with an empty name when none was given.
    root_ = xmlDocGetRootElement(doc_.get());
    if (!root_)
        TOVIX_THROW(tError_EmptyDoc) % (expectedRoot ? expectedRoot : "");
    // The match is on the local name only, byte for byte; the namespace is not compared.
    if (expectedRoot && xmlStrcmp(root_->name, reinterpret_cast<const xmlChar*>(expectedRoot)) != 0)
        TOVIX_THROW(tError_WrongDoc) % expectedRoot % reinterpret_cast<const char*>(root_->name);
    return 1;
}

bool check_input_file(const char* path) {
    if (!path || !*path)
        return false;
    struct stat status {};
    // stat follows symbolic links, so a link to a regular file passes; a missing path or a
    // directory fails.
    return ::stat(path, &status) == 0 && S_ISREG(status.st_mode);
}

void libxmlErrorHandler(void* context, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    // A va_list can be walked only once, so this measuring call consumes a copy and the original
    // is kept for the real formatting.
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    // A formatting error or a null context drops the message. Otherwise the buffer holds length
    // characters plus the terminator, and only the characters are appended: a 20-character message
    // fills 21 bytes and adds 20.
    if (length >= 0 && context) {
        std::vector<char> buffer(static_cast<size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        static_cast<std::string*>(context)->append(buffer.data(), static_cast<size_t>(length));
    }
    va_end(args);
}

} // namespace tovix
