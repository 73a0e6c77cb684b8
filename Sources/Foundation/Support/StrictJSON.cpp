/*
 * Turns single members of a JSON object into typed C++ values, and some typed values back into the
 * form a record is written in. Each reader reaches its value through require, directly or by way
 * of a simpler reader: uuid and fileURL build on string, date on number. A wrong type or range
 * ends in mismatch, so a failed check surfaces as a JSONDecodingError naming the key. The read
 * overloads let a record's field list pick the reader by field type. No state is kept between
 * calls.
 */
#include "Foundation/Support/StrictJSON.h"

#include <cmath>
#include <fmt/format.h>
#include <limits>

#include "Foundation/Support/FileURL.h"

namespace tessary::json_fields {

namespace {
// Being noreturn lets the readers below end in this call without a return statement.
[[noreturn]] void mismatch(const char* key, const char* expected) {
    throw JSONDecodingError(fmt::format("Expected {} for key \"{}\"", expected, key));
}
} // namespace

void requireObject(const nlohmann::json& value, const char* what) {
    if (!value.is_object()) throw JSONDecodingError(fmt::format("Expected a JSON object for {}", what));
}

// The result refers into `object`, so it must not outlive it. A null gets its own message, apart
// from a missing key.
const nlohmann::json& require(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) throw JSONDecodingError(fmt::format("Expected a JSON object holding key \"{}\"", key));
    const auto it = object.find(key);
    if (it == object.end()) throw JSONDecodingError(fmt::format("No value for key \"{}\"", key));
    if (it->is_null()) throw JSONDecodingError(fmt::format("Null value for key \"{}\"", key));
    return *it;
}

std::string string(const nlohmann::json& object, const char* key) {
    const auto& v = require(object, key);
    if (!v.is_string()) mismatch(key, "a string");
    return v.get<std::string>();
}

bool boolean(const nlohmann::json& object, const char* key) {
    const auto& v = require(object, key);
    if (!v.is_boolean()) mismatch(key, "a boolean");
    return v.get<bool>();
}

std::int64_t integer(const nlohmann::json& object, const char* key) {
    const auto& v = require(object, key);
    if (v.is_number_integer()) {
        // The JSON library keeps large positive integers as unsigned; without this check
        // 18446744073709551615 would come out as -1.
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            mismatch(key, "an integer that fits in 64 bits");
        return v.get<std::int64_t>();
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // The bound lies just under 2^63 (about 9.223e18), since casting a double beyond the
        // 64-bit range is undefined. So 3.0 gives 3, while 3.5 and 1e19 fall through to the
        // mismatch.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(d);
    }
    mismatch(key, "an integer");
}

double number(const nlohmann::json& object, const char* key) {
    const auto& v = require(object, key);
    // Integers pass too, so 3 reads as 3.0; beyond 2^53 they may be rounded to the nearest double.
    if (!v.is_number()) mismatch(key, "a number");
    return v.get<double>();
}

UUID uuid(const nlohmann::json& object, const char* key) {
    const auto text = string(object, key);
    if (auto id = UUID::parse(text)) return *id;
    mismatch(key, "a UUID string");
}

Date date(const nlohmann::json& object, const char* key) {
    const double seconds = number(object, key);
    // Dates are held in nanoseconds since 1970: about ±292 years. Anything
    // further out would overflow the conversion.
    using Seconds = std::chrono::duration<double>;
    // The limits count from 1970 but the input from 2001, 978307200 seconds later, so both are
    // shifted by that. The upper limit, about 9223372036 s, becomes about 8245064835 s. The second
    // trimmed at each end absorbs rounding in the doubles.
    const double epochToReference = Seconds(kReferenceDate.time_since_epoch()).count();
    const double low = Seconds(Date::min().time_since_epoch()).count() - epochToReference + 1.0;
    const double high = Seconds(Date::max().time_since_epoch()).count() - epochToReference - 1.0;
    if (!std::isfinite(seconds) || seconds < low || seconds > high) mismatch(key, "a date within range");
    return dateFromReferenceSeconds(seconds);
}

std::filesystem::path fileURL(const nlohmann::json& object, const char* key) {
    const auto text = string(object, key);
    if (auto p = pathFromFileURL(text)) return *p;
    mismatch(key, "a file URL");
}

std::vector<std::string> stringArray(const nlohmann::json& object, const char* key) {
    const auto& v = require(object, key);
    if (!v.is_array()) mismatch(key, "an array of strings");
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& element : v) {
        // One element of another type rejects the whole array; an empty array is valid.
        if (!element.is_string()) mismatch(key, "an array of strings");
        out.push_back(element.get<std::string>());
    }
    return out;
}

std::map<std::string, std::string> stringMap(const nlohmann::json& object, const char* key) {
    const auto& v = require(object, key);
    if (!v.is_object()) mismatch(key, "an object of strings");
    std::map<std::string, std::string> out;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (!it->is_string()) mismatch(key, "an object of strings");
        out.emplace(it.key(), it->get<std::string>());
    }
    return out;
}

// In these overloads the reader finishes before the assignment, so a throw leaves that field as it
// was.
void read(const nlohmann::json& object, const char* key, std::string& field) { field = string(object, key); }
void read(const nlohmann::json& object, const char* key, bool& field) { field = boolean(object, key); }
void read(const nlohmann::json& object, const char* key, std::int64_t& field) { field = integer(object, key); }
void read(const nlohmann::json& object, const char* key, double& field) { field = number(object, key); }
void read(const nlohmann::json& object, const char* key, UUID& field) { field = uuid(object, key); }
void read(const nlohmann::json& object, const char* key, Date& field) { field = date(object, key); }
void read(const nlohmann::json& object, const char* key, std::vector<std::string>& field) {
    field = stringArray(object, key);
}
void read(const nlohmann::json& object, const char* key, std::map<std::string, std::string>& field) {
    field = stringMap(object, key);
}
// Taken by value, yet it holds a reference, so the assignment reaches the caller's path.
void read(const nlohmann::json& object, const char* key, DirectoryURL<std::filesystem::path> field) {
    field.path = fileURL(object, key);
}

void read(const nlohmann::json& object, const char* key, int& field) {
    const auto value = integer(object, key);
    // Checked before narrowing: 3000000000 passes integer() but would wrap to -1294967296 in a
    // 32-bit int.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        mismatch(key, "an integer that fits");
    field = static_cast<int>(value);
}

std::string written(const UUID& field) { return field.uuidString(); }
double written(const Date& field) { return secondsSinceReferenceDate(field); }
std::string written(const DirectoryURL<const std::filesystem::path>& field) {
    // A relative path is resolved against the working directory at the time of writing.
    return fileURLString(std::filesystem::absolute(field.path), true);
}

} // namespace tessary::json_fields
