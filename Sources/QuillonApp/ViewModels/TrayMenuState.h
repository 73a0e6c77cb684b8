#pragma once
#include <QList>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tessary::ui {

class BatchAppViewModel;

// What the tray icon's menu shows, worked out from the view model's state
// alone, so every text and every enabling is tested without a tray.
struct TrayMenuState {
    // The view model's state the menu reads.
    struct Inputs {
        QString presetDisplayName;
        bool isProcessing = false;
        double overallProgress = 0;
        std::optional<QString> etaText;
        std::int64_t runnableCount = 0;
        std::int64_t completedCount = 0;
        bool isFolderWatcherActive = false;
        std::optional<std::filesystem::path> watchedFolder;
    };

    enum class Entry { openWindow, runBatch, cancelBatch, showOutputFolder, settings, quit };

    struct Line {
        enum class Kind { text, separator, action };
        Kind kind = Kind::text;
        QString text;
        bool enabled = false;       // text lines and separators never are
        std::optional<Entry> entry; // actions only
    };

    static TrayMenuState from(const Inputs& inputs);
    static TrayMenuState from(const BatchAppViewModel& viewModel);
    static Inputs inputsOf(const BatchAppViewModel& viewModel);

    // "Tessary · Estavue Pro".
    QString titleLine;
    // "Processing 42% · about 1m 0s left", or "4 waiting · 2 done".
    QString statusLine;
    // "Watching Inbox" while the watcher runs on a folder.
    std::optional<QString> watchingLine;
    bool runEnabled = false;
    bool cancelEnabled = false;
    // The icon's symbol: filled during a run.
    QString symbolName;

    // The whole menu, top to bottom; the watching line only while it shows.
    QList<Line> lines() const;
    // The action's title ("Open Tessary", …, "Settings…", "Quit Tessary").
    static QString title(Entry entry);

    // 0.427 gives 42; a progress that is 58 % up to rounding noise gives 58.
    static int wholePercent(double progress);
};

} // namespace tessary::ui
