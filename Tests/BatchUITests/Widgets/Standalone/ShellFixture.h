#pragma once
// The shell's window over a view model on fake platform services, with a
// branding whose eight texts are all different, stand-in sheets that record
// what they were given, and helpers to find widgets by name.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BatchUI/Standalone/StandaloneBranding.h"
#include "BatchUI/Standalone/Widgets/StandaloneMenus.h"
#include "BatchUI/Standalone/Widgets/StandaloneScenes.h"
#include "BatchUI/Standalone/Widgets/StandaloneTray.h"
#include "BatchUI/Standalone/Widgets/StandaloneWindow.h"
#include "BatchUITests/Standalone/StandaloneHarness.h"
#include "BatchUITests/Support/QtPrinters.h"

namespace tessary::ui::testing {

// All eight arguments are strings passed by position, so a mix-up would compile. Because no two
// are alike, a text that turns up in the wrong place can be noticed.
inline StandaloneBranding shellBranding() {
    // "&" and "<b>" stay as written wherever they show.
    return StandaloneBranding(QStringLiteral("Listing & Co"), QStringLiteral("Photos <b>ready</b> to list"),
                              QStringLiteral("house"), QStringLiteral("Drop the shoot here"),
                              QStringLiteral("Folders work too"), QStringLiteral("Make & Ship"),
                              QStringLiteral("snap"), QStringLiteral("{name} {index} {shoot}"));
}

// What the stand-in sheets were opened with.
struct OpenedSheets {
    // Keeps the name given at each opening, so its size also serves as the count that the other
    // two sheets have as a number.
    std::vector<QString> starterAppNames;
    int previews = 0;
    int materials = 0;
};

class ShellFixture {
public:
    explicit ShellFixture(Vertical vertical = Vertical::estavue, QStringList arguments = {}) : vertical_(vertical) {
        // The program's path comes first, as in a real argument list, so callers pass only what
        // would follow it.
        h.arguments.all = QStringList{QStringLiteral("/usr/bin/shell-app")} + arguments;
        model = h.make(CountingPreset{}, vertical);
    }

    StandaloneWindowParts parts() {
        StandaloneWindowParts parts;
        parts.previewSheet = [this](const PreviewRequest&, QWidget* parent) {
            ++sheets.previews;
            // The parent owns the dialog, so nothing here deletes it. The object name is what lets
            // a test find it with child().
            return named(new QDialog(parent), "previewSheet");
        };
        parts.material3DSheet = [this](const Material3DRequest&, QWidget* parent) {
            ++sheets.materials;
            return named(new QDialog(parent), "material3DSheet");
        };
        parts.starterMaterialsSheet = [this](const QString& appName, QWidget* parent) {
            sheets.starterAppNames.push_back(appName);
            return named(new QDialog(parent), "starterMaterialsSheet");
        };
        parts.cameraCardSection = [](QObject*) -> FormPane* { return nullptr; };
        return parts;
    }

    StandaloneWindowServices windowServices() {
        // The exit callback only notes the status, so the test process goes on after the shell has
        // asked to end.
        return {h.defaults, h.arguments, h.fileViewer, h.panels, [this](int status) { exitStatus = status; }};
    }

    static QWidget* optionsPane(QWidget* parent) {
        auto* pane = new QLabel(QStringLiteral("The vertical's options"), parent);
        pane->setObjectName(QStringLiteral("optionsPane"));
        return pane;
    }

    std::unique_ptr<StandaloneWindow> makeWindow() {
        return std::make_unique<StandaloneWindow>(*model, branding, &ShellFixture::optionsPane, windowServices(),
                                                  parts());
    }

    std::unique_ptr<StandaloneScenes> makeScenes() {
        // Each call makes a new preset object for the scenes, while the view model is the one the
        // fixture already holds. Quit requests are counted and not carried out.
        return std::make_unique<StandaloneScenes>(
            *model, branding, std::make_shared<const CountingPreset>(), &ShellFixture::optionsPane,
            StandaloneScenes::Services{windowServices(), [this] { ++quitRequests; }}, parts());
    }

    // The file's text is its own name: file("a.txt") writes "a.txt" into in/a.txt under the
    // harness's root.
    fs::path file(const std::string& name) { return h.root.write("in/" + name, name); }

    // Items of the given statuses, as the queue shows them.
    void queue(const std::vector<ProcessingStatus>& statuses) {
        std::vector<BatchItem> items;
        for (std::size_t i = 0; i < statuses.size(); ++i) {
            // Each item gets a real file numbered by its position, so two statuses give item0.txt
            // and item1.txt in that order. Calling queue() again writes the same names again.
            BatchItem item(file("item" + std::to_string(i) + ".txt"));
            item.status = statuses[i];
            items.push_back(std::move(item));
        }
        model->setQueueItems(std::move(items));
        // The rows follow on the next pass of the event loop.
        QApplication::processEvents();
    }

    // Must stay above the model: members are built in order and destroyed in reverse, so the
    // harness that makes the model is also there until the model is gone.
    StandaloneHarness h;
    StandaloneBranding branding = shellBranding();
    std::unique_ptr<TypedStandaloneViewModel<CountingPreset>> model;
    OpenedSheets sheets;
    // Empty means that no exit was asked for, which a plain 0 could not tell from a successful
    // one.
    std::optional<int> exitStatus;
    int quitRequests = 0;

private:
    static QDialog* named(QDialog* dialog, const char* name) {
        dialog->setObjectName(QString::fromLatin1(name));
        return dialog;
    }

    Vertical vertical_;
};

template <class T = QWidget>
T* child(const QObject& parent, const char* name) {
    // Searches the whole tree below the parent, not only its direct children, and gives null when
    // no widget has both this name and type T.
    return parent.findChild<T*>(QString::fromLatin1(name));
}

// The visible titles of a menu's items, "-" for a separator.
inline QStringList menuTitles(const QMenu& menu) {
    QStringList titles;
    // text() returns the title as it was set, including any "&" that marks a shortcut letter, so
    // expected lists have to contain it too.
    for (const QAction* action : menu.actions())
        titles << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return titles;
}

} // namespace tessary::ui::testing
