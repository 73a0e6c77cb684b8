/*
 * Fills page results by hand, with no packing and no pixels, and checks the text that the
 * sprite-sheet compiler writes from them as JSON, property list, Unity import settings and Godot
 * resource. The first tests compare whole texts byte for byte, so key order, indentation and
 * number format all count. The next ones read the JSON and the property list back with
 * nlohmann-json and libplist. The last group sends awkward names through the writers and checks,
 * with a small Godot scanner, libyaml and the same two parsers, that a name stays one string and
 * adds no structure. The constant frames near the top are shared by these tests and copied into
 * each page.
 */
#include "ImageEngine/Texture/Sprites/SpriteSheetCompiler.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <plist/plist.h>
#include <yaml.h>

#include <clocale>
#include <locale>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

namespace tessary {
namespace {

using Compiler = SpriteSheetCompiler;
using Frame = SpriteSheetCompiler::Frame;

// Derives the trimmed flag from sizes alone, so a test can't set it wrongly: a kept 59 × 64 of a
// 64 × 64 source counts as trimmed, a kept 32 × 32 of 32 × 32 does not. The offset of the kept
// rectangle is not looked at.
Frame makeFrame(std::string name, SpriteRect frame, bool rotated, SpriteRect source, SpriteSize sourceSize, bool duplicate = false) {
    return Frame{std::move(name), frame, rotated,
                 source.width != sourceSize.width || source.height != sourceSize.height, source, sourceSize, duplicate};
}

// Builds a page as the packer would hand it over, but leaves its image unset, since the writers
// under test need only the rectangles and the sheet size.
Compiler::AtlasResult page(std::vector<Frame> frames, int width, int height) {
    Compiler::AtlasResult result;
    result.frames = std::move(frames);
    result.sheetWidth = width;
    result.sheetHeight = height;
    // Counts from result.frames because the parameter has been moved from by now. Without this
    // loop a page holding kIdleCopy would report no duplicate.
    for (const Frame& frame : result.frames) result.duplicateCount += frame.isDuplicate ? 1 : 0;
    return result;
}

const Frame kIdle = makeFrame("hero_idle.png", {0, 0, 32, 32}, false, {0, 0, 32, 32}, {32, 32});
// Trimmed on both sides: 3 columns cut on the left and 64 - 3 - 59 = 2 on the right. The uneven
// cut moves the kept centre off the source centre, which the offset, pivot and margin checks below
// depend on.
const Frame kRun = makeFrame("hero_run.png", {32, 0, 59, 64}, false, {3, 0, 59, 64}, {64, 64});
// Rotated, yet the rectangle keeps the unturned size of 10 × 20; on the sheet it covers 20 × 10.
// One row is cut at the top, which gives a vertical offset to check.
const Frame kSpark = makeFrame("spark.png", {91, 0, 10, 20}, true, {0, 1, 10, 20}, {10, 21});
// A duplicate shares the sheet rectangle of kIdle but has its own source: 35 wide with 3 empty
// columns on the left.
const Frame kIdleCopy = makeFrame("hero_idle_copy.png", {0, 0, 32, 32}, false, {3, 0, 32, 32}, {35, 32}, true);
// Also starts at (0, 0), so it must go on another page than kIdle; the two-page Godot tests use it
// that way.
const Frame kJump = makeFrame("hero_jump.png", {0, 0, 16, 16}, false, {0, 0, 16, 16}, {16, 16});

// ---- Byte-for-byte texts -------------------------------------------------

TEST(SpriteDataGoldenTest, JSONHash) {
    // Keys come in alphabetical order at each level, with two spaces of indentation and no line
    // break at the end. spark.png is marked trimmed because 20 of its 21 rows are kept, and its
    // rotated frame is still written as 10 wide and 20 high.
    const std::string expected = R"({
  "animations": {
    "walk": [
      "hero_idle.png",
      "spark.png"
    ]
  },
  "frames": {
    "hero_idle.png": {
      "frame": {
        "h": 32,
        "w": 32,
        "x": 0,
        "y": 0
      },
      "rotated": false,
      "sourceSize": {
        "h": 32,
        "w": 32
      },
      "spriteSourceSize": {
        "h": 32,
        "w": 32,
        "x": 0,
        "y": 0
      },
      "trimmed": false
    },
    "spark.png": {
      "frame": {
        "h": 20,
        "w": 10,
        "x": 91,
        "y": 0
      },
      "rotated": true,
      "sourceSize": {
        "h": 21,
        "w": 10
      },
      "spriteSourceSize": {
        "h": 20,
        "w": 10,
        "x": 0,
        "y": 1
      },
      "trimmed": true
    }
  },
  "meta": {
    "app": "Tessary",
    "format": "RGBA8888",
    "image": "sheets/walk.png",
    "scale": "1",
    "size": {
      "h": 64,
      "w": 128
    },
    "version": "1.0"
  }
})";
    // The animation name adds the "animations" block, which lists the frames in page order. The
    // empty list of related packs leaves "related_multi_packs" out of "meta".
    EXPECT_EQ(page({kIdle, kSpark}, 128, 64).jsonHash("sheets/walk.png", std::string("walk"), {}), expected);
}

TEST(SpriteDataGoldenTest, JSONArrayWithRelatedPacks) {
    // In the array form each frame carries its name as "filename" in place of being keyed by it,
    // so page order survives. The related packs are listed in the order they are passed.
    const std::string expected = R"({
  "frames": [
    {
      "filename": "hero_idle.png",
      "frame": {
        "h": 32,
        "w": 32,
        "x": 0,
        "y": 0
      },
      "rotated": false,
      "sourceSize": {
        "h": 32,
        "w": 32
      },
      "spriteSourceSize": {
        "h": 32,
        "w": 32,
        "x": 0,
        "y": 0
      },
      "trimmed": false
    }
  ],
  "meta": {
    "app": "Tessary",
    "format": "RGBA8888",
    "image": "walk-0.png",
    "related_multi_packs": [
      "walk-1.json",
      "walk-2.json"
    ],
    "scale": "1",
    "size": {
      "h": 32,
      "w": 32
    },
    "version": "1.0"
  }
})";
    EXPECT_EQ(page({kIdle}, 32, 32).jsonArray("walk-0.png", {"walk-1.json", "walk-2.json"}), expected);
}

TEST(SpriteDataGoldenTest, CocosPropertyList) {
    // spriteOffset is the kept centre minus the source centre, with y pointing up. For hero_run
    // that is 3 + 59/2 - 64/2 = 0.5. For spark it is 1 + 20/2 - 21/2 = 0.5 downwards, so it is
    // written as -0.50. Whole numbers have no decimals, others have two.
    const std::string expected = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>frames</key>
	<dict>
		<key>hero_idle.png</key>
		<dict>
			<key>aliases</key>
			<array/>
			<key>spriteOffset</key>
			<string>{0,0}</string>
			<key>spriteSize</key>
			<string>{32,32}</string>
			<key>spriteSourceSize</key>
			<string>{32,32}</string>
			<key>textureRect</key>
			<string>{{0,0},{32,32}}</string>
			<key>textureRotated</key>
			<false/>
		</dict>
		<key>hero_run.png</key>
		<dict>
			<key>aliases</key>
			<array/>
			<key>spriteOffset</key>
			<string>{0.50,0}</string>
			<key>spriteSize</key>
			<string>{59,64}</string>
			<key>spriteSourceSize</key>
			<string>{64,64}</string>
			<key>textureRect</key>
			<string>{{32,0},{59,64}}</string>
			<key>textureRotated</key>
			<false/>
		</dict>
		<key>spark.png</key>
		<dict>
			<key>aliases</key>
			<array/>
			<key>spriteOffset</key>
			<string>{0,-0.50}</string>
			<key>spriteSize</key>
			<string>{10,20}</string>
			<key>spriteSourceSize</key>
			<string>{10,21}</string>
			<key>textureRect</key>
			<string>{{91,0},{10,20}}</string>
			<key>textureRotated</key>
			<true/>
		</dict>
	</dict>
	<key>metadata</key>
	<dict>
		<key>format</key>
		<integer>3</integer>
		<key>pixelFormat</key>
		<string>RGBA8888</string>
		<key>premultiplyAlpha</key>
		<false/>
		<key>realTextureFileName</key>
		<string>sheet.png</string>
		<key>size</key>
		<string>{128,64}</string>
		<key>textureFileName</key>
		<string>sheet.png</string>
	</dict>
</dict>
</plist>
)";
    // The frames go in as spark, idle, run and are expected in name order, which shows that the
    // dictionary is sorted and doesn't follow the page.
    EXPECT_EQ(page({kSpark, kIdle, kRun}, 128, 64).cocosPlist("sheet.png"), expected);
}

TEST(SpriteDataGoldenTest, UnityImportSettings) {
    // guid: the first 16 bytes of SHA-256("sheet.png").
    const std::string expected = R"(fileFormatVersion: 2
guid: 566fc07c42bea8ac81ecd163dd130f33
TextureImporter:
  serializedVersion: 11
  mipmaps:
    enableMipMap: 0
  textureType: 8
  spriteMode: 2
  spritePixelsToUnits: 100
  alphaIsTransparency: 1
  filterMode: 1
  spriteSheet:
    serializedVersion: 2
    sprites:
    - serializedVersion: 2
      name: hero_idle
      rect:
        serializedVersion: 2
        x: 0
        y: 32
        width: 32
        height: 32
      alignment: 9
      pivot: {x: 0.5000, y: 0.5000}
      border: {x: 0, y: 0, z: 0, w: 0}
    - serializedVersion: 2
      name: hero_run
      rect:
        serializedVersion: 2
        x: 32
        y: 0
        width: 59
        height: 64
      alignment: 9
      pivot: {x: 0.4915, y: 0.5000}
      border: {x: 0, y: 0, z: 0, w: 0}
    - serializedVersion: 2
      name: hero_idle_copy
      rect:
        serializedVersion: 2
        x: 0
        y: 32
        width: 32
        height: 32
      alignment: 9
      pivot: {x: 0.4531, y: 0.5000}
      border: {x: 0, y: 0, z: 0, w: 0}
)";
    // Unity rectangles count y from the bottom of the sheet: hero_idle gets 64 - 0 - 32 = 32 and
    // hero_run 64 - 0 - 64 = 0. The pivot is the source centre as a share of the kept rectangle:
    // (32 - 3) / 59 = 0.4915 for hero_run and (17.5 - 3) / 32 = 0.4531 for the copy. The duplicate
    // has an entry of its own with the same rectangle, and names lose their extension.
    EXPECT_EQ(page({kIdle, kRun, kIdleCopy}, 128, 64).unityMeta("sheet.png", 100), expected);
}

TEST(SpriteDataGoldenTest, GodotSpriteFramesOverTwoPages) {
    // load_steps is 7 from two images, four atlas textures and the resource itself. Only the
    // trimmed hero_run has a margin line: 3 and 0 are the left and top offsets, 5 and 0 are the
    // total width and height cut off (64 - 59 = 5).
    const std::string expected = R"([gd_resource type="SpriteFrames" load_steps=7 format=3]

[ext_resource type="Texture2D" path="walk-0.png" id="1"]
[ext_resource type="Texture2D" path="walk-1.png" id="2"]

[sub_resource type="AtlasTexture" id="AtlasTexture_0"]
atlas = ExtResource("1")
region = Rect2(0, 0, 32, 32)

[sub_resource type="AtlasTexture" id="AtlasTexture_1"]
atlas = ExtResource("2")
region = Rect2(0, 0, 16, 16)

[sub_resource type="AtlasTexture" id="AtlasTexture_2"]
atlas = ExtResource("1")
region = Rect2(32, 0, 59, 64)
margin = Rect2(3, 0, 5, 0)

[sub_resource type="AtlasTexture" id="AtlasTexture_3"]
atlas = ExtResource("1")
region = Rect2(0, 0, 32, 32)

[resource]
animations = [{
"frames": [{
"duration": 1.0,
"texture": SubResource("AtlasTexture_0")
}, {
"duration": 1.0,
"texture": SubResource("AtlasTexture_1")
}, {
"duration": 1.0,
"texture": SubResource("AtlasTexture_2")
}, {
"duration": 1.0,
"texture": SubResource("AtlasTexture_3")
}],
"loop": true,
"name": &"walk",
"speed": 12.0
}]
)";
    // Names are looked up over both pages, so hero_jump refers to image "2". missing.png is
    // dropped without leaving a gap in the numbering, and the second hero_idle gets a texture
    // entry of its own.
    const Compiler::Atlas atlas{{page({kIdle, kRun}, 128, 64), page({kJump}, 16, 16)}};
    EXPECT_EQ(atlas.godotSpriteFrames({"walk-0.png", "walk-1.png"}, "walk",
                                      {"hero_idle.png", "missing.png", "hero_jump.png", "hero_run.png", "hero_idle.png"}, 12),
              expected);
}

TEST(SpriteDataGoldenTest, GodotWithNoItemsAndAFractionalSpeed) {
    const Compiler::Atlas atlas{{page({kIdle}, 32, 32)}};
    const std::string text = atlas.godotSpriteFrames({"a.png"}, "idle", {"nothing.png"}, 7.5);
    // With no frame found, only the image and the resource itself are left, which makes 2.
    EXPECT_NE(text.find("load_steps=2 format=3]"), std::string::npos);
    EXPECT_NE(text.find("\"frames\": [],\n\"loop\": true,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"speed\": 7.5\n}]\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("sub_resource"), std::string::npos);
}

// Swaps the decimal and thousands marks, so a writer that formats numbers through the global
// locale would give "0,4915" or "7,5" and fail the checks below.
struct DecimalComma : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The string holds one character of value 3, not the digit: it asks for groups of three, so
    // 1234 would print as 1.234.
    std::string do_grouping() const override { return "\3"; }
};

TEST(SpriteDataGoldenTest, NumbersIgnoreTheProcessLocale) {
    // A decimal comma in the C++ global locale, and in the C locale where
    // such a locale is installed.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // Copied at once, because a later setlocale call may overwrite the string that the pointer
    // refers to.
    const std::string saved = previous ? previous : "C";
    // If neither locale is installed, both calls return null and the C locale stays as it was; the
    // C++ part of the check still works.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) std::setlocale(LC_ALL, "fr_FR.UTF-8");
    // The new locale takes ownership of the facet and deletes it, so there is no delete here.
    const std::locale savedGlobal = std::locale::global(std::locale(std::locale::classic(), new DecimalComma));
    const std::string unity = page({kRun}, 128, 64).unityMeta("sheet.png", 100);
    const std::string plistText = page({kRun}, 128, 64).cocosPlist("sheet.png");
    const std::string godot = Compiler::Atlas{{page({kRun}, 128, 64)}}.godotSpriteFrames({"a.png"}, "run", {"hero_run.png"}, 7.5);
    // Both locales are put back before the checks run. The C++ one goes first, since setting a
    // named global locale also sets the C locale and would undo the line after it.
    std::locale::global(savedGlobal);
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_NE(unity.find("pivot: {x: 0.4915, y: 0.5000}"), std::string::npos);
    EXPECT_NE(plistText.find("{0.50,0}"), std::string::npos);
    EXPECT_NE(godot.find("\"speed\": 7.5\n"), std::string::npos);
}

// ---- Read back by the real parsers ---------------------------------------

TEST(SpriteDataParseTest, JSONFormatsParseWithTheirValues) {
    // Holds one frame of each kind: plain, trimmed, rotated and duplicate.
    const Compiler::AtlasResult sheet = page({kIdle, kRun, kSpark, kIdleCopy}, 128, 64);
    const auto hash = nlohmann::json::parse(sheet.jsonHash("sheet.png", std::nullopt, {}));
    // No animation name and no related packs were given, so both keys must be missing altogether,
    // not present as null or empty.
    EXPECT_FALSE(hash.contains("animations"));
    EXPECT_FALSE(hash["meta"].contains("related_multi_packs"));
    EXPECT_EQ(hash["meta"]["scale"], "1");
    EXPECT_EQ(hash["frames"].size(), 4u);
    // The copy points at the same place on the sheet but keeps its own offset within its source,
    // checked on the next line.
    EXPECT_EQ(hash["frames"]["hero_idle_copy.png"]["frame"], hash["frames"]["hero_idle.png"]["frame"]);
    EXPECT_EQ(hash["frames"]["hero_idle_copy.png"]["spriteSourceSize"]["x"], 3);

    const auto array = nlohmann::json::parse(sheet.jsonArray("sheet.png", {}));
    // Stops the test on a wrong count, because indexing a constant JSON array past its end is
    // undefined.
    ASSERT_EQ(array["frames"].size(), 4u);
    EXPECT_EQ(array["frames"][2]["filename"], "spark.png");
    EXPECT_EQ(array["frames"][2]["rotated"], true);
    EXPECT_EQ(array["meta"]["size"]["w"], 128);
}

TEST(SpriteDataParseTest, JSONHashKeepsTheLastFrameOfARepeatedName) {
    Frame second = kRun;
    // Both frames now share one name but differ in width, 32 against 59, so the width that is read
    // back tells which of them was kept.
    second.name = kIdle.name;
    const auto hash = nlohmann::json::parse(page({kIdle, second}, 128, 64).jsonHash("s.png", std::string("a"), {}));
    EXPECT_EQ(hash["frames"].size(), 1u);
    EXPECT_EQ(hash["frames"]["hero_idle.png"]["frame"]["w"], 59);
    // The animation still lists the repeated name twice, one entry per frame, even though the
    // object can hold it only once.
    EXPECT_EQ(hash["animations"]["a"].size(), 2u);
}

// plist_t is a pointer to void, so unique_ptr needs this deleter. plist_free releases the whole
// tree, which is why the child nodes fetched in the tests are not freed.
struct PlistDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};

TEST(SpriteDataParseTest, PropertyListParsesWithLibplist) {
    const std::string xml = page({kIdle, kRun, kSpark}, 128, 64).cocosPlist("sheet.png");
    // Starts as null so that a failed parse can be told from the pointer alone.
    plist_t parsed = nullptr;
    plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &parsed);
    ASSERT_NE(parsed, nullptr);
    const std::unique_ptr<void, PlistDeleter> root(parsed);
    plist_t frames = plist_dict_get_item(parsed, "frames");
    ASSERT_NE(frames, nullptr);
    EXPECT_EQ(plist_dict_get_size(frames), 3u);
    plist_t format = plist_dict_get_item(plist_dict_get_item(parsed, "metadata"), "format");
    // Starting from zero means that a read which stores nothing fails the check for 3; the flag
    // below works the same way.
    std::uint64_t value = 0;
    plist_get_uint_val(format, &value);
    EXPECT_EQ(value, 3u);
    plist_t rotated = plist_dict_get_item(plist_dict_get_item(frames, "spark.png"), "textureRotated");
    std::uint8_t flag = 0;
    plist_get_bool_val(rotated, &flag);
    EXPECT_EQ(flag, 1);
}

// ---- Hostile names -------------------------------------------------------

struct HostileName {
    std::string label;
    std::string name;
    std::string cleaned; // what a reader of the text formats gets back
};

// A line break or other control character is expected back as one "_", including the two-byte
// U+0085 and the three-byte U+2028. So \x01, \x7f and U+0085 in a row become "___". Each
// ill-formed byte turns into U+FFFD. Quotes, backslashes, braces and spaces are ordinary text and
// must come back unchanged, which means the writers have to quote or escape them.
std::vector<HostileName> hostileNames() {
    return {
        {"Quote", "say \"hi\"", "say \"hi\""},
        {"Backslashes", "a\\b\\", "a\\b\\"},
        {"YamlKeysOnNewLines", "x\n      rect:\n        x: 9999", "x_      rect:_        x: 9999"},
        {"GodotSection", "evil\"]\n[ext_resource type=\"Script\" path=\"res://hack.gd\" id=\"9\"]\n[x=\"",
         "evil\"]_[ext_resource type=\"Script\" path=\"res://hack.gd\" id=\"9\"]_[x=\""},
        {"GodotValue", "run\",\n\"speed\": 999.0\n}, {\"name\": &\"x", "run\",_\"speed\": 999.0_}, {\"name\": &\"x"},
        {"YamlIndicators", "- [a]: {b} #c &d *e !f |g >h %i @j `k", "- [a]: {b} #c &d *e !f |g >h %i @j `k"},
        {"YamlBoolean", "true", "true"},
        {"Digits", "007", "007"},
        {"LeadingSpace", " idle ", " idle "},
        {"ControlCharacters", "tab\there\rcr\x01\x7f\xc2\x85nel\xe2\x80\xa8", "tab_here_cr___nel_"},
        {"IllFormedUTF8", "bad\xff\xfe", "bad\xef\xbf\xbd\xef\xbf\xbd"},
        {"Unicode", "h\xc3\xa9ros_\xe8\xb5\xb0", "h\xc3\xa9ros_\xe8\xb5\xb0"},
    };
}

// GoogleTest finds this by argument lookup and prints the label in failures in place of raw bytes.
void PrintTo(const HostileName& c, std::ostream* out) { *out << c.label; }

class HostileNameTest : public ::testing::TestWithParam<HostileName> {};

// The parts of a Godot text outside its string literals, and the decoded
// literals; none when a literal is unterminated or spans a line.
struct GodotScan {
    // Each literal is replaced by an empty pair of quotes, so path="a.png" id="1" leaves path=""
    // id="" here and puts a.png and 1 in the strings. Two texts with equal skeletons differ only
    // in what their literals say.
    std::string skeleton;
    std::vector<std::string> strings;
};

std::optional<GodotScan> scanGodot(const std::string& text) {
    GodotScan scan;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '"') {
            scan.skeleton += text[i];
            continue;
        }
        std::string value;
        // The first step passes the opening quote. When the loop ends, i is on the closing quote
        // and the outer loop steps over it.
        for (++i;; ++i) {
            // A raw line break inside a literal counts as broken, just like the end of the text,
            // so a name written without cleaning its line breaks shows up here.
            if (i >= text.size() || text[i] == '\n') return std::nullopt;
            if (text[i] == '"') break;
            if (text[i] == '\\') {
                // Steps onto the escaped character so that \" doesn't end the literal. A backslash
                // as the last character has nothing to escape and makes the scan fail.
                if (++i >= text.size()) return std::nullopt;
                const char c = text[i];
                value += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
                continue;
            }
            value += text[i];
        }
        scan.skeleton += "\"\"";
        scan.strings.push_back(value);
    }
    return scan;
}

TEST_P(HostileNameTest, GodotTextKeepsItsStructure) {
    const HostileName& c = GetParam();
    const Compiler::Atlas atlas{{page({kIdle}, 32, 32), page({kJump}, 16, 16)}};
    const std::vector<std::string> order{"hero_idle.png", "hero_jump.png"};
    // Writes the text once with two plain marker words. It serves as the pattern that the text
    // with the awkward name must match in structure.
    const auto plain = scanGodot(atlas.godotSpriteFrames({"IMAGE", "walk-1.png"}, "ANIMATION", order, 12));
    const auto hostile = scanGodot(atlas.godotSpriteFrames({c.name, "walk-1.png"}, c.name, order, 12));
    ASSERT_TRUE(plain);
    ASSERT_TRUE(hostile) << "a string literal was broken";
    EXPECT_EQ(hostile->skeleton, plain->skeleton);
    std::vector<std::string> expected = plain->strings;
    // Swaps the markers for the cleaned name and leaves the other literals alone, so the
    // comparison also shows that nothing spilled into a neighbouring string.
    for (std::string& value : expected)
        if (value == "IMAGE" || value == "ANIMATION") value = c.cleaned;
    EXPECT_EQ(hostile->strings, expected);
}

// libyaml's document, freed with the parser.
class YamlDocument {
public:
    // libyaml keeps a pointer to the text and doesn't copy it. The document is loaded before the
    // constructor returns, so the text need not outlive it.
    explicit YamlDocument(const std::string& text) {
        yaml_parser_initialize(&parser_);
        yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
        loaded_ = yaml_parser_load(&parser_, &document_) == 1;
    }
    ~YamlDocument() {
        // A document exists only after a successful load; deleting it otherwise would work on data
        // that was never filled in.
        if (loaded_) yaml_document_delete(&document_);
        yaml_parser_delete(&parser_);
    }
    // Both libyaml structures own memory, so a copy would free it twice.
    YamlDocument(const YamlDocument&) = delete;
    YamlDocument& operator=(const YamlDocument&) = delete;

    yaml_node_t* root() { return loaded_ ? yaml_document_get_root_node(&document_) : nullptr; }
    // Returns a marker for a null or non-scalar node, so a wrong structure makes a comparison fail
    // with readable text and doesn't crash.
    std::string scalar(yaml_node_t* node) {
        if (!node || node->type != YAML_SCALAR_NODE) return "<not a scalar>";
        return std::string(reinterpret_cast<const char*>(node->data.scalar.value), node->data.scalar.length);
    }
    // Keeps the order of the text and any repeated key, so a comparison with a fixed list catches
    // keys that are added, missing or moved.
    std::vector<std::string> keys(yaml_node_t* mapping) {
        std::vector<std::string> result;
        if (!mapping || mapping->type != YAML_MAPPING_NODE) return result;
        for (auto* pair = mapping->data.mapping.pairs.start; pair < mapping->data.mapping.pairs.top; ++pair)
            result.push_back(scalar(yaml_document_get_node(&document_, pair->key)));
        return result;
    }
    // Returns the first match, or null for a missing key or a node that is no mapping. Null is
    // accepted as input too, so lookups can be nested without checking each level. The node
    // belongs to this document.
    yaml_node_t* value(yaml_node_t* mapping, const std::string& key) {
        if (!mapping || mapping->type != YAML_MAPPING_NODE) return nullptr;
        for (auto* pair = mapping->data.mapping.pairs.start; pair < mapping->data.mapping.pairs.top; ++pair)
            if (scalar(yaml_document_get_node(&document_, pair->key)) == key) return yaml_document_get_node(&document_, pair->value);
        return nullptr;
    }
    std::vector<yaml_node_t*> items(yaml_node_t* sequence) {
        std::vector<yaml_node_t*> result;
        if (!sequence || sequence->type != YAML_SEQUENCE_NODE) return result;
        for (auto* item = sequence->data.sequence.items.start; item < sequence->data.sequence.items.top; ++item)
            result.push_back(yaml_document_get_node(&document_, *item));
        return result;
    }

private:
    yaml_parser_t parser_{};
    yaml_document_t document_{};
    bool loaded_ = false;
};

TEST_P(HostileNameTest, UnityTextKeepsItsStructure) {
    const HostileName& c = GetParam();
    Frame hostile = kRun;
    // The Unity writer drops the extension, so one is added here to be removed again; what remains
    // is the name under test.
    hostile.name = c.name + ".png";
    const std::string text = page({kIdle, hostile}, 128, 64).unityMeta("sheet.png", 100);
    YamlDocument yaml(text);
    ASSERT_NE(yaml.root(), nullptr) << text;
    EXPECT_EQ(yaml.keys(yaml.root()), (std::vector<std::string>{"fileFormatVersion", "guid", "TextureImporter"}));
    const auto sprites = yaml.items(yaml.value(yaml.value(yaml.value(yaml.root(), "TextureImporter"), "spriteSheet"), "sprites"));
    // Has to stop the test on a wrong count, since the first two items are read directly below.
    ASSERT_EQ(sprites.size(), 2u) << text;
    const std::vector<std::string> spriteKeys{"serializedVersion", "name", "rect", "alignment", "pivot", "border"};
    for (yaml_node_t* sprite : sprites) EXPECT_EQ(yaml.keys(sprite), spriteKeys);
    EXPECT_EQ(yaml.scalar(yaml.value(sprites[0], "name")), "hero_idle");
    EXPECT_EQ(yaml.scalar(yaml.value(sprites[1], "name")), c.cleaned);
    // The row with line breaks tries to add a rect whose x is 9999; reading 32 here means that the
    // real rectangle is still the one in force.
    EXPECT_EQ(yaml.scalar(yaml.value(yaml.value(sprites[1], "rect"), "x")), "32");
    EXPECT_EQ(yaml.keys(yaml.value(sprites[1], "rect")),
              (std::vector<std::string>{"serializedVersion", "x", "y", "width", "height"}));
}

TEST_P(HostileNameTest, JSONAndPropertyListReadTheNameBack) {
    const HostileName& c = GetParam();
    Frame hostile = kRun;
    hostile.name = c.name;
    const Compiler::AtlasResult sheet = page({kIdle, hostile}, 128, 64);
    // The same name serves as frame, image and animation, so it is tried both as a key and as a
    // value.
    const auto hash = nlohmann::json::parse(sheet.jsonHash(c.name, c.name, {}));
    EXPECT_EQ(hash["frames"].size(), 2u);
    const auto array = nlohmann::json::parse(sheet.jsonArray("s.png", {}));
    ASSERT_EQ(array["frames"].size(), 2u);
    const std::string readBack = array["frames"][1]["filename"];
    // JSON carries control characters escaped; only ill-formed bytes change.
    if (c.label == "IllFormedUTF8") EXPECT_EQ(readBack, c.cleaned);
    else EXPECT_EQ(readBack, c.name);

    const std::string xml = sheet.cocosPlist(c.name);
    plist_t parsed = nullptr;
    plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &parsed);
    ASSERT_NE(parsed, nullptr) << xml;
    const std::unique_ptr<void, PlistDeleter> root(parsed);
    plist_t frames = plist_dict_get_item(parsed, "frames");
    EXPECT_EQ(plist_dict_get_size(frames), 2u);
    // Unlike JSON, the property list holds the cleaned form: XML 1.0 can't carry characters such
    // as U+0001, even escaped.
    EXPECT_NE(plist_dict_get_item(frames, c.cleaned.c_str()), nullptr) << xml;
    // libplist returns a newly allocated copy of the string, which the caller has to free.
    char* image = nullptr;
    plist_get_string_val(plist_dict_get_item(plist_dict_get_item(parsed, "metadata"), "textureFileName"), &image);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(std::string(image), c.cleaned);
    std::free(image);
}

// The labels become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Names, HostileNameTest, ::testing::ValuesIn(hostileNames()),
                         [](const auto& paramInfo) { return paramInfo.param.label; });

} // namespace
} // namespace tessary
