// XML documents over libxml2: created empty, parsed from a file or from memory (no network
// access, no entity substitution), saved; every failure is a traceable exception.
#pragma once

#include <libxml/tree.h>

#include <string>

#include "dumpseal/commons/xml_wrap.h"

namespace tovix {

class tXmlDocument {
public:
    tXmlDocument();                                    // a new empty document
    explicit tXmlDocument(const char* fileName);       // the parsed file; "-" is standard input
    explicit tXmlDocument(const std::string& content); // the parsed text
    virtual ~tXmlDocument() = default;

    void createNewDoc();
    int readFromFile(const char* fileName);
    // Writes the document to the file ("-": standard output); a null encoding is libxml2's
    // default output encoding.
    void saveToFile(const char* fileName, const char* encoding);
    virtual void saveToFile(const std::string& fileName);
    virtual void saveToStdout();

    xmlDoc* get() const { return doc_.get(); }

protected:
    ttPtrWrapper<xmlDoc*, xmlFreeDoc> doc_;
};

// A document whose root element is taken and checked.
class tXmlQmtDocument : public tXmlDocument {
public:
    tXmlQmtDocument() = default;
    explicit tXmlQmtDocument(const char* fileName) : tXmlDocument(fileName) {}
    explicit tXmlQmtDocument(const std::string& content) : tXmlDocument(content) {}
    // A new document whose root is `root`, moved with its subtree out of its own document.
    explicit tXmlQmtDocument(xmlNode* root);
    ~tXmlQmtDocument() override = default;

    // Takes the root element; when `expectedRoot` is not null its name must match.
    int initFileDoc(const char* expectedRoot);
    xmlNode* root() const { return root_; }

private:
    xmlNode* root_ = nullptr;
};

// True when `path` names an existing regular file.
bool check_input_file(const char* path);

// libxml2's generic error callback while a parse runs: appends to the std::string at `context`.
void libxmlErrorHandler(void* context, const char* format, ...);

} // namespace tovix
