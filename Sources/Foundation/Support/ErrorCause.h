#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace tessary {

// The part of a caught error a user can act on, to follow a message's own
// text: the system's wording for an errno ("No space left on device"),
// "out of memory" for a failed allocation (whose own text, "std::bad_alloc",
// says nothing), otherwise what() unchanged.
std::string errorCause(const std::exception& error);
// The same for a rethrowable error; "unknown error" for a non-standard one.
std::string errorCause(const std::exception_ptr& error);

// `message` followed by `cause`: after ": " when the message is a phrase,
// as its own sentence when the message already ends a sentence ("Failed to
// composite RGBA channels. Out of memory"). The message alone when there is
// no cause.
std::string withCause(std::string message, std::string_view cause);

} // namespace tessary
