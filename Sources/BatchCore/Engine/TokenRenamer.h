#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "BatchCore/Models/BatchItem.h"
#include "Foundation/Support/Dates.h"

namespace tessary {

// Turns a naming pattern such as "{address}_{index:02}" into the file-name
// stem for one item. The one definition of the token grammar:
//
//   {name}          context variable "name" if given (even empty), else the
//                   item's originalFileName
//   {ext}           context variable "ext" if given, else the item's fileExtension
//   {total}         `total`, unpadded
//   {index}         `index`, unpadded; {index:N} zero-padded to at least N digits
//   {date}          now as "yyyyMMdd"; {date:FORMAT} with a Unicode (CLDR) date
//                   pattern, in the user's locale, calendar and time zone
//   {KEY}           variable KEY: the item's metadata overlaid by the context
//                   variables (the context wins)
//   {KEY:N}         variable KEY read as a whole number, zero-padded to at least
//                   N characters; left as typed when the value is not a number
//
// Tokens are replaced in that order, each step seeing what earlier steps
// inserted. Unknown or malformed tokens stay as typed. Finally each of
// : / \ ? % * | " < > # becomes "_". Nothing else is changed, so the result
// can be empty, "." or start with "-" or ".": see safeFileNameStem.
// Stateless; any number of threads may call it at once.
class TokenRenamer {
public:
    // Padding widths above this are treated as this (a typo like {index:99999999}
    // must not allocate gigabytes).
    static constexpr std::int64_t kMaximumPaddingWidth = 255;

    // No extension is added; callers append their own.
    std::string resolve(std::string_view pattern, const BatchItem& item, std::int64_t index, std::int64_t total,
                        const std::map<std::string, std::string>& contextVariables = {}) const;
    // The same, with the instant that every {date} token of the call shows.
    std::string resolve(std::string_view pattern, const BatchItem& item, std::int64_t index, std::int64_t total,
                        const std::map<std::string, std::string>& contextVariables, Date now) const;

    // Every caller that builds a path from a resolved stem passes it through
    // here first. The result is always one usable path component:
    // - control characters (U+0000-U+001F, U+007F-U+009F) and "/" become "_";
    // - a leading "-" becomes "_", so a name is never read as a tool option;
    // - a leading "." becomes "_", so no output is a hidden file;
    // - an empty stem and "." become "_", and ".." becomes "__", so a name
    //   never means the folder itself or its parent, nor a hidden ".ext" file.
    // Any other stem comes back unchanged.
    static std::string safeFileNameStem(std::string_view stem);
};

} // namespace tessary
