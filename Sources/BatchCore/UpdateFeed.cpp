/*
 * Maps editions to their names through one constant table, builds feed addresses from it and
 * decides whether a feed's version is newer. The name lookups share one search of that table, and
 * the views they return point at string literals, so they stay valid for the whole run.
 */
#include "BatchCore/UpdateFeed.h"

#include "Foundation/Support/Text.h"

#include <array>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Foundation/Support/StrictJSON.h"

#ifndef TESSARY_DOWNLOAD_HOST
#define TESSARY_DOWNLOAD_HOST "quillon.app"
#endif

namespace tessary {

namespace {

struct EditionInfo {
    ProductEdition edition;
    std::string_view keyword;
    std::string_view displayName;
    std::string_view downloadName;
};

// Each keyword must be unique, since the reverse lookup returns the first match. A new edition
// needs a row here, a larger array size and an entry in allProductEditions, which keeps its own
// list.
constexpr std::array<EditionInfo, 4> kEditions{{
    {ProductEdition::suite, "tessary", "Tessary", "Tessary"},
    {ProductEdition::estavue, "estavue", "Estavue Pro", "EstavuePro"},
    {ProductEdition::gridforge, "gridforge", "Gridforge Express", "GridforgeExpress"},
    {ProductEdition::castwell, "castwell", "Castwell", "Castwell"},
}};

const EditionInfo& info(ProductEdition edition) {
    for (const auto& entry : kEditions)
        if (entry.edition == edition) return entry;
    // Reached only for an enum value without a row; it then takes the first row's names, so
    // callers always get a valid reference.
    return kEditions.front();
}

} // namespace

const std::vector<ProductEdition>& allProductEditions() {
    static const std::vector<ProductEdition> editions{ProductEdition::suite, ProductEdition::estavue, ProductEdition::gridforge,
                                                      ProductEdition::castwell};
    return editions;
}

std::string_view keyword(ProductEdition edition) { return info(edition).keyword; }
std::string_view displayName(ProductEdition edition) { return info(edition).displayName; }
std::string_view downloadName(ProductEdition edition) { return info(edition).downloadName; }

std::optional<ProductEdition> productEditionFromKeyword(std::string_view text) {
    for (const auto& entry : kEditions)
        if (entry.keyword == text) return entry.edition;
    return std::nullopt;
}

// ---- The feed record -----------------------------------------------------------

UpdateFeedError::UpdateFeedError(std::optional<long> statusCode)
    : std::runtime_error(statusCode ? fmt::format("The update server sent a bad response (HTTP status {}).", *statusCode)
                                    : std::string("The update server sent a bad response.")),
      statusCode_(statusCode) {}

std::string_view UpdateInfo::downloadHost() { return TESSARY_DOWNLOAD_HOST; }

// The path uses the download name, not the keyword, so changing that column also moves the
// edition's feed.
std::string UpdateInfo::feedURL(ProductEdition edition) {
    return fmt::format("https://{}/downloads/{}.json", downloadHost(), downloadName(edition));
}

bool UpdateInfo::isNewer(std::string_view version, std::int64_t build) const {
    // The build counts only when the versions compare equal: 1.2 build 7 is newer than 1.2 build
    // 6, but 1.1 build 9 is not newer than 1.2 build 3. Equal version and build give false.
    const int order = compareVersionText(version_, version);
    if (order != 0) return order > 0;
    return build < build_;
}

int compareVersionText(std::string_view a, std::string_view b) { return numericCompare(a, b); }

} // namespace tessary
