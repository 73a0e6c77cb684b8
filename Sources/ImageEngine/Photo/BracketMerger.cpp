/*
 * Finds the exposure brackets in a photo's folder and decodes their frames. A lookup lists the
 * folder, builds a stamp from names and modification times, and regroups only when the stamp
 * differs from the one cached for that folder. Regrouping reads each photo's metadata into a shot,
 * sorts the shots by capture time and cuts the sequence into runs, keeping those that span enough
 * exposure. The cache is shared by the whole process behind a mutex that is free while files are
 * read. Frame loading is separate: it spreads the caller's decoder over the shared pool and
 * reports failures after the last load ends.
 */
#include "ImageEngine/Photo/BracketMerger.h"

#include "Foundation/Metadata/MetadataIO.h"
#include "Foundation/Support/Text.h"
#include "Foundation/Support/ThreadPool.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <exception>
#include <fmt/format.h>
#include <limits>
#include <memory>
#include <new>
#include <string_view>
#include <system_error>
#include <unordered_map>

namespace tessary {
namespace fs = std::filesystem;

namespace {

using Groups = std::vector<std::vector<fs::path>>;

// Grouping of one folder, valid while the folder's stamp is unchanged.
struct FolderGroups {
    // Each listed photo's "name:ticks" in list order, joined with '|'; adding, removing, renaming
    // or modifying a photo changes it.
    std::string stamp;
    // Shared and const, so a caller can go on reading a grouping after another thread has replaced
    // the cache entry.
    std::shared_ptr<const Groups> groups;
};

struct BracketCache {
    std::mutex lock; // held only to look up and to store
    std::unordered_map<std::string, FolderGroups> folders;
};

BracketCache& bracketCache() {
    static BracketCache cache;
    return cache;
}

struct ListedPhoto {
    fs::path path;
    std::string name;
    std::string stampPart;
};

// Keeps the visible files whose lower-cased extension is in the set, in natural name order. A
// folder that cannot be opened gives an empty list.
std::vector<ListedPhoto> listPhotos(const fs::path& folder, const std::set<std::string>& extensions) {
    std::vector<ListedPhoto> photos;
    if (extensions.empty()) return photos;
    std::error_code error;
    // A bare file name has an empty parent path, which stands for the current directory here.
    fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        std::string name = it->path().filename().string();
        if (name.empty() || name.front() == '.') continue;
        std::string extension = it->path().extension().string();
        // extension() includes the leading dot, while the set holds extensions without it.
        if (!extension.empty()) extension.erase(0, 1);
        if (!extensions.contains(asciiLowercase(extension))) continue;
        std::error_code timeError;
        const auto modified = it->last_write_time(timeError);
        // Only equality matters, so the clock's own count will do.
        const auto ticks = timeError ? 0 : static_cast<long long>(modified.time_since_epoch().count());
        // Built from the folder as passed in, not from the iterator's path, so with an empty
        // folder "b.jpg" stays "b.jpg" and does not become "./b.jpg".
        photos.push_back({folder / name, name, fmt::format("{}:{}", name, ticks)});
    }
    // An error midway leaves a partial list, which could pass off part of a bracket as the whole;
    // the folder counts as empty instead.
    if (error) photos.clear();
    // Directory order is unspecified; sorting keeps the stamp the same between listings of an
    // unchanged folder.
    std::sort(photos.begin(), photos.end(), [](const ListedPhoto& a, const ListedPhoto& b) { return naturalLess(a.name, b.name); });
    return photos;
}

// Reads exactly `count` decimal digits, refusing signs and spaces. The caller must make sure that
// at + count lies within the text.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// "yyyy:MM:dd HH:mm:ss" in the local time zone. Parsed by hand so the
// user's locale has no say.
std::optional<Date> parseCaptureTime(std::string_view text) {
    // The length check comes first: it makes the fixed offsets here and in the digits() calls
    // valid.
    if (text.size() != 19 || text[4] != ':' || text[7] != ':' || text[10] != ' ' || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    const auto year = digits(text, 0, 4);
    const auto month = digits(text, 5, 2);
    const auto day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2);
    const auto minute = digits(text, 14, 2);
    const auto second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    // Checked before mktime, which would quietly turn 30 February into a day in March; a blank
    // "0000:00:00" date fails here too.
    const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    std::tm local{};
    local.tm_year = *year - 1900;
    local.tm_mon = *month - 1;
    local.tm_mday = *day;
    local.tm_hour = *hour;
    local.tm_min = *minute;
    local.tm_sec = *second;
    // A negative value lets mktime work out whether daylight saving time applied on that date.
    local.tm_isdst = -1;
    // glibc guards its time-zone state with a lock of its own that race
    // checkers cannot see; one lock of ours keeps the calls visibly apart.
    static std::mutex zoneLock;
    std::time_t seconds = 0;
    {
        std::lock_guard lock(zoneLock);
        seconds = std::mktime(&local);
    }
    if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
    return std::chrono::system_clock::from_time_t(seconds);
}

// Sub-second digits as the fraction they write: "7" is 0.7 s, "25" 0.25 s.
std::optional<double> subsecondFraction(std::string_view text) {
    // The "0." prefix keeps leading zeros significant: "05" becomes 0.05. The whole text must
    // parse, so "5e3" or a trailing space gives none.
    const std::string number = fmt::format("0.{}", text);
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value, std::chars_format::fixed);
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

std::optional<double> positiveReal(const MetadataBlock& exif, std::string_view key) {
    const MetadataValue* value = exif.find(key);
    if (value == nullptr) return std::nullopt;
    const auto number = value->asReal();
    // A zero aperture or speed (manual lenses, unknown ISO) would make the
    // exposure value infinite; such frames are read as the defaults instead.
    if (!number || !(*number > 0) || !std::isfinite(*number)) return std::nullopt;
    return number;
}

} // namespace

BracketMerger::MergeError::MergeError(Code code)
    : std::runtime_error([code] {
          // The message has to exist before the base class is constructed, hence a lambda called
          // on the spot. renderFailed shares the final return.
          switch (code) {
          case Code::noImages: return "No photos to merge.";
          case Code::tooSmall: return "The photos are too small to merge.";
          case Code::sizeMismatch: return "The bracketed photos aren't all the same size.";
          case Code::renderFailed: break;
          }
          return "Could not render the merged photo.";
      }()),
      code_(code) {}

MergeGate& MergeGate::shared() {
    static MergeGate gate;
    return gate;
}

namespace {

// The folder's brackets, from the cache while its photos are unchanged.
std::shared_ptr<const Groups> folderGroups(const fs::path& folder, const std::set<std::string>& extensions) {
    // The folder is listed on every call, since only a fresh stamp can show that the cache entry
    // still holds; a hit saves the metadata reads. The extensions are not part of the key, but a
    // different selection of files gives a different stamp.
    const std::vector<ListedPhoto> photos = listPhotos(folder, extensions);
    std::string stamp;
    for (const ListedPhoto& listed : photos) {
        if (!stamp.empty()) stamp += '|';
        stamp += listed.stampPart;
    }

    const std::string key = folder.string();
    BracketCache& cache = bracketCache();
    std::shared_ptr<const Groups> groups;
    {
        std::lock_guard lock(cache.lock);
        const auto found = cache.folders.find(key);
        if (found != cache.folders.end() && found->second.stamp == stamp) groups = found->second.groups;
    }
    // Runs without the lock, so two threads may group the same folder at once; the later store
    // simply replaces the earlier one.
    if (!groups) {
        std::vector<BracketMerger::Shot> shots;
        shots.reserve(photos.size());
        for (const ListedPhoto& listed : photos)
            if (auto read = BracketMerger::shot(listed.path)) shots.push_back(std::move(*read));
        groups = std::make_shared<const Groups>(BracketMerger::group(std::move(shots)));
        std::lock_guard lock(cache.lock);
        cache.folders.insert_or_assign(key, FolderGroups{std::move(stamp), groups});
    }
    return groups;
}

} // namespace

std::vector<fs::path> BracketMerger::brackets(const fs::path& photo, const std::set<std::string>& extensions) {
    return brackets(std::vector<fs::path>{photo}, extensions).front();
}

std::vector<std::vector<fs::path>> BracketMerger::brackets(const std::vector<fs::path>& photos,
                                                           const std::set<std::string>& extensions) {
    // Per folder: its brackets, and each member's bracket by its plain spelling.
    struct Folder {
        std::shared_ptr<const Groups> groups;
        std::unordered_map<std::string, std::size_t> bracketOf;
    };
    std::unordered_map<std::string, Folder> folders;
    std::vector<std::vector<fs::path>> result;
    result.reserve(photos.size());
    for (const fs::path& photo : photos) {
        // Spelled plainly, so "a/./b.jpg" and "a/b.jpg" share a folder and a cache entry.
        const fs::path wanted = photo.lexically_normal();
        const fs::path folder = wanted.parent_path();
        // Only the first photo of a folder lists and groups it; later ones reuse the entry, even
        // if the folder changes during the call.
        auto [entry, fresh] = folders.try_emplace(folder.string());
        if (fresh) {
            entry->second.groups = folderGroups(folder, extensions);
            const Groups& groups = *entry->second.groups;
            for (std::size_t b = 0; b < groups.size(); ++b)
                for (const fs::path& member : groups[b]) entry->second.bracketOf.try_emplace(member.lexically_normal().string(), b);
        }
        const auto found = entry->second.bracketOf.find(wanted.string());
        // A photo in no bracket comes back in the caller's own spelling, whereas bracket members
        // are spelled from the normalised folder.
        result.push_back(found == entry->second.bracketOf.end() ? std::vector<fs::path>{photo}
                                                                : (*entry->second.groups)[found->second]);
    }
    return result;
}

std::optional<BracketMerger::Shot> BracketMerger::shot(const fs::path& url) {
    ImageMetadata metadata;
    try {
        metadata = readImageMetadata(url);
    } catch (const std::bad_alloc&) {
        // Not an unreadable frame: a bracket found short would hide it.
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Refuses sides below 1 or too large for int, so the narrowing cast cannot change the value.
    const auto side = [](const std::optional<std::int64_t>& value) -> std::optional<int> {
        if (!value || *value < 1 || *value > std::numeric_limits<int>::max()) return std::nullopt;
        return static_cast<int>(*value);
    };
    const auto width = side(metadata.pixelWidth);
    const auto height = side(metadata.pixelHeight);
    if (!width || !height) return std::nullopt;

    Shot result;
    result.url = url;
    result.width = *width;
    result.height = *height;
    const MetadataBlock exif = metadata.exif.value_or(MetadataBlock{});

    if (const MetadataValue* original = exif.find("DateTimeOriginal")) {
        if (const auto text = original->asText()) {
            result.time = parseCaptureTime(*text);
            if (result.time) {
                const MetadataValue* subsecond = exif.find("SubSecTimeOriginal");
                const auto subsecondText = subsecond != nullptr ? subsecond->asText() : std::nullopt;
                if (subsecondText) {
                    if (const auto fraction = subsecondFraction(*subsecondText))
                        *result.time += std::chrono::round<Date::duration>(std::chrono::duration<double>(*fraction));
                }
            }
        }
    }

    const MetadataValue* exposure = exif.find("ExposureTime");
    const auto seconds = exposure != nullptr ? exposure->asReal() : std::nullopt;
    if (seconds && std::isfinite(*seconds)) {
        result.exposureTime = *seconds;
        if (*seconds > 0) {
            // f/8 at 1/64 s and ISO 100 gives log2(64 × 64) = 12; the same at ISO 400 gives 12 − 2
            // = 10. Brighter exposures have lower values.
            const double aperture = positiveReal(exif, "FNumber").value_or(8.0);
            const double iso = positiveReal(exif, "ISOSpeedRatings").value_or(100.0);
            result.exposureValue = std::log2(aperture * aperture / *seconds) - std::log2(iso / 100.0);
        }
    }
    return result;
}

std::vector<std::vector<fs::path>> BracketMerger::group(std::vector<Shot> shots) {
    // Everything below dereferences time and exposureValue unchecked, which this filter makes
    // valid.
    std::erase_if(shots, [](const Shot& s) { return !s.time || !s.exposureValue; });
    // File names settle equal times, as in a burst without sub-second digits.
    std::stable_sort(shots.begin(), shots.end(), [](const Shot& a, const Shot& b) {
        if (*a.time != *b.time) return *a.time < *b.time;
        return a.url.filename().string() < b.url.filename().string();
    });

    Groups result;
    // Points into `shots`, which must not be resized or reordered from here on.
    std::vector<const Shot*> open;
    // Ends the current run, keeping it only if it qualifies as a bracket. Values 12, 14, 10 span 4
    // and are kept; 12 and 12.5 are dropped.
    const auto close = [&] {
        if (open.size() >= 2) {
            const auto [low, high] = std::minmax_element(open.begin(), open.end(), [](const Shot* a, const Shot* b) {
                return *a->exposureValue < *b->exposureValue;
            });
            if (*(*high)->exposureValue - *(*low)->exposureValue >= 0.9) {
                std::vector<fs::path> bracket;
                bracket.reserve(open.size());
                for (const Shot* s : open) bracket.push_back(s->url);
                result.push_back(std::move(bracket));
            }
        }
        open.clear();
    };

    for (const Shot& s : shots) {
        if (!open.empty()) {
            const Shot& last = *open.back();
            // Compared with the whole run, not just the last frame: in 12, 14, 10, 12, 14, 10 the
            // fourth shot repeats the first and starts a second bracket.
            const bool repeats = std::any_of(open.begin(), open.end(), [&](const Shot* o) {
                return std::abs(*o->exposureValue - *s.exposureValue) < 0.3;
            });
            const double gap = std::chrono::duration<double>(*s.time - *last.time).count();
            // After a 2 s exposure the next frame may be stamped up to 5 s later, so long
            // exposures do not split their own bracket.
            const bool tooLate = gap > last.exposureTime + 3.0;
            const bool otherSize = s.width != last.width || s.height != last.height;
            if (repeats || tooLate || otherSize || open.size() >= 9) close();
        }
        // Pushed after any close(), so the shot that ended a run opens the next one.
        open.push_back(&s);
    }
    // The last run has no following shot to end it.
    close();
    return result;
}

std::vector<Image> BracketMerger::loadFrames(std::size_t count, const std::function<Image(std::size_t)>& load) {
    std::vector<Image> frames(count);
    std::vector<std::exception_ptr> failures(count);
    const int pieces = static_cast<int>(count);
    // One piece per frame, each writing only its own slots in `frames` and `failures`, so no lock
    // is needed.
    ThreadPool::shared().forEachPiece(pieces, pieces, [&](int piece) {
        const auto i = static_cast<std::size_t>(piece);
        try {
            frames[i] = load(i);
        } catch (...) {
            // Held back so that one failed load does not stop the others, and so that the
            // exception passed on does not depend on thread timing.
            failures[i] = std::current_exception();
        }
    });
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
    return frames;
}

} // namespace tessary
