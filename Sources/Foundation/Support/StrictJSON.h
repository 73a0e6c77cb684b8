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

// Records list their fields once, for both directions: a record's field list
// is a callable `eachField(record, visit)` that calls `visit(key, field)` for
// every field in key order; writeRecord and readRecord walk it.

// A path held as a folder's file URL (ending in "/").
template <typename Path>
struct DirectoryURL {
    Path& path;
};
template <typename Path>
DirectoryURL<Path> directoryURL(Path& path) {
    return {path};
}

// The strict reader for the field's type.
void read(const nlohmann::json& object, const char* key, std::string& field);
void read(const nlohmann::json& object, const char* key, bool& field);
void read(const nlohmann::json& object, const char* key, std::int64_t& field);
// An integer that also fits in an int.
void read(const nlohmann::json& object, const char* key, int& field);
void read(const nlohmann::json& object, const char* key, double& field);
void read(const nlohmann::json& object, const char* key, UUID& field);
void read(const nlohmann::json& object, const char* key, Date& field);
void read(const nlohmann::json& object, const char* key, std::vector<std::string>& field);
void read(const nlohmann::json& object, const char* key, std::map<std::string, std::string>& field);
void read(const nlohmann::json& object, const char* key, DirectoryURL<std::filesystem::path> field);

// A field's JSON value: UUIDs as their text, dates as seconds since
// 2001-01-01, folders as absolute file URLs, anything else as it is.
std::string written(const UUID& field);
double written(const Date& field);
std::string written(const DirectoryURL<const std::filesystem::path>& field);
template <typename T>
const T& written(const T& field) {
    return field;
}

template <typename Record, typename EachField>
nlohmann::ordered_json writeRecord(const Record& record, EachField eachField) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    eachField(record, [&](const char* key, const auto& field) { object[key] = written(field); });
    return object;
}

// Reads every field in key order; the first missing or mistyped one throws.
template <typename Record, typename EachField>
void readRecord(const nlohmann::json& object, Record& record, EachField eachField) {
    eachField(record, [&](const char* key, auto&& field) { read(object, key, field); });
}

} // namespace json_fields
} // namespace tessary
