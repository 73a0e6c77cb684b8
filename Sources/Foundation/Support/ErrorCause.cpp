/*
 * Turns a caught error into a short cause and joins it to a message. The exception_ptr overload
 * rethrows to recover the type, then hands standard errors to the reference overload.
 */
#include "Foundation/Support/ErrorCause.h"

#include <new>
#include <system_error>

namespace tessary {

std::string errorCause(const std::exception& error) {
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return "out of memory";
    // filesystem_error's own text repeats the operation and paths; its code
    // is the cause.
    if (const auto* system = dynamic_cast<const std::system_error*>(&error); system != nullptr && system->code())
        return system->code().message();
    // A system_error whose code is zero also ends here, since its code names no failure.
    return error.what();
}

std::string errorCause(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return errorCause(caught);
    } catch (...) {
        return "unknown error";
    }
}

std::string withCause(std::string message, std::string_view cause) {
    if (cause.empty()) return message;
    if (message.ends_with('.')) {
        message += ' ';
        // Index of the cause's first letter: "Failed." plus a space gives 8, so "out of memory"
        // becomes "Out of memory". Only ASCII letters are raised.
        const std::size_t first = message.size();
        message += cause;
        if (message[first] >= 'a' && message[first] <= 'z') message[first] = static_cast<char>(message[first] - 'a' + 'A');
    } else {
        message += ": ";
        message += cause;
    }
    return message;
}

} // namespace tessary
