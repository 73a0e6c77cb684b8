#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::FileIngest {

// Turns dropped or named files and folders into the flat list of input files
// one vertical can take. Folders are walked recursively (see walkVisible);
// a location is kept when it is a regular file (a link given directly is
// followed), its name is not hidden, and its lower-cased extension is in
// `allowedExtensions` (lower case, no dot; "" admits files without one).
// Paths come back absolute with "." and ".." removed (links left as they
// are), each once, in file-manager order. Missing or unreadable locations
// are dropped silently; it never fails.
// `skippedLinks`, when given, receives the links found inside folders that
// would otherwise have been taken (visible, allowed extension), in walk order.
// `leaveOut`, when given, is the run's own output folder: a folder walk that
// comes upon it (it lies inside a folder given) takes nothing from it or
// the folders in it, so a rerun never takes the last run's outputs as
// inputs. A folder given is walked whole even when it is the output folder
// itself, and a file given by name is always taken.
std::vector<std::filesystem::path> expand(const std::vector<std::filesystem::path>& locations,
                                          const std::set<std::string>& allowedExtensions,
                                          std::vector<std::filesystem::path>* skippedLinks = nullptr,
                                          const std::filesystem::path& leaveOut = {});

// A name the file manager hides: it begins with ".".
bool isHiddenName(std::string_view fileName);

// The extension that expand matches: after the last ".", ASCII lower-cased,
// "" when there is none.
std::string lowercasedExtension(const std::filesystem::path& path);

// Visits every entry below `folder`, folder by folder: files, folders and
// symbolic links alike. Hidden entries are skipped and hidden
// folders not entered; links to folders are visited but never entered, so
// link loops cannot trap a walk; unreadable folders are passed over. Each
// entry comes with its own type (a link as a link, not what it points to;
// file_type::unknown when that cannot be read).
void walkVisible(const std::filesystem::path& folder,
                 const std::function<void(const std::filesystem::path&, std::filesystem::file_type)>& visit);

} // namespace tessary::FileIngest
