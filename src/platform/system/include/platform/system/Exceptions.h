#pragma once

#include <exception>
#include <string>

// The exception classes the program raises and the top-level handler reports by
// class name.
class Exception : public std::exception {
public:
    explicit Exception(std::string Message) : message_(std::move(Message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const { return message_; }
    virtual const char* ClassName() const { return "Exception"; }

private:
    std::string message_;
};

// A damaged or unreadable stream.
class EStreamError : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const override { return "EStreamError"; }
};

// A file stream that could not be opened.
class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
    const char* ClassName() const override { return "EFOpenError"; }
};

// A reference that does not refer to an object of the expected class.
class EInvalidCast : public Exception {
public:
    EInvalidCast() : Exception("Invalid class typecast") {}
    using Exception::Exception;
    const char* ClassName() const override { return "EInvalidCast"; }
};
