/*
 * Turns the view model's state into the texts, flags and entries of the tray menu. inputsOf()
 * copies what is needed out of the view model, from() derives the texts and flags from that copy,
 * and lines() lays them out as a list. Nothing here keeps a link to the view model, so a state
 * must be built anew after a change.
 */
#include "QuillonApp/ViewModels/TrayMenuState.h"
#include "QuillonApp/ViewModels/BatchAppViewModel.h"

#include <cmath>

namespace tessary::ui {
namespace {

const QString separator = QStringLiteral(" \u00B7 ");

// The folder's own name: "Inbox" for "/srv/Inbox/" too, "/" for the root.
QString lastComponent(const std::filesystem::path& folder) {
    // A trailing slash makes filename() empty, so "/srv/Inbox/" is cut once to "/srv/Inbox". The
    // root has no relative part, which ends the loop where parent_path() would return "/" for
    // ever.
    std::filesystem::path trimmed = folder;
    while (trimmed.has_relative_path() && trimmed.filename().empty()) trimmed = trimmed.parent_path();
    const std::filesystem::path name = trimmed.filename();
    // For "/" the name is still empty, so the whole path stands in for it.
    return QString::fromStdString(name.empty() ? trimmed.string() : name.string());
}

} // namespace

int TrayMenuState::wholePercent(double progress) {
    // NaN and both infinities count as 0; converting them to int below would be undefined.
    if (!std::isfinite(progress) || progress <= 0) return 0;
    if (progress >= 1) return 100;
    // Truncated toward zero, but a progress such as 0.58, whose product with
    // 100 lands a hair below 58, still counts as 58.
    return static_cast<int>(std::floor(progress * 100 + 1e-9));
}

TrayMenuState TrayMenuState::from(const Inputs& inputs) {
    TrayMenuState state;
    // The separator brings its own spaces, so the parts on either side carry none.
    state.titleLine = QStringLiteral("Tessary") + separator + inputs.presetDisplayName;
    if (inputs.isProcessing) {
        state.statusLine = QStringLiteral("Processing %1%").arg(wholePercent(inputs.overallProgress));
        // Without an estimate the line ends after the percentage, with no dangling separator.
        if (inputs.etaText) state.statusLine += separator + *inputs.etaText;
    } else {
        state.statusLine = QString::number(inputs.runnableCount) + QStringLiteral(" waiting") + separator +
                           QString::number(inputs.completedCount) + QStringLiteral(" done");
    }
    if (inputs.isFolderWatcherActive && inputs.watchedFolder)
        state.watchingLine = QStringLiteral("Watching ") + lastComponent(*inputs.watchedFolder);
    // Run and cancel are never enabled together: a run in progress turns one off and the other on,
    // and an idle state with nothing runnable disables both.
    state.runEnabled = !inputs.isProcessing && inputs.runnableCount > 0;
    state.cancelEnabled = inputs.isProcessing;
    state.symbolName = inputs.isProcessing ? QStringLiteral("sparkles.rectangle.stack.fill")
                                           : QStringLiteral("sparkles.rectangle.stack");
    return state;
}

TrayMenuState::Inputs TrayMenuState::inputsOf(const BatchAppViewModel& viewModel) {
    Inputs inputs;
    inputs.presetDisplayName = QString::fromStdString(viewModel.currentPreset()->displayName());
    inputs.isProcessing = viewModel.isProcessing();
    inputs.overallProgress = viewModel.overallProgress();
    inputs.etaText = viewModel.etaText();
    inputs.runnableCount = viewModel.runnableCount();
    inputs.completedCount = viewModel.completedCount();
    inputs.isFolderWatcherActive = viewModel.isFolderWatcherActive();
    inputs.watchedFolder = viewModel.watchedFolderURL();
    return inputs;
}

TrayMenuState TrayMenuState::from(const BatchAppViewModel& viewModel) { return from(inputsOf(viewModel)); }

QString TrayMenuState::title(Entry entry) {
    switch (entry) {
    case Entry::openWindow: return QStringLiteral("Open Tessary");
    case Entry::runBatch: return QStringLiteral("Run Batch");
    case Entry::cancelBatch: return QStringLiteral("Cancel Batch");
    case Entry::showOutputFolder: return QStringLiteral("Show Output Folder");
    case Entry::settings: return QStringLiteral("Settings\u2026");
    case Entry::quit: return QStringLiteral("Quit Tessary");
    }
    // Reached only by a value outside the enumeration. The switch has no default, so compilers can
    // warn when a new entry lacks a title.
    return {};
}

QList<TrayMenuState::Line> TrayMenuState::lines() const {
    // Text lines do nothing when clicked: shown as disabled entries, which a
    // tray host's own menu (D-Bus) draws as well as a QMenu does.
    auto text = [](const QString& line) { return Line{Line::Kind::text, line, false, std::nullopt}; };
    auto action = [](Entry entry, bool enabled = true) { return Line{Line::Kind::action, title(entry), enabled, entry}; };
    const Line separatorLine{Line::Kind::separator, QString(), false, std::nullopt};

    // Gives 10 lines, or 11 with the watching line: the texts, a separator, four actions, a
    // separator and two actions. Run and cancel stay in place when disabled, so the entries don't
    // shift as a run starts or ends.
    QList<Line> menu{text(titleLine), text(statusLine)};
    if (watchingLine) menu << text(*watchingLine);
    menu << separatorLine << action(Entry::openWindow) << action(Entry::runBatch, runEnabled)
         << action(Entry::cancelBatch, cancelEnabled) << action(Entry::showOutputFolder) << separatorLine
         << action(Entry::settings) << action(Entry::quit);
    return menu;
}

} // namespace tessary::ui
