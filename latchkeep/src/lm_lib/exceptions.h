#pragma once
// The engine's exception family. Every message begins with "[LatchKeepException] ".
// Refusals are LatchKeepResult values; these are for errors only.

#include <exception>
#include <string>

class LatchKeepException : public std::exception {
public:
    explicit LatchKeepException(const std::string& text)
        : message_("[LatchKeepException] " + text) {}
    ~LatchKeepException() override = default;
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// The lock file or the shared-memory segment cannot be set up.
class ConfigurationException : public LatchKeepException {
public:
    using LatchKeepException::LatchKeepException;
};

// A token text that is not a valid token.
class NoSuchTokenException : public LatchKeepException {
public:
    using LatchKeepException::LatchKeepException;
};

// A client id that is not registered.
class UnknownClientIdException : public LatchKeepException {
public:
    using LatchKeepException::LatchKeepException;
};

// A lock request closes a cycle of waiting tokens; the text lists the cycle edge by edge.
class DeadlockException : public LatchKeepException {
public:
    using LatchKeepException::LatchKeepException;
};

// Never thrown by the engine; exists so the PHP binding can name and publish it.
class ConnectionException : public LatchKeepException {
public:
    using LatchKeepException::LatchKeepException;
};
