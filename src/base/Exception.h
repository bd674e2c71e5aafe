// The program's exceptions and the error-message builders.
//
// Every failure that ends an operation is thrown as RuntimeError or
// InvalidArgument with a message built by err_msg just before the throw.
// err_msg and err_fmt are macros: besides calling the builder, each call site
// drops a pointer to its literal format into the "set_err_fmt" section, so the
// full set of error formats is known at start-up (see ErrorFormatRegistry).
#pragma once

#include <cstdio>
#include <exception>
#include <string>

namespace quiravel {

class Exception : public std::exception {
public:
    explicit Exception(const std::string& msg) : msg_(msg) {}
    explicit Exception(const char* msg) : msg_(msg ? msg : "") {}
    ~Exception() override = default;
    const char* what() const noexcept override { return msg_.c_str(); }

private:
    std::string msg_;
};

class RuntimeError : public Exception {
public:
    using Exception::Exception;
};

class InvalidArgument : public Exception {
public:
    using Exception::Exception;
};

// Builders; call them through the err_msg / err_fmt macros below so that the
// call site is registered. Both return a pointer into a per-thread 4096-byte
// buffer that is valid until the same thread calls a builder again.
const char* err_msg_impl(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
const char* err_fmt_impl(const char* fmt) __attribute__((format_arg(1)));

// Prints the listing of every registered error format (hidden driver option
// --query_error_format).
void query_error_format(FILE* out);

#define QV_ERR_CAT2(a, b) a##b
#define QV_ERR_CAT(a, b) QV_ERR_CAT2(a, b)

// Registers one call site's format in the set_err_fmt section.
#define QV_REGISTER_ERR_FMT(fmt)                                                                             \
    ([]() noexcept {                                                                                         \
        static const char* QV_ERR_CAT(qv_err_fmt_, __LINE__) __attribute__((used, section("set_err_fmt"))) = \
            fmt;                                                                                             \
        (void)QV_ERR_CAT(qv_err_fmt_, __LINE__);                                                             \
    }())

#define err_msg(fmt, ...) (QV_REGISTER_ERR_FMT(fmt), ::quiravel::err_msg_impl(fmt, ##__VA_ARGS__))
#define err_fmt(fmt) (QV_REGISTER_ERR_FMT(fmt), ::quiravel::err_fmt_impl(fmt))

} // namespace quiravel
