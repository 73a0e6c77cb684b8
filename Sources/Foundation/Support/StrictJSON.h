#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "Foundation/Support/Dates.h"
#include "Foundation/Support/UUID.h"

namespace tessary {

// Raised when a JSON record lacks a key or holds a value of the wrong type.
class JSONDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Strict readers for JSON records: every key required, null is never a value,
// and no silent conversion between numbers, booleans and strings (which
// nlohmann-json would otherwise do). Unknown keys are the caller's to ignore.
namespace json_fields {

const nlohmann::json& require(const nlohmann::json& object, const char* key);
std::string string(const nlohmann::json& object, const char* key);
bool boolean(const nlohmann::json& object, const char* key);
// An integer; an integral float (3.0) is accepted as the number it is.
std::int64_t integer(const nlohmann::json& object, const char* key);
double number(const nlohmann::json& object, const char* key);
UUID uuid(const nlohmann::json& object, const char* key);
// Seconds since 2001-01-01, as a JSON number.
Date date(const nlohmann::json& object, const char* key);
std::filesystem::path fileURL(const nlohmann::json& object, const char* key);
std::vector<std::string> stringArray(const nlohmann::json& object, const char* key);
std::map<std::string, std::string> stringMap(const nlohmann::json& object, const char* key);
// The object itself must be a JSON object.
void requireObject(const nlohmann::json& value, const char* what);

} // namespace json_fields
} // namespace tessary
