/*
 * Implements the two old-format commands. copyFileOrStream opens the input and output through
 * Descriptor, which closes only descriptors it owns. It copies in 4096-byte chunks, retries
 * interrupted calls and finishes partial writes, then checks the output's close. verifyXmlDump
 * parses the input, selects the enveloped dump with an XPath and saves that node, or the root, as
 * its own document.
 */
#include "dumpseal/dumpseal_lib/deprecated.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dumpseal/commons/error_kinds.h"
#include "dumpseal/commons/xml_parse.h"

namespace tovix {

namespace {

const size_t kCopyChunk = 4096;

// An open descriptor, closed at the end unless it is one of the standard streams.
class Descriptor {
public:
    // The standard streams are passed with owned false, so they are never closed.
    Descriptor(int fd, bool owned) : fd_(fd), owned_(owned) {}
    ~Descriptor() {
        if (owned_ && fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes an owned descriptor; false when the close reports an error.
    bool close() {
        // Clearing owned_ keeps the destructor from closing the same descriptor a second time.
        const bool ok = !owned_ || ::close(fd_) == 0;
        owned_ = false;
        return ok;
    }

private:
    int fd_;
    bool owned_;
};

} // namespace

void copyFileOrStream(const std::string& inputPath, const std::string& outputPath) {
    // An empty path opens nothing, so only a real open can fail the check below, with errno still
    // set by open.
    Descriptor input(inputPath.empty() ? STDIN_FILENO
                                       : ::open(inputPath.c_str(), O_RDONLY | O_CLOEXEC),
                     !inputPath.empty());
    if (input.get() < 0)
        TOVIX_THROW(SignError) % ("Cannot read file " + inputPath + ": " + std::strerror(errno));
    Descriptor output(outputPath.empty() ? STDOUT_FILENO
                                         : ::open(outputPath.c_str(),
                                                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644),
                      !outputPath.empty());
    if (output.get() < 0)
        TOVIX_THROW(SignError) % ("Cannot write file " + outputPath + ": " + std::strerror(errno));

    char buffer[kCopyChunk];
    for (;;) {
        const ssize_t got = ::read(input.get(), buffer, sizeof buffer);
        // An interrupted read is retried rather than treated as an error.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            TOVIX_THROW(SignError) %
                ("Cannot read file " + (inputPath.empty() ? "<stdin>" : inputPath) + ": " +
                 std::strerror(errno));
        // A read of zero bytes means end of input.
        if (got == 0)
            break;
        // write may take fewer bytes than asked, so the loop resends the rest of the chunk.
        for (ssize_t written = 0; written < got;) {
            const ssize_t n =
                ::write(output.get(), buffer + written, static_cast<size_t>(got - written));
            if (n < 0 && errno == EINTR)
                continue;
            // A zero-byte write counts as a failure, so the loop cannot spin forever.
            if (n <= 0)
                TOVIX_THROW(SignError) % "Unable to copy data.";
            written += n;
        }
    }
    // Only the output's close is checked, since a write error can surface at close. The input is
    // closed by its destructor.
    if (!output.close())
        TOVIX_THROW(SignError) % "Unable to copy data.";
}

} // namespace tovix

void verifyXmlDump(const std::string& inputPath, const std::string& outputPath) {
    using namespace tovix;
    tXmlQmtDocument parsed(inputPath.c_str());
    parsed.initFileDoc(nullptr);
    const NamespaceTable namespaces{{"n", "urn:envelope"}};
    tXPathExpr dump(parsed.get(),
                    reinterpret_cast<const xmlChar*>("/n:Envelope/n:Data/n:migration-dump"),
                    parsed.root(), namespaces);
    // When the path selects nothing, the whole root element is written instead.
    xmlNode* carried = dump.selectsAnything() ? dump.getNode() : parsed.root();
    tXmlQmtDocument unwrapped(carried);
    // "-" names standard output for the save.
    unwrapped.saveToFile(outputPath.empty() ? "-" : outputPath.c_str(), "UTF-8");
}
