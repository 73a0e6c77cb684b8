/*
 * Turns a symbol name into an icon by a binary search in a table fixed at compile time. A hit
 * names a bundled glyph and, where the entry has one, a theme icon that symbolIcon() prefers; a
 * miss leads to the neutral glyph, so callers need not check a name first. The table holds views
 * of literals, and text is copied only when a QString is built from them.
 */
#include "BatchUI/Platform/Widgets/SymbolIcons.h"
#include <QFile>
#include <QString>
#include <algorithm>
#include <array>
#include <string_view>

namespace tessary::ui {
namespace {

struct SymbolMapping {
    std::u16string_view symbol;
    // Icon Naming Specification name where one fits, else a name common
    // themes (Adwaita, Breeze) carry; empty when no theme icon means the same.
    std::u16string_view theme;
};

// Sorted by symbol name: looked up with a binary search.
constexpr auto symbolMappings = std::to_array<SymbolMapping>({
    {u"antenna.radiowaves.left.and.right", u"network-wireless"},
    {u"arrow.clockwise", u"view-refresh"},
    {u"arrow.down.circle.fill", u"go-down"},
    {u"arrow.left.and.right", u"object-flip-horizontal"},
    {u"bed.double", u""},
    {u"bolt.horizontal", u""},
    {u"book", u"accessories-dictionary"},
    {u"building.2.crop.circle", u""},
    {u"chevron.right", u"go-next"},
    {u"cpu", u"computer"},
    {u"cube", u"package-x-generic"},
    {u"cube.fill", u""},
    {u"cube.transparent", u""},
    {u"doc", u"text-x-generic"},
    {u"ellipsis.circle", u"view-more"},
    {u"exclamationmark.triangle", u"dialog-warning"},
    {u"exclamationmark.triangle.fill", u"dialog-warning"},
    {u"eye.circle", u"view-reveal"},
    {u"film", u"video-x-generic"},
    {u"folder", u"folder"},
    {u"g.square", u""},
    {u"gearshape", u"emblem-system"},
    {u"house", u"go-home"},
    {u"list.bullet.rectangle", u"view-list"},
    {u"photo", u"image-x-generic"},
    {u"play.fill", u"media-playback-start"},
    {u"play.rectangle", u""},
    {u"plus.circle", u"list-add"},
    {u"plus.rectangle.on.folder", u"folder-new"},
    {u"sidebar.leading", u"sidebar-show"},
    {u"sidebar.trailing", u"sidebar-show-right"},
    {u"slider.horizontal.3", u"preferences-system"},
    {u"sparkles.rectangle.stack", u""},
    {u"sparkles.rectangle.stack.fill", u""},
    {u"square.grid.3x3", u"view-grid"},
    {u"stop.circle", u"media-playback-stop"},
    {u"stop.fill", u"media-playback-stop"},
    {u"terminal", u"utilities-terminal"},
    {u"tray", u""},
    {u"u.square", u""},
    {u"waveform", u"audio-x-generic"},
    {u"waveform.badge.mic", u"audio-input-microphone"},
    {u"xmark.circle", u"process-stop"},
    {u"xmark.circle.fill", u"edit-clear"},
});
// The search relies on this order, so a misplaced entry stops the build instead of going unfound.
// Names compare by UTF-16 unit and a prefix comes first: "cube", "cube.fill", "cube.transparent".
// Equal names would pass this check, but the search would reach only the first of them.
static_assert(std::is_sorted(symbolMappings.begin(), symbolMappings.end(),
                             [](const auto& a, const auto& b) { return a.symbol < b.symbol; }));

// The pointer leads into the constant table, so it stays valid and is not the caller's to free;
// null means the name has no entry.
const SymbolMapping* findMapping(QStringView name) {
    const std::u16string_view key(name.utf16(), static_cast<std::size_t>(name.size()));
    const auto it = std::lower_bound(symbolMappings.begin(), symbolMappings.end(), key,
                                     [](const SymbolMapping& m, std::u16string_view k) { return m.symbol < k; });
    // lower_bound gives the first entry not below the key, which may be another one: "cube.f"
    // lands on "cube.fill", and "zzz" runs off the end.
    return it != symbolMappings.end() && it->symbol == key ? &*it : nullptr;
}

QString toQString(std::u16string_view text) {
    // A QChar is one UTF-16 unit, so the text is read in place and copied. The length goes along
    // because a view promises no terminator.
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

QIcon bundledIcon(const SymbolMapping* mapping) {
    // The file is named after the symbol, not the theme icon: "cpu" gives
    // ":/tessary/symbols/cpu.svg". A new table entry needs a resource of that name.
    const QString file = mapping ? toQString(mapping->symbol) : QStringLiteral("_neutral");
    // The SVG icon engine scales the glyph crisply to any size asked for.
    return QIcon(QStringLiteral(":/tessary/symbols/%1.svg").arg(file));
}

} // namespace

QIcon symbolIcon(QStringView symbolName) {
    const SymbolMapping* mapping = findMapping(symbolName);
    QIcon bundled = bundledIcon(mapping);
    if (!mapping || mapping->theme.empty()) return bundled;
    // The bundled icon is passed as the fallback, used when the current theme lacks the name.
    return QIcon::fromTheme(toQString(mapping->theme), bundled);
}

QIcon bundledSymbolIcon(QStringView symbolName) { return bundledIcon(findMapping(symbolName)); }

QStringList knownSymbolNames() {
    QStringList names;
    names.reserve(static_cast<qsizetype>(symbolMappings.size()));
    for (const auto& m : symbolMappings) names.append(toQString(m.symbol));
    return names;
}

} // namespace tessary::ui
