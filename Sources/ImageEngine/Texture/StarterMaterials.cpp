// Installing the starter materials.

#include "ImageEngine/Texture/StarterMaterials.h"

#include "Foundation/Support/ResourceLocation.h"

#include "Foundation/Support/AtomicFile.h"
#include "Foundation/Support/FileDescriptor.h"
#include "Foundation/Support/Text.h"
#include "Foundation/Support/UserDirectories.h"
#include "ImageEngine/Texture/MaterialFiles.h"
#include "ImageEngine/Texture/MaterialMaker.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <system_error>

namespace tessary {

namespace fs = std::filesystem;

namespace {

// Turns a folder of photos into material folders and reports which ones exist. An install locks
// the destination, scans it for finished materials, builds the missing ones one at a time and
// scans again for its result. The disk is the only record of progress: installed() decides what is
// complete, and both isComplete and install compare its folder names with the photo stems. A new
// material is written to a staging folder beside its final place and then renamed.
constexpr std::array<std::string_view, 3> kPhotoExtensions = {"jpg", "jpeg", "png"};
constexpr std::string_view kLegacyLockFileName = ".tessary-starter-install.lock";

std::string spaced(std::string name) {
    std::replace(name.begin(), name.end(), '_', ' ');
    return name;
}

// Holds an exclusive lock on the destination folder itself for one install:
// no lock file is left among the user's documents.
class InstallLock {
public:
    explicit InstallLock(const fs::path& destination) {
        // O_DIRECTORY makes the open fail when the path is not a folder. O_CLOEXEC keeps the
        // descriptor out of programs started meanwhile, which would otherwise hold the lock open
        // after this object is gone.
        fd_.reset(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd_.valid()) throw fs::filesystem_error("cannot open the destination", destination, std::error_code(errno, std::generic_category()));
        // The call blocks until another install into this folder has finished. A signal can
        // interrupt the wait with EINTR, which is no failure, so the wait starts again.
        while (::flock(fd_.get(), LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            throw fs::filesystem_error("cannot lock the destination", destination, std::error_code(errno, std::generic_category()));
        }
        // The lock file earlier versions left behind.
        std::error_code ignored;
        fs::remove(destination / kLegacyLockFileName, ignored);
    }
    InstallLock(const InstallLock&) = delete;
    InstallLock& operator=(const InstallLock&) = delete;

private:
    FileDescriptor fd_; // closing releases the lock
};

// A folder the install may remove or replace: a direct child of the
// destination, never the destination itself or anything outside it.
fs::path childToReplace(const fs::path& canonicalDestination, const std::string& name) {
    if (!StarterMaterials::isSafeStem(name)) throw std::runtime_error("\"" + name + "\" cannot name a material folder.");
    const fs::path child = canonicalDestination / name;
    // A second check on the finished path: after "." and ".." are resolved in the text, the parent
    // must still be the destination. This matters because the result is handed to remove_all.
    if (child.lexically_normal().parent_path() != canonicalDestination.lexically_normal())
        throw std::runtime_error("\"" + name + "\" lies outside the starter materials folder.");
    return child;
}

// Builds one material. The stem "Old_Brick" is assembled in ".Old_Brick-partial" as
// "Old_Brick_BaseColor.png" and so on, then renamed to "Old_Brick". The maps are computed before
// the disk is touched, so a photo that cannot be processed leaves an existing folder as it was.
void installOne(const fs::path& photo, const std::string& stem, const fs::path& destination, int size) {
    // The openGL convention has to agree with the NormalGL suffix below and with the wording of
    // notesText.
    const MaterialMaker::Maps maps = MaterialMaker::make(photo, size, 2.0, ChannelPacker::NormalConvention::openGL, true);
    const fs::path staging = childToReplace(destination, "." + stem + "-partial");
    const fs::path final = childToReplace(destination, stem);
    std::error_code ignored;
    // An interrupted run can leave a staging folder behind; its files must not end up in the new
    // material.
    fs::remove_all(staging, ignored);
    fs::create_directories(staging);
    try {
        const std::array<std::pair<std::string_view, const PackedTexture*>, 5> files = {{{"BaseColor", &maps.baseColor},
                                                                                         {"Height", &maps.height},
                                                                                         {"NormalGL", &maps.normal},
                                                                                         {"Roughness", &maps.roughness},
                                                                                         {"AO", &maps.ambientOcclusion}}};
        for (const auto& [suffix, texture] : files) texture->writePNG(staging / (stem + "_" + std::string(suffix) + ".png"));
        // A rename cannot replace a folder that still has files in it, so an incomplete one of the
        // same name goes first. If the removal fails, its error is ignored here and the rename
        // reports the problem.
        fs::remove_all(final, ignored);
        fs::rename(staging, final);
    } catch (...) {
        // The error-code form does not report a failed cleanup by throwing a filesystem error, so
        // the rethrow below passes on the original cause.
        fs::remove_all(staging, ignored);
        throw;
    }
}

} // namespace

std::optional<fs::path> StarterMaterials::sourceFolder() {
    // An empty variable counts as unset and falls through to the shipped folder.
    if (const char* override = std::getenv("QN_STARTER_SOURCE"); override && *override) return fs::path(override);
    const auto resources = resourceDirectory();
    if (!resources) return std::nullopt;
    std::error_code error;
    const fs::path folder = *resources / "StarterMaterials";
    // With the error-code overload, a folder whose state cannot be read counts as absent instead
    // of throwing.
    if (!fs::exists(folder, error)) return std::nullopt;
    return folder;
}

fs::path StarterMaterials::destination(std::string_view appName) {
    fs::path documents;
    if (const auto found = documentsDirectory()) {
        documents = *found;
    } else if (const auto home = homeDirectory()) {
        documents = *home / "Documents";
    } else {
        // With neither a documents nor a home folder known, the path is relative and depends on
        // the working directory.
        documents = "Documents";
    }
    return documents / (std::string(appName) + " Starter Materials");
}

std::vector<fs::path> StarterMaterials::photos(const fs::path& folder) {
    std::vector<fs::path> found;
    for (fs::path& entry : material_files::listFolder(folder, false)) {
        const std::string extension = material_files::lowerExtension(entry);
        if (std::find(kPhotoExtensions.begin(), kPhotoExtensions.end(), extension) != kPhotoExtensions.end())
            found.push_back(std::move(entry));
    }
    std::sort(found.begin(), found.end(),
              [](const fs::path& a, const fs::path& b) { return naturalLess(a.filename().string(), b.filename().string()); });
    return found;
}

std::string StarterMaterials::displayName(const fs::path& photo) { return spaced(photo.stem().string()); }

// Reads the state from disk on every call, so folders the user deleted or renamed are noticed.
// Entries that are not folders, or cannot be checked, are skipped.
std::vector<StarterMaterials::Material> StarterMaterials::installed(const fs::path& destination) {
    std::vector<Material> materials;
    for (const fs::path& entry : material_files::listFolder(destination, false)) {
        std::error_code error;
        if (!fs::is_directory(entry, error) || error) continue;
        const auto files = material_files::listFolder(entry, true);
        const auto maps = MaterialScene::find(files);
        // A folder lacking a normal or roughness map does not count as installed, so the next
        // install builds it again. Missing height or AO maps are not checked here.
        if (!maps || !maps->normal || !maps->roughness) continue;
        materials.push_back({spaced(entry.filename().string()), entry, *maps});
    }
    std::sort(materials.begin(), materials.end(), [](const Material& a, const Material& b) { return naturalLess(a.name, b.name); });
    return materials;
}

bool StarterMaterials::isComplete(const fs::path& source, const fs::path& destination) {
    std::set<std::string> names;
    // Compares folder names, not Material::name: there "_" has become a space, so "Old_Brick"
    // would no longer equal its photo's stem. A source without photos counts as complete.
    for (const Material& material : installed(destination)) names.insert(material.folder.filename().string());
    for (const fs::path& photo : photos(source))
        if (!names.contains(photo.stem().string())) return false;
    return true;
}

// A NUL is refused as well as "/", since system calls would end the path at that character and act
// on a shorter name.
bool StarterMaterials::isSafeStem(std::string_view stem) {
    return !stem.empty() && stem != "." && stem != ".." && stem.find('/') == std::string_view::npos &&
           stem.find('\0') == std::string_view::npos;
}

StarterMaterials::Installation StarterMaterials::install(const fs::path& source, const fs::path& destination, int mapSize,
                                                         const Progress& progress) {
    fs::create_directories(destination);
    // The folder must exist before canonical can resolve it. From here on the resolved root is
    // used, so the lock and the parent check in childToReplace refer to the same real folder.
    const fs::path root = fs::canonical(destination);
    const InstallLock lock(root);

    const auto sourcePhotos = photos(source);
    std::set<std::string> done;
    // Scanned after the lock is held: an install that had to wait sees what the other one finished
    // and does not make it again.
    for (const Material& material : installed(root)) done.insert(material.folder.filename().string());

    Installation result;
    const int total = static_cast<int>(sourcePhotos.size());
    for (int i = 0; i < total; ++i) {
        const fs::path& photo = sourcePhotos[static_cast<std::size_t>(i)];
        const std::string stem = photo.stem().string();
        // Reported before the skip below, so the count also advances over materials already
        // present. The first photo reports 0, not 1.
        if (progress) progress(i, total, displayName(photo));
        // Photos sharing a stem share a folder: with "Brick.jpg" and "Brick.png", the later one is
        // skipped once the earlier has succeeded, but is still tried if the earlier failed.
        if (done.contains(stem)) continue;
        try {
            installOne(photo, stem, root, mapSize);
            done.insert(stem);
        } catch (const std::exception& error) {
            result.failures.push_back({photo, error.what()});
        }
    }
    if (progress) progress(total, total, "");
    try {
        writeFileAtomically(root / notesFileName, notesText());
    } catch (const std::exception&) {
        // The notes are a courtesy; the materials are what matters.
    }
    // Scanning again, instead of collecting the new ones, also includes materials from earlier
    // installs.
    result.materials = installed(root);
    return result;
}

// The suffixes listed in the text must stay in step with the file names written by installOne.
std::string StarterMaterials::notesText() {
    return "Starter materials\n"
           "\n"
           "Each folder is a tileable PBR material made by Didov uz Izoveder from one photo:\n"
           "  _BaseColor   colour\n"
           "  _NormalGL    normal map, OpenGL style (Unity, Blender, Godot). Unreal wants DirectX:\n"
           "               drop the file on the app with \"Normal Map: DirectX \u21C4 OpenGL\" to flip it.\n"
           "  _Roughness   roughness\n"
           "  _AO          ambient occlusion\n"
           "  _Height      height / displacement\n"
           "\n"
           "Free to use in any project, commercial ones included. The photos are CC0\n"
           "(public domain), made for Tessary from procedural noise. No credit needed.";
}

} // namespace tessary
