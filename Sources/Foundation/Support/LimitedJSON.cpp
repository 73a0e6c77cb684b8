#include "Foundation/Support/LimitedJSON.h"

#include <fmt/format.h>
#include <string>
#include <utility>
#include <vector>

namespace tessary {

namespace {

using nlohmann::json;

// Builds the document from the reader's events, refusing the container that
// would go past the depth limit (which stops the reader there). nlohmann's
// own parser callback could refuse it too, but its reader scans the enclosing
// container after every object ends: quadratic on a long array of objects.
class BoundedBuilder {
public:
    BoundedBuilder(json& root, int maxDepth) : root_(root), maxDepth_(maxDepth) {}

    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(json::number_integer_t value) { return put(value); }
    bool number_unsigned(json::number_unsigned_t value) { return put(value); }
    bool number_float(json::number_float_t value, const json::string_t&) { return put(value); }
    bool string(json::string_t& value) { return put(std::move(value)); }
    bool binary(json::binary_t& value) { return put(std::move(value)); }

    bool start_object(std::size_t) { return open(json::value_t::object); }
    bool start_array(std::size_t) { return open(json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // A repeated key takes the last value, as nlohmann's own reader does.
    bool key(json::string_t& name) {
        member_ = &(*open_.back())[name];
        return true;
    }

    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        throw error;
    }

    bool tooDeep() const { return tooDeep_; }

private:
    // The place of the value that comes next: the root, the member whose key
    // came last, or a new element of the innermost array.
    json* place(json&& value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        json& container = *open_.back();
        if (container.is_array()) {
            container.push_back(std::move(value));
            return &container.back();
        }
        *member_ = std::move(value);
        return member_;
    }

    bool put(json&& value) {
        place(std::move(value));
        return true;
    }

    bool open(json::value_t type) {
        if (static_cast<int>(open_.size()) >= maxDepth_) {
            tooDeep_ = true;
            return false;
        }
        open_.push_back(place(json(type)));
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    json& root_;
    int maxDepth_;
    std::vector<json*> open_;
    json* member_ = nullptr;
    bool tooDeep_ = false;
};

} // namespace

nlohmann::json parseLimitedJSON(std::string_view text, JSONLimits limits) {
    if (text.size() > limits.maxBytes)
        throw JSONDecodingError(fmt::format("larger than {} bytes ({} bytes)", limits.maxBytes, text.size()));
    json document;
    BoundedBuilder builder(document, limits.maxDepth);
    bool read = false;
    try {
        read = json::sax_parse(text, &builder);
    } catch (const json::exception& error) {
        // Syntax errors, and numbers too large for a double (out_of_range).
        throw JSONDecodingError(fmt::format("not valid JSON: {}", error.what()));
    }
    if (!read) {
        if (builder.tooDeep()) throw JSONDecodingError(fmt::format("nested deeper than {} levels", limits.maxDepth));
        throw JSONDecodingError("not valid JSON");
    }
    return document;
}

} // namespace tessary
