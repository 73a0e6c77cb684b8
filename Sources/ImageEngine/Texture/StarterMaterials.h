#pragma once

// Starter materials: the shipped photos, each made into a tileable PBR
// material (five PNG maps) in a folder of its own under the user's
// Documents, plus a short notes file. A material folder appears only when
// complete: it is assembled in a hidden staging folder and moved into place.

#include "ImageEngine/Render/MaterialScene.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary {

class StarterMaterials {
public:
    // Width and height of every starter map.
    static constexpr int size = 1024;

    struct Material {
        std::string name;            // the folder name, "_" shown as spaces
        std::filesystem::path folder; // identifies the material
        MaterialScene::Maps maps;
        friend bool operator==(const Material& a, const Material& b) { return a.folder == b.folder; }
    };

    // The photo folder: $QN_STARTER_SOURCE when set and not empty (not
    // checked), else the StarterMaterials folder shipped in
    // <prefix>/share/tessary beside the program, when it exists.
    static std::optional<std::filesystem::path> sourceFolder();

    // <Documents>/<appName> Starter Materials.
    static std::filesystem::path destination(std::string_view appName);

    // The folder's JPEG and PNG photos (extension in any case), hidden files
    // skipped, in file-manager order. An unreadable folder has none.
    static std::vector<std::filesystem::path> photos(const std::filesystem::path& folder);

    // The file name without its extension, "_" shown as spaces.
    static std::string displayName(const std::filesystem::path& photo);

    // The complete materials in a destination (a visible folder holding at
    // least a base colour, a normal and a roughness map), by name.
    static std::vector<Material> installed(const std::filesystem::path& destination);

    // True when every photo of the source has its material.
    static bool isComplete(const std::filesystem::path& source, const std::filesystem::path& destination);

    // A photo that could not be installed, with the reason.
    struct Failure {
        std::filesystem::path photo;
        std::string message;
    };
    struct Installation {
        std::vector<Material> materials; // everything installed afterwards
        std::vector<Failure> failures;
    };
    // Called on the installing thread with (done, total, display name), once
    // per photo and finally with (total, total, "").
    using Progress = std::function<void(int done, int total, const std::string& name)>;

    // Makes the missing materials, each at size × size, and rewrites the
    // notes file. A photo that fails (unreadable, a name that cannot be a
    // folder name) is reported in the result and the others go on. Two
    // installs into one destination run one after the other. Throws
    // std::filesystem::filesystem_error when the destination cannot be made
    // or locked.
    static Installation install(const std::filesystem::path& source, const std::filesystem::path& destination, int size,
                                const Progress& progress);

    // The notes file's name and text.
    static constexpr std::string_view notesFileName = "About these materials.txt";
    static std::string notesText();

    // True when a photo's stem can name a folder of the destination: not
    // empty, not "." or "..", no path separator.
    static bool isSafeStem(std::string_view stem);
};

} // namespace tessary
