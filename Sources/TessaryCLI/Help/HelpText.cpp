/*
 * Builds the help texts and prints them. helpText picks between two builders: verticalText, when
 * the topic names a vertical, and generalText otherwise. The general text sets fixed passages
 * around option lines drawn from CommandLineOptions::switches(), so a switch added to that table
 * with a help text shows up here by itself. The vertical text is drawn from the vertical's default
 * preset and the settings codec, so keys and defaults are not repeated by hand.
 */
#include "TessaryCLI/Help/HelpText.h"

#include "BatchPresets/Codec/PresetSettingsCodec.h"
#include "BatchPresets/Registry/Vertical.h"
#include "TessaryCLI/Options/CommandLineOptions.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace tessary {

namespace {

// Ahead of the option lines, which come from the command line's own table.
constexpr const char* generalTextBeforeOptions =
    "tessary: run Tessary's pipelines from a terminal, scripts or cron.\n"
    "\n"
    "USAGE\n"
    "  tessary <vertical> [options] <files or folders\u2026>\n"
    "  tessary help [vertical]        list the options of a vertical\n"
    "  tessary version\n"
    "\n"
    "VERTICALS\n"
    "  estavue       Real estate photos: merge brackets, straighten, strip GPS, watermark, MLS/Zillow/Airbnb + print sets\n"
    "  texture       Game textures: engine channel packing, normal maps, sprite sheets, power-of-two, tiling check\n"
    "  castwell      Podcasts: clean-up, loudness, filler-word removal, chapters, transcripts, RSS file, audiogram\n"
    "\n"
    "OPTIONS\n";

// Follows the option lines.
constexpr const char* generalTextAfterOptions =
    "\n"
    "ENVIRONMENT\n"
    "  TESSARY_LANGUAGE_MODEL_URL   castwell: a language model server on this computer (OpenAI-style API,\n"
    "                               e.g. http://127.0.0.1:8080/v1) writes the show notes; without it they are a draft\n"
    "\n"
    "EXAMPLES\n"
    "  tessary estavue ~/Shoots/OakSt --set address=\"12 Oak St\" --set webMaxKB=1500\n"
    "  tessary texture ~/Assets/Bricks -o ~/Assets/Packed --set mipmaps=true\n"
    "  tessary castwell episode42.wav --set show=\"Pellow Radio\" --set episode=42\n"
    "  tessary estavue --watch ~/Dropbox/Incoming -o ~/Dropbox/Ready --preset ~/luxury.json\n"
    "\n"
    "Exit status: 0 success, 1 some files failed, 64 usage error, 70 broken installation, 130/143 interrupted.\n";

// What each set keeps of a photo's metadata: stripGPS's one line cannot say it all.
constexpr const char* estavueMetadataText =
    "\n"
    "Metadata with stripGPS=true:\n"
    "  Print set   keeps the photo's Exif, maker notes, IPTC and XMP except its location: camera,\n"
    "              exposure, dates, serial numbers, owner, artist, copyright, captions, keywords and\n"
    "              address text stay; GPS, XMP and drone coordinates, cell-tower ids and comments or\n"
    "              captions that state coordinates go\n"
    "  Web set     (and Twilight) keeps only the orientation, artist and copyright, taken from Exif,\n"
    "              IPTC or XMP\n"
    "With stripGPS=false both sets keep the photo's metadata, location included (the web set\n"
    "without maker notes and Photoshop resources).\n";

// Each option's help starts in this column.
constexpr std::size_t optionHelpColumn = 26;

// Lists the switches in the order of their table, between the two fixed passages.
std::string generalText() {
    std::string out = generalTextBeforeOptions;
    for (const CommandLineOptions::Switch& option : CommandLineOptions::switches()) {
        // An empty help text keeps a switch out of the list, as the table does with --help.
        if (option.help.empty()) continue;
        // Four spaces stand in for a short name such as "-o, ", so the long names line up.
        std::string names = option.shortName.empty() ? "    " : fmt::format("{}, ", option.shortName);
        names += option.longName;
        if (!option.valueName.empty()) names += fmt::format(" {}", option.valueName);
        // The names are padded to 24 characters after an indent of 2, which puts the help in
        // column 26: "-o, --output DIR" has 16 characters and gets 8 spaces. Longer names are not
        // cut but push their help to the right.
        out += fmt::format("  {:<{}}{}\n", names, optionHelpColumn - 2, option.help);
    }
    return out + generalTextAfterOptions;
}

// One default preset supplies the description, file types and naming pattern as well as the
// encoded defaults, so they cannot disagree within a text.
std::string verticalText(Vertical vertical) {
    const auto preset = vertical.defaultPreset();
    std::string out = fmt::format("{} ({})\n{}\n\n", vertical.displayName(), vertical.rawValue(), preset->description());
    const auto extensions = preset->supportedExtensions(); // a sorted set
    out += fmt::format("File types: {}\n", fmt::join(extensions, ", "));
    out += fmt::format("Default naming pattern: {}\n\nOptions (use --set key=value):\n", preset->defaultNamingPattern());
    const auto options = PresetSettingsCodec::options(vertical);
    const auto defaults = PresetSettingsCodec::encode(*preset);
    // The longest key sets the column and needs a pass of its own before any line is written. With
    // a longest key of 12 characters, each key is padded to 14, leaving at least two spaces before
    // the help.
    std::size_t width = 0;
    for (const auto& option : options) width = std::max(width, option.key.size());
    for (const auto& option : options) {
        out += fmt::format("  {:<{}}{}", option.key, width + 2, option.help);
        const auto found = defaults.find(std::string(option.key));
        // An option whose default is absent from the encoded settings or empty gets no bracket,
        // rather than a bare "[default: ]".
        if (found != defaults.end() && !found->second.empty()) out += fmt::format("  [default: {}]", found->second);
        out += '\n';
    }
    if (vertical == Vertical::estavue) out += estavueMetadataText;
    return out;
}

} // namespace

std::string helpText(const std::optional<std::string>& topic) {
    if (topic) {
        // A topic that names no vertical is not an error; it falls through to the general text.
        if (const auto vertical = Vertical::fromName(*topic)) return verticalText(*vertical);
    }
    return generalText();
}

void printHelp(const std::optional<std::string>& topic) {
    const std::string text = helpText(topic);
    std::fwrite(text.data(), 1, text.size(), stdout);
    // writeText goes straight to the descriptor, past stdio's buffer, so text left unflushed here
    // could come out after later lines.
    std::fflush(stdout);
}

} // namespace tessary
