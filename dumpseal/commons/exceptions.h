// Traceable exceptions: every failure of dumpseal is an object of one error kind carrying its
// formatted message, a unique id, a severity and the place that threw it.
//
// Throwing:   TOVIX_THROW(SignError) % ("Cannot read file " + path);
// Catching:   catch (const tovix::ExTraceableBase<tovix::ExDefault>& e)   any kind
//             catch (const tovix::Exc<&tovix::SignError>& e)              one kind
#pragma once

#include <boost/format.hpp>

#include <memory>
#include <stdexcept>
#include <string>

class Cloneable {
public:
    virtual ~Cloneable() = default;
    virtual Cloneable* clone() const = 0;
};

namespace tovix {

class ExInfoVisitor {
public:
    virtual ~ExInfoVisitor() = default;
    virtual void setCode(const std::string& code) = 0;
    virtual void setId(const std::string& id) = 0;
    virtual void setMessage(const std::string& message) = 0;
    virtual void setContext(const std::string& context) = 0;
    virtual void setFile(const std::string& file) = 0;
    virtual void setLine(int line) = 0;
    virtual void advanceToInnerException() = 0;
    virtual void setSeverity(int) {}
};

class ExVisitable {
public:
    virtual ~ExVisitable() = default;
    virtual void accept(ExInfoVisitor& visitor) const = 0;
};

class IExTraceable : public Cloneable, public ExVisitable, public std::runtime_error {
public:
    explicit IExTraceable(const std::string& kindName) : std::runtime_error(kindName) {}
    IExTraceable* clone() const override = 0;
    virtual std::string getExtraText() const = 0;
    virtual int getSeverity() const = 0;
};

// The policy of every exception of this program; it adds nothing.
struct ExDefault {};

// A new random UUID in its 36-character lower-case text form.
std::string newUUID();

// "ret ns::Class::function(args) [with ...]" -> "ns::Class::function".
std::string qualifiedFunctionName(const char* prettyFunction);

template <class Policy> class ExTraceableBase : public IExTraceable {
public:
    static constexpr int kDefaultSeverity = 30;

    ExTraceableBase(const char* kindName, const char* format, std::string extraText = {})
        : IExTraceable(kindName), formatter_(format), formatText_(format),
          extraText_(std::move(extraText)), id_(newUUID()) {
        // Surplus arguments at a throw site must not turn the throw into another failure.
        formatter_.exceptions(boost::io::all_error_bits & ~boost::io::too_many_args_bit);
    }

    ExTraceableBase* clone() const override { return new ExTraceableBase(*this); }
    std::string getExtraText() const override { return extraText_; }
    int getSeverity() const override { return severity_; }

    void accept(ExInfoVisitor& visitor) const override {
        visitor.setCode(std::runtime_error::what());
        visitor.setId(id_);
        visitor.setSeverity(severity_);
        visitor.setMessage(what());
    }

    // The message with the arguments fed so far, rendered anew on every call.
    const char* what() const noexcept override {
        try {
            message_ = formatter_.str();
        } catch (const boost::io::format_error& error) {
            message_ = (boost::format("%1%: %2%") % error.what() % formatText_).str();
        }
        return message_.c_str();
    }

    const std::string& id() const { return id_; }

protected:
    template <class T> void feed(const T& argument) { formatter_ % argument; }

private:
    boost::format formatter_;
    std::string formatText_;
    mutable std::string message_;
    std::string extraText_;
    std::string id_;
    int severity_ = kDefaultSeverity;
};

template <class Policy> class ExTaggedIncludableBase : public ExTraceableBase<Policy> {
public:
    using ExTraceableBase<Policy>::ExTraceableBase;
    ExTaggedIncludableBase(const ExTaggedIncludableBase& other)
        : ExTraceableBase<Policy>(other), inner_(other.inner_ ? other.inner_->clone() : nullptr) {}
    ExTaggedIncludableBase& operator=(const ExTaggedIncludableBase&) = delete;

    ExTaggedIncludableBase* clone() const override { return new ExTaggedIncludableBase(*this); }

    void accept(ExInfoVisitor& visitor) const override {
        ExTraceableBase<Policy>::accept(visitor);
        if (inner_) {
            visitor.advanceToInnerException();
            inner_->accept(visitor);
        }
    }

    void setInnerException(const IExTraceable& inner) { inner_.reset(inner.clone()); }
    const IExTraceable* innerException() const { return inner_.get(); }

private:
    std::unique_ptr<IExTraceable> inner_;
};

// A descriptor returns the kind's name for true and its message format for false.
using ExDescriptor = const char* (*)(bool wantName);

template <ExDescriptor Tag, class Policy = ExDefault>
class Exc : public ExTaggedIncludableBase<Policy> {
public:
    Exc(std::string context, std::string file, int line)
        : ExTaggedIncludableBase<Policy>(Tag(true), Tag(false)), context_(std::move(context)),
          file_(std::move(file)), line_(line) {}

    Exc* clone() const override { return new Exc(*this); }

    void accept(ExInfoVisitor& visitor) const override {
        visitor.setContext(context_);
        visitor.setFile(file_);
        visitor.setLine(line_);
        ExTaggedIncludableBase<Policy>::accept(visitor);
    }

    // Feeds the next message argument, printed as a stream prints it.
    template <class T> Exc& operator%(const T& argument) {
        this->feed(argument);
        return *this;
    }

    const std::string& context() const { return context_; }
    const std::string& file() const { return file_; }
    int line() const { return line_; }

private:
    std::string context_;
    std::string file_;
    int line_;
};

// Renders the fields handed over by an exception chain as plain text.
class TextMsgFormatter : public ExInfoVisitor {
public:
    void setCode(const std::string& code) override { code_ = code; }
    void setId(const std::string& id) override { id_ = id; }
    void setMessage(const std::string& message) override { message_ = message; }
    void setContext(const std::string& context) override { context_ = context; }
    void setFile(const std::string& file) override { file_ = file; }
    void setLine(int line) override { line_ = line; }
    void advanceToInnerException() override;
    void setSeverity(int severity) override { severity_ = severity; }

    // Appends "code[id]: message [file:line]\ncontext" of the fields stored so far.
    void formatPart();
    const std::string& result() const { return result_; }

private:
    std::string result_;
    std::string code_;
    std::string id_;
    std::string context_;
    std::string file_;
    int line_ = 0;
    std::string message_;
    int severity_ = 0;
};

// The whole chain of `e`, outermost first.
std::string formatPlainTextMessage(const IExTraceable& e);

} // namespace tovix

// Starts a throw of one error kind at this place; feed the message arguments with %.
#define TOVIX_THROW(kind)                                                                          \
    throw ::tovix::Exc<&::tovix::kind>(::tovix::qualifiedFunctionName(__PRETTY_FUNCTION__),        \
                                       __FILE__, __LINE__)
