// Failures travel as values: every operation that can fail returns
// ErrorOr<T>, and TRY() hands a failure up to the caller unchanged, so the
// error path reads as plainly as the success path.
#pragma once

#include <expected>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

namespace tovik {

struct Error {
    std::string text;           // what the failure report prints after "panic: "
    std::source_location where; // the operation that failed and its place in the source
    int systemError = 0;        // the errno of a failed system call, for callers that tell them apart

    static Error make(std::string text, std::source_location where = std::source_location::current())
    {
        return Error{std::move(text), where};
    }
    // "VERB OBJECT: reason" for a failed system call; see errnoReason().
    // Views only, so that nothing can touch errno before it is read.
    static Error fromErrno(std::string_view verb, std::string_view object, int err,
                           std::source_location where = std::source_location::current());
    // "WHAT: reason".
    static Error fromErrno(std::string_view what, int err,
                           std::source_location where = std::source_location::current());
};

template<typename T>
using ErrorOr = std::expected<T, Error>;

// The reason part of an error text: the system's description of `err` with a
// lower-case initial unless it opens with an abbreviation, or "errno N" when
// the system has none.
std::string errnoReason(int err);

// The function's name as a reader searches for it ("tovik::readWholeFile"),
// cut out of the compiler's full signature, return type, template arguments
// and parameters included. A view into `signature`.
std::string_view readableFunctionName(std::string_view signature);

} // namespace tovik

namespace tovik::detail {
template<typename T>
T takeValue(ErrorOr<T>& result)
{
    return std::move(*result);
}
inline void takeValue(ErrorOr<void>&) {}
} // namespace tovik::detail

// A GNU statement expression keeps TRY usable inside expressions;
// __extension__ keeps -Wpedantic quiet about it.
#define TRY(expression)                                                                                                \
    __extension__({                                                                                                    \
        auto&& _tryResult = (expression);                                                                              \
        if (!_tryResult) [[unlikely]]                                                                                  \
            return std::unexpected(std::move(_tryResult.error()));                                                     \
        ::tovik::detail::takeValue(_tryResult);                                                                        \
    })
