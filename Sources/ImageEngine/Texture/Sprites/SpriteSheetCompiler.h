#pragma once

// Sprite sheets: animation frames (one image file each) packed onto
// power-of-two pages with MaxRects (best short side fit), with trimming,
// folding of repeated frames, extruded borders, padding, optional 90-degree
// rotation and further pages; and the data files game engines read beside
// the page images. Stateless; every operation may run on many threads at once.

#include "ImageEngine/Texture/Sprites/RGBAImage.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tessary {

class SpriteSheetCompiler {
public:
    struct Options {
        bool trim = true;         // cut frames to the bounding box of their non-transparent pixels
        int padding = 0;          // free pixels right of and below every frame's footprint
        int extrude = 0;          // border on all sides filled with the frame's outer pixels
        int maxSheetSize = 8192;  // largest page width and height
        double scale = 1.0;       // applied to every frame's pixel size on loading
        bool allowRotation = false; // frames may be stored turned 90 degrees clockwise
    };

    // One input frame as it lies on a page.
    struct Frame {
        std::string name;            // the frame file's name, extension included
        SpriteRect frame;            // top-left on the sheet (inside the extrusion); unrotated trimmed size
        bool rotated = false;        // stored turned 90 degrees clockwise (covers height × width)
        bool trimmed = false;        // the trimmed size differs from the source size
        SpriteRect spriteSourceSize; // the kept rectangle inside the scaled source
        SpriteSize sourceSize;       // size after scaling, before trimming
        bool isDuplicate = false;    // repeats an earlier frame's pixels and shares its place
        friend bool operator==(const Frame&, const Frame&) = default;
    };

    // The data-file formats, in the order they are offered.
    class DataFormat {
    public:
        enum Value : int { jsonHash, jsonArray, cocos, godot, unity };
        constexpr DataFormat(Value value) : value_(value) {}
        constexpr operator Value() const { return value_; }

        // Exact, case-sensitive: "json", "json-array", "cocos", "godot", "unity".
        static std::optional<DataFormat> fromRawValue(std::string_view rawValue);
        std::string_view rawValue() const;
        static std::span<const DataFormat> allCases();
        std::string_view displayName() const;
        std::string_view fileSuffix() const;
        // The format can say that a frame is stored rotated.
        bool supportsRotation() const;

    private:
        Value value_;
    };

    // One sheet page.
    struct AtlasResult {
        RGBAImage image; // premultiplied; RGBAImage::writePNG writes it straight
        std::vector<Frame> frames;
        int sheetWidth = 0;
        int sheetHeight = 0;
        int duplicateCount = 0;

        // JSON hash (Phaser, PixiJS): frames keyed by name, meta, and an
        // "animations" entry when an animation name is given. Keys sorted,
        // pretty-printed UTF-8; "related_multi_packs" only when not empty.
        std::string jsonHash(std::string_view imageName, const std::optional<std::string>& animationName,
                             const std::vector<std::string>& relatedPacks) const;
        // JSON array: the same entries in page order with a "filename" key.
        std::string jsonArray(std::string_view imageName, const std::vector<std::string>& relatedPacks) const;
        // Cocos2d XML property list (format 3).
        std::string cocosPlist(std::string_view imageName) const;
        // Unity texture-import settings slicing the page into sprites; the
        // guid comes from the SHA-256 of `guidSource`, the image name when
        // none is given. Unity needs guids unique across a project, so a
        // caller that writes sheets of one name into several folders passes
        // the sheet's full path.
        std::string unityMeta(std::string_view imageName, int pixelsPerUnit,
                              std::optional<std::string_view> guidSource = std::nullopt) const;
    };

    struct Atlas {
        std::vector<AtlasResult> pages;

        int frameCount() const;
        int duplicateCount() const;

        // Godot 4 SpriteFrames resource with one looping animation whose
        // frames follow `order` (names no page holds are skipped).
        std::string godotSpriteFrames(const std::vector<std::string>& imageNames, std::string_view animationName,
                                      const std::vector<std::string>& order, double fps) const;
    };

    // What went wrong; what() is the user-facing description.
    class AtlasError : public std::runtime_error {
    public:
        enum class Kind {
            sheetTooLarge,
            frameTooLarge,
            emptyFrameList,
            failedToLoadFrames,
            failedToCreateContext,
            failedToCreateImage,
            cannotReadFrame,
        };
        static AtlasError sheetTooLarge(int limit);
        static AtlasError frameTooLarge(std::string name, int limit);
        static AtlasError emptyFrameList();
        static AtlasError failedToLoadFrames();
        // The cause ("out of memory"), when given, follows as its own sentence.
        static AtlasError failedToCreateContext(std::string_view cause = {});
        static AtlasError failedToCreateImage();
        // `cause` says what is wrong with the file ("it is empty").
        static AtlasError cannotReadFrame(std::string name, std::string_view cause);

        Kind kind() const { return kind_; }
        int limit() const { return limit_; }                     // sheetTooLarge, frameTooLarge
        const std::string& frameName() const { return name_; }  // frameTooLarge, cannotReadFrame

    private:
        AtlasError(Kind kind, const std::string& message, int limit = 0, std::string name = {});
        Kind kind_;
        int limit_;
        std::string name_;
    };

    // Packs the frames (in animation order) onto one or, when allowed, more
    // pages. Files that cannot be decoded are left out silently; throws
    // AtlasError when none is left or the frames cannot be placed.
    Atlas compileAtlas(const std::vector<std::filesystem::path>& framePaths, const Options& options,
                       bool allowMultiplePages) const;
    // The same on one page.
    AtlasResult compile(const std::vector<std::filesystem::path>& framePaths, const Options& options) const;

    // The packing itself, on frames already loaded (name and pixels as
    // decoded and scaled), for callers that hold the pixels in memory.
    struct LoadedFrame {
        std::string name;
        RGBAImage pixels;
    };
    Atlas compileAtlas(std::vector<LoadedFrame> frames, const Options& options, bool allowMultiplePages) const;

    // Decodes and scales every frame, for callers that must not lose one:
    // the first file that cannot be read throws cannotReadFrame naming it.
    static std::vector<LoadedFrame> loadFrames(const std::vector<std::filesystem::path>& framePaths, double scale);
};

} // namespace tessary
