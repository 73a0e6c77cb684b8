/*
 * Builds a fixed-size dialog of three tabs and keeps it in step with the view model in both
 * directions. A control changes a copy of the preferences or the configuration and hands it to the
 * view model; the view model's change signals then run the show functions, which write the values
 * back into the widgets. The tabs are built before the first of these runs, because they use the
 * widgets without checking for null. The search for an installed tool runs on a pool thread and
 * answers through `replies_`.
 */
#include "QuillonApp/Views/SettingsWindow.h"

#include "BatchUI/Platform/FilePanels.h"
#include "BatchUI/Platform/ProcessorCount.h"
#include "BatchUI/Platform/Widgets/SymbolIcons.h"
#include "BatchUI/Platform/Widgets/TextStyle.h"
#include "QuillonApp/Support/CommandLineInstall.h"
#include "QuillonApp/Support/FileManagerActions.h"
#include "QuillonApp/ViewModels/BatchAppViewModel.h"
#include "QuillonApp/Views/WorkerLimitSlider.h"

#include <QGuiApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QTabWidget>
#include <QThreadPool>
#include <QVBoxLayout>

#include <algorithm>

namespace tessary::ui {
namespace {

// Small text, and the small and tiny monospaced text, in the layout's pixels.
constexpr qreal smallPoints = 9;
constexpr qreal tinyPoints = 8.25;
// Fixed, so the slider beside the number keeps its length when the count goes from 9 to 10.
constexpr int workerCountWidth = 28;

// Labels draw with WindowText and text edits with Text, so both roles are set and either kind of
// widget can be passed. The colour is read once, at the call, from the widget's own palette.
void useSecondaryColour(QWidget& widget) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    palette.setColor(QPalette::Text, palette.color(QPalette::PlaceholderText));
    widget.setPalette(palette);
}

// Plain format is set because a label otherwise guesses: text that looks like HTML would be drawn
// as markup instead of as written.
QLabel* plainLabel(const QString& text, QWidget* parent, const char* name) {
    auto* label = new QLabel(text, parent); // owned by the parent
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QLatin1String(name));
    return label;
}

// Small secondary text over as many lines as it needs.
QLabel* note(const QString& text, QWidget* parent, const char* name) {
    QLabel* label = plainLabel(text, parent, name);
    label->setFont(text_style::sized(label->font(), smallPoints));
    label->setWordWrap(true);
    useSecondaryColour(*label);
    return label;
}

// Buttons and group titles read '&' as a keyboard mnemonic.
QString literal(QString text) { return text.replace(QLatin1Char('&'), QLatin1String("&&")); }

// Escaped and in a paragraph, so a tool tip shows a path as written.
QString plainToolTip(const QString& text) {
    // The tag makes the tool tip rich text and `pre` keeps runs of spaces. A folder called "a
    // <b>" goes in as "a  &lt;b&gt;" and shows with both spaces and the brackets.
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

// For display and for the folder panel's starting point: bytes in a name that are not valid UTF-8
// become replacement characters, so do not build a path from the result.
QString pathText(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// A path on one line, shortened in the middle when it does not fit; the whole
// path is always its tool tip and its "fullText" property.
class MiddleElidedPath final : public QLabel {
public:
    MiddleElidedPath(QWidget* parent, const char* name) : QLabel(parent) {
        setObjectName(QLatin1String(name));
        setTextFormat(Qt::PlainText);
        // A label otherwise asks for the full width of its text, so a long path would push the row
        // wide and could never shrink. Ignored leaves the width to the layout; the minimum below
        // keeps a little of the path in view.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setMinimumWidth(40);
    }
    void setPath(const QString& path) {
        // Stored before elide(), which reads the property back.
        setProperty("fullText", path);
        setToolTip(plainToolTip(path));
        elide();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        // Setting text from inside a resize does not start another round, because the Ignored
        // policy keeps the new text from changing the label's width.
        QLabel::resizeEvent(event);
        elide();
    }

private:
    void elide() {
        // Cuts from the full path, not from the text on show; otherwise characters lost in a
        // narrow layout would not come back when it widens.
        setText(fontMetrics().elidedText(property("fullText").toString(), Qt::ElideMiddle, contentsRect().width()));
    }
};

// The text of a toggle: a click on it flips its box, like a check box's own text.
class ToggleText final : public QLabel {
public:
    ToggleText(const QString& text, QCheckBox& box, QWidget* parent) : QLabel(text, parent), box_(box) {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        // With a buddy set, a plain label reads '&' as a mnemonic, so a toggle text that needs an
        // ampersand has to double it.
        setBuddy(&box);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The release must land inside the text, so a press dragged off it is dropped, as with a
        // button. click() takes the same path as a click on the box and emits toggled.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && box_.isEnabled())
            box_.click();
        QLabel::mouseReleaseEvent(event);
    }

private:
    // Box and text are children of the same row widget, so the reference holds for as long as
    // clicks can arrive.
    QCheckBox& box_;
};

// A titled section of a tab.
QVBoxLayout* addSection(QVBoxLayout& page, const QString& title, const char* name) {
    // `page` must already be installed on its widget, or parentWidget() is null. "Launcher & File
    // Manager" is passed on as "Launcher && File Manager" and shows one ampersand.
    auto* box = new QGroupBox(literal(title), page.parentWidget()); // owned by the page
    box->setObjectName(QLatin1String(name));
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(10, 6, 10, 8);
    rows->setSpacing(6);
    page.addWidget(box);
    return rows;
}

// A tab's page: its sections from the top, scrolling should a theme's larger
// fonts not fit the fixed window.
QWidget* makePage(QWidget* parent, QVBoxLayout*& layout) {
    // Two results: the scroll area is returned for the tab widget, and `layout` is set to the
    // layout of the page inside it. Callers reach that page with layout->parentWidget().
    auto* scroll = new QScrollArea(parent); // owned by the tab widget once added
    scroll->setFrameShape(QFrame::NoFrame);
    // Makes the page follow the width of the view, so the notes wrap; with no horizontal bar,
    // wider content would be cut off.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget(scroll);
    layout = new QVBoxLayout(page);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(8);
    // The page needs its layout before this call; a scroll area does not show a widget whose
    // layout is added later.
    scroll->setWidget(page);
    return scroll;
}

} // namespace

// applicationDirPath() needs the application object to exist. An unset PATH gives an empty search
// path.
SettingsWindow::ToolLocation SettingsWindow::ToolLocation::live() {
    return {QCoreApplication::applicationDirPath(), qEnvironmentVariable("PATH")};
}

// The other constructor runs first, with an empty refresh callback, and builds all the tabs. So
// `fileManagerEntries_` exists here, while `fileManager_` is still null during that building.
SettingsWindow::SettingsWindow(BatchAppViewModel& viewModel, ProcessorCount& processors,
                               FileManagerIntegration& fileManager, ToolLocation tool, QWidget* parent)
    : SettingsWindow(viewModel, processors, std::function<void()>(), std::move(tool), parent) {
    fileManager_ = &fileManager;
    connect(fileManager_, &FileManagerIntegration::enabledChanged, this, &SettingsWindow::showFileManagerChoice);
    // Writes only a real change: a toggle to the state the integration already has goes no
    // further.
    connect(fileManagerEntries_, &QCheckBox::toggled, this, [this](bool on) {
        if (fileManager_->enabled() != on) fileManager_->setEnabled(on);
    });
    // The parent is the row that holds both the box and its text, so the two appear together.
    fileManagerEntries_->parentWidget()->setVisible(true);
    showFileManagerChoice();
}

SettingsWindow::SettingsWindow(BatchAppViewModel& viewModel, ProcessorCount& processors,
                               std::function<void()> refreshFileManagerServices, ToolLocation tool, QWidget* parent)
    : QDialog(parent),
      viewModel_(viewModel),
      processors_(processors),
      refreshFileManagerServices_(std::move(refreshFileManagerServices)),
      tool_(std::move(tool)) {
    setObjectName(QStringLiteral("settingsWindow"));
    // The desktop adds the program's name: "Settings — Tessary".
    setWindowTitle(tr("Settings"));
    setFixedSize(fixedWidth, fixedHeight);
    setSizeGripEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 0);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("settingsTabs"));
    tabs_->setDocumentMode(true);
    // The builders fill the label pointers and `toggles_` and read `processors_` and `tool_`, so
    // they come after the initialiser list and before the show calls below.
    tabs_->addTab(makeGeneralTab(), symbolIcon(u"gearshape"), tr("General"));
    tabs_->addTab(makeAutomationTab(), symbolIcon(u"bolt.horizontal"), tr("Automation"));
    tabs_->addTab(makeAdvancedTab(), symbolIcon(u"cpu"), tr("Advanced"));
    layout->addWidget(tabs_);

    // The signals report later changes only, so each show function is also called once by hand to
    // fill in the present values.
    connect(&viewModel_, &BatchAppViewModel::configurationChanged, this, &SettingsWindow::showConfiguration);
    connect(&viewModel_, &BatchAppViewModel::preferencesChanged, this, &SettingsWindow::showPreferences);
    connect(&viewModel_, &BatchAppViewModel::watchedFolderURLChanged, this, &SettingsWindow::showWatchedFolder);
    showConfiguration();
    showPreferences();
    showWatchedFolder();
    lookForInstalledTool();
}

SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The window system sends spontaneous show events, for example when a minimised window is
    // restored; these start no search. Of the program's own showings, the first finds
    // `lookOnShow_` false and only sets it, and the second and later ones search again.
    if (event->spontaneous()) return;
    if (lookOnShow_) lookForInstalledTool();
    lookOnShow_ = true;
}

namespace {

// A check box with its text beside it, on a row of its own in `section`.
QCheckBox* addToggleRow(QVBoxLayout& section, const char* name, const QString& text, const QString& toolTip) {
    // A widget of its own rather than a bare layout, so that hiding it hides the box and the text
    // together.
    auto* row = new QWidget(section.parentWidget()); // owned by the section
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* box = new QCheckBox(row);
    box->setObjectName(QLatin1String(name));
    // The box carries no text of its own; without this name a screen reader has nothing to read
    // out.
    box->setAccessibleName(text);
    auto* label = new ToggleText(text, *box, row);
    label->setObjectName(QLatin1String(name) + QStringLiteral("Text"));
    if (!toolTip.isEmpty()) {
        box->setToolTip(plainToolTip(toolTip));
        label->setToolTip(plainToolTip(toolTip));
    }
    // Keeps the box level with the first line when the text wraps.
    layout->addWidget(box, 0, Qt::AlignTop);
    layout->addWidget(label, 1);
    section.addWidget(row);
    return box;
}

} // namespace

// The member pointer ties the box to one field for both directions: the slot below writes through
// it, and showPreferences() reads through it from `toggles_`.
void SettingsWindow::addToggle(QVBoxLayout& section, const char* name, const QString& text,
                               bool AppPreferences::*member, const QString& toolTip) {
    QCheckBox* box = addToggleRow(section, name, text, toolTip);
    toggles_.push_back({box, member});
    connect(box, &QCheckBox::toggled, this, [this, member](bool on) {
        // The whole set is copied and one field changed, so the other preferences go back as they
        // were.
        AppPreferences preferences = viewModel_.preferences();
        // Stops an echo. With the field false, a click gives true and is written; a further
        // toggled(true) finds the field already true and returns.
        if (preferences.*member == on) return;
        preferences.*member = on;
        viewModel_.setPreferences(preferences);
    });
}

QWidget* SettingsWindow::makeGeneralTab() {
    QVBoxLayout* page = nullptr;
    QWidget* tab = makePage(this, page);
    QWidget* owner = page->parentWidget();

    QVBoxLayout* output = addSection(*page, tr("Output"), "outputSection");
    // Has no parent yet. addLayout() below gives it to the section, and its widgets then move from
    // the page to the group box.
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(plainLabel(tr("Save processed files to"), owner, "outputFolderLabel"));
    auto* path = new MiddleElidedPath(owner, "outputFolderPath");
    // Set before the first setPath(): the path is shortened with this font's metrics, and only
    // again on a new path or a resize.
    path->setFont(text_style::monospaced(smallPoints));
    // Held as a QLabel because the class is local to this file. showConfiguration() casts it back
    // without a check, so nothing but a MiddleElidedPath may be stored here.
    outputPath_ = path;
    folderRow->addWidget(path, 1);
    auto* change = new QPushButton(tr("Change\u2026"), owner);
    change->setObjectName(QStringLiteral("changeOutputFolder"));
    connect(change, &QPushButton::clicked, this, &SettingsWindow::chooseOutputFolder);
    folderRow->addWidget(change);
    output->addLayout(folderRow);
    addToggle(*output, "datedRunFolders", tr("Put each batch in its own dated folder"), &AppPreferences::datedRunFolders,
              tr("e.g. \"2026-11-08 2215 Estavue Pro\", so earlier results are never overwritten"));
    addToggle(*output, "revealWhenDone", tr("Show the output folder when a batch finishes"),
              &AppPreferences::revealWhenDone);
    addToggle(*output, "writeReportAfterRun", tr("Save a CSV report with every batch"),
              &AppPreferences::writeReportAfterRun);

    QVBoxLayout* finished = addSection(*page, tr("When a batch finishes"), "finishedSection");
    addToggle(*finished, "notifyOnCompletion", tr("Show a notification"), &AppPreferences::notifyOnCompletion);
    addToggle(*finished, "playSound", tr("Play a sound"), &AppPreferences::playSound);

    // Takes the spare height, so the sections keep to the top instead of spreading out.
    page->addStretch(1);
    return tab;
}

QWidget* SettingsWindow::makeAutomationTab() {
    QVBoxLayout* page = nullptr;
    QWidget* tab = makePage(this, page);
    QWidget* owner = page->parentWidget();

    QVBoxLayout* desktop = addSection(*page, tr("Launcher & File Manager"), "fileManagerSection");
    addToggle(*desktop, "autoStartExternalDrops",
              tr("Start processing right away for files dropped on the launcher icon or sent from the file manager"),
              &AppPreferences::autoStartExternalDrops);
    // Shown once there is a choice to make (the window was given one).
    fileManagerEntries_ =
        addToggleRow(*desktop, "fileManagerEntries", tr("Add Process with Tessary to the file manager's menu"),
                     tr("A Nautilus script, a Dolphin service menu and a Nemo action in ~/.local/share. "
                        "Turning this off removes them."));
    fileManagerEntries_->parentWidget()->setVisible(false);
    desktop->addWidget(note(tr("In the file manager, select files or folders, right-click, then Scripts (or "
                               "Actions) > Process with Tessary. If it's missing, click Refresh and open the file "
                               "manager again."),
                            owner, "fileManagerNote"));
    refreshButton_ = new QPushButton(tr("Refresh File Manager Menu"), owner);
    refreshButton_->setObjectName(QStringLiteral("refreshFileManagerServices"));
    connect(refreshButton_, &QPushButton::clicked, this, [this] {
        // Looked up at the click, not when connecting, since `fileManager_` is set after this tab
        // is built. With neither a manager nor a callback the click does nothing; calling an empty
        // std::function would throw.
        if (fileManager_) fileManager_->refresh();
        else if (refreshFileManagerServices_) refreshFileManagerServices_();
    });
    desktop->addWidget(refreshButton_, 0, Qt::AlignLeft);

    QVBoxLayout* watcher = addSection(*page, tr("Folder Watcher"), "folderWatcherSection");
    addToggle(*watcher, "restoreWatcherOnLaunch", tr("Turn the watcher back on when Tessary opens"),
              &AppPreferences::restoreWatcherOnLaunch);
    // A widget, because showWatchedFolder() hides the row as a whole and a layout cannot be
    // hidden.
    watchedFolderRow_ = new QWidget(owner);
    watchedFolderRow_->setObjectName(QStringLiteral("watchedFolderRow"));
    auto* watchedRow = new QHBoxLayout(watchedFolderRow_);
    watchedRow->setContentsMargins(0, 0, 0, 0);
    watchedRow->addWidget(plainLabel(tr("Watched folder"), watchedFolderRow_, "watchedFolderLabel"));
    auto* watched = new MiddleElidedPath(watchedFolderRow_, "watchedFolderPath");
    watched->setFont(text_style::sized(watched->font(), smallPoints));
    watched->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    watchedFolderPath_ = watched;
    watchedRow->addWidget(watched, 1);
    watcher->addWidget(watchedFolderRow_);

    QVBoxLayout* tool = addSection(*page, tr("Command-Line Tool"), "commandLineSection");
    // Our own text with two inline passages of code: the only rich text here.
    auto code = [](const char* text) {
        // Escaped before it is wrapped, so the quotes in address="12 Oak St" become &quot; and
        // only the code tags act as markup.
        return QStringLiteral("<code>") + QString::fromUtf8(text).toHtmlEscaped() + QStringLiteral("</code>");
    };
    QLabel* usage = note(QString(), owner, "commandLineNote");
    // note() makes a plain label, so the format is switched before the text goes in. The
    // translated sentence is read as HTML too: a '<' or '&' in it must be written as an entity.
    usage->setTextFormat(Qt::RichText);
    usage->setText(tr("Run any vertical from a terminal, scripts or cron: %1. Run %2 for every option.")
                       .arg(code("tessary estavue ~/Shoots/Oak --set address=\"12 Oak St\""), code("tessary help")));
    tool->addWidget(usage);

    auto* commandRow = new QHBoxLayout;
    const std::optional<QString> command = CommandLineInstall::command(tool_.toolDirectory);
    auto* commandText = new QPlainTextEdit(owner);
    commandText->setObjectName(QStringLiteral("installCommand"));
    commandText->setReadOnly(true);
    // Comes after setReadOnly(), which resets these flags to selection by mouse alone.
    commandText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    commandText->setFrameShape(QFrame::NoFrame);
    commandText->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // A path may have no spaces to break at, so lines may break at any character.
    commandText->setWordWrapMode(QTextOption::WrapAnywhere);
    commandText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    commandText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The font is set before the fixed height, which is measured from it.
    commandText->setFont(text_style::monospaced(tinyPoints));
    // The height allows for two lines and 2 pixels: at a line spacing of 11 that is 24. A document
    // margin would take its share of this and cut the second line.
    commandText->document()->setDocumentMargin(0);
    // Text on the section's own background, like the notes around it.
    commandText->viewport()->setAutoFillBackground(false);
    // At most two lines: what does not fit stays selectable and is copied whole.
    commandText->setFixedHeight(2 * QFontMetrics(commandText->font()).lineSpacing() + 2);
    commandRow->addWidget(commandText, 1);
    copyButton_ = new QPushButton(tr("Copy Install Command"), owner);
    copyButton_->setObjectName(QStringLiteral("copyInstallCommand"));
    connect(copyButton_, &QPushButton::clicked, this, &SettingsWindow::copyInstallCommand);
    commandRow->addWidget(copyButton_, 0, Qt::AlignTop);
    tool->addLayout(commandRow);
    if (command) {
        commandText->setPlainText(*command);
    } else {
        // A line break in the folder's name would cut the pasted command in two.
        commandText->setPlainText(tr("No install command: the name of this program's folder holds a control "
                                     "character."));
        useSecondaryColour(*commandText);
        // The same missing command also makes copyInstallCommand() return early, so button and
        // handler agree.
        copyButton_->setEnabled(false);
    }
    tool->addWidget(note(tr("Paste it into a terminal once; it links the tool beside this program to ~/.local/bin."),
                         owner, "installNote"));
    installedTool_ = note(QString(), owner, "installedTool");
    // Hidden explicitly, so it stays hidden when the window shows, until a search finds a tool.
    installedTool_->hide();
    tool->addWidget(installedTool_);

    page->addStretch(1);
    return tab;
}

QWidget* SettingsWindow::makeAdvancedTab() {
    QVBoxLayout* page = nullptr;
    QWidget* tab = makePage(this, page);
    QWidget* owner = page->parentWidget();
    // A count of 0 or less becomes 1, so the slider and the note both work with at least one core.
    const int cores = std::max(1, processors_.activeProcessorCount());

    QVBoxLayout* performance = addSection(*page, tr("Performance"), "performanceSection");
    auto* workerRow = new QHBoxLayout;
    workerRow->addWidget(plainLabel(tr("Files processed at once"), owner, "workerLabel"));
    // Gets the view model itself, so no connection is made here. The number beside it is filled by
    // showConfiguration().
    workerSlider_ = new WorkerLimitSlider(viewModel_, cores, owner);
    workerRow->addWidget(workerSlider_, 1);
    workerCount_ = plainLabel(QString(), owner, "workerCount");
    workerCount_->setFont(text_style::monospaced(smallPoints));
    workerCount_->setFixedWidth(workerCountWidth);
    workerCount_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    workerRow->addWidget(workerCount_);
    performance->addLayout(workerRow);
    // One core has its own sentence; 8 gives "This computer has 8 cores." The second text begins
    // with the space that parts the two, and a translation has to keep it.
    performance->addWidget(note((cores == 1 ? tr("This computer has 1 core.") : tr("This computer has %1 cores.").arg(cores)) +
                                    tr(" Lower it for huge RAW files or long podcasts if memory runs short."),
                                owner, "coresNote"));

    QVBoxLayout* reset = addSection(*page, tr("Reset"), "resetSection");
    auto* resetButton = new QPushButton(tr("Reset All Settings\u2026"), owner);
    resetButton->setObjectName(QStringLiteral("resetAllSettings"));
    resetButton->setProperty("destructive", true);
    {
        QPalette palette = resetButton->palette();
        // Only this role changes, in a copy of the button's palette; its other colours stay as
        // they were.
        palette.setColor(QPalette::ButtonText, QColor(0xd7, 0x26, 0x1e));
        resetButton->setPalette(palette);
    }
    connect(resetButton, &QPushButton::clicked, this, &SettingsWindow::confirmReset);
    reset->addWidget(resetButton, 0, Qt::AlignLeft);
    reset->addWidget(note(tr("Restores defaults for every vertical and preference. Your saved presets are kept."),
                          owner, "resetNote"));

    page->addStretch(1);
    return tab;
}

void SettingsWindow::showConfiguration() {
    const BatchConfiguration& configuration = viewModel_.configuration();
    static_cast<MiddleElidedPath*>(outputPath_)->setPath(pathText(configuration.outputDirectory));
    workerCount_->setText(QString::number(configuration.maxConcurrentTasks));
}

void SettingsWindow::showPreferences() {
    // A reference into the view model, held through the loop. With the boxes' signals blocked, no
    // slot can replace the preferences while they are being read.
    const AppPreferences& preferences = viewModel_.preferences();
    for (const Toggle& toggle : toggles_) {
        // Blocks toggled for this one box until the end of the pass, so filling in a value does
        // not count as a change by the user.
        const QSignalBlocker blocker(toggle.box);
        toggle.box->setChecked(preferences.*toggle.member);
    }
}

// Needs `fileManager_`; it is called and connected only by the constructor that sets it. In a
// window without one the Refresh button therefore stays enabled.
void SettingsWindow::showFileManagerChoice() {
    const bool on = fileManager_->enabled();
    {
        const QSignalBlocker blocker(fileManagerEntries_);
        fileManagerEntries_->setChecked(on);
    }
    refreshButton_->setEnabled(on);
}

void SettingsWindow::showWatchedFolder() {
    const auto& folder = viewModel_.watchedFolderURL();
    watchedFolderRow_->setVisible(folder.has_value());
    // Without a folder the path is emptied as well as hidden, so no old path lingers in the
    // label's properties.
    static_cast<MiddleElidedPath*>(watchedFolderPath_)->setPath(folder ? pathText(*folder) : QString());
}

// Finding nothing hides the line. The signal goes out in both cases, and last, so a listener sees
// the label already up to date.
void SettingsWindow::showInstalledTool(const std::optional<QString>& tool) {
    installedTool_->setVisible(tool.has_value());
    if (tool) installedTool_->setText(tr("Already installed on your path: %1").arg(*tool));
    Q_EMIT installedToolChecked();
}

// The task takes copies of the channel and the search path and does not capture `this`, as the
// window may close while the search runs. The worker touches no widget; the label changes in the
// posted function.
void SettingsWindow::lookForInstalledTool() {
    // The path may name slow or absent mounts: looked at off the GUI thread.
    QThreadPool::globalInstance()->start([replies = replies_, searchPath = tool_.searchPath] {
        std::optional<QString> found = CommandLineInstall::installedTool(searchPath);
        replies.post([found = std::move(found)](SettingsWindow& window) { window.showInstalledTool(found); });
    });
}

void SettingsWindow::chooseOutputFolder() {
    const std::optional<QString> chosen =
        viewModel_.filePanels().chooseFolder(tr("Use Folder"), pathText(viewModel_.configuration().outputDirectory));
    // No choice leaves the folder alone. An empty string counts as no choice too, or the output
    // directory would become an empty path.
    if (!chosen || chosen->isEmpty()) return;
    BatchConfiguration configuration = viewModel_.configuration();
    configuration.outputDirectory = std::filesystem::path(chosen->toStdString());
    // The path on show is not set here; it follows from configurationChanged.
    viewModel_.setConfiguration(std::move(configuration));
}

void SettingsWindow::copyInstallCommand() {
    // Made again: it names the folder the program runs from now.
    const std::optional<QString> command = CommandLineInstall::command(tool_.toolDirectory);
    // Returns before the label changes, so the button says "Copied" only once text has gone to the
    // clipboard.
    if (!command) return;
    QGuiApplication::clipboard()->setText(*command);
    copied_ = true;
    copyButton_->setText(tr("Copied"));
}

// The caller owns the box even when `parent` is given. Deleting it first is fine, as a QObject
// takes itself off its parent's list; to leave it to the parent, release the pointer.
std::unique_ptr<QMessageBox> SettingsWindow::makeResetConfirmation(QWidget* parent) {
    auto box = std::make_unique<QMessageBox>(parent);
    box->setObjectName(QStringLiteral("resetConfirmation"));
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(tr("Tessary"));
    box->setTextFormat(Qt::PlainText);
    box->setText(tr("Reset all Tessary settings?"));
    QPushButton* reset = box->addButton(tr("Reset"), QMessageBox::DestructiveRole);
    reset->setObjectName(QStringLiteral("confirmReset"));
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    cancel->setObjectName(QStringLiteral("cancelReset"));
    // Return and Escape both land on Cancel, so a reset takes a deliberate choice of the other
    // button.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setWindowModality(Qt::WindowModal);
    return box;
}

void SettingsWindow::confirmReset() {
    // A second click while the question is open does nothing. The pointer is a QPointer, so it
    // turns null when the closed box is deleted, and the question can then be asked again.
    if (resetConfirmation_) return;
    QMessageBox* box = makeResetConfirmation(this).release(); // deletes itself when closed
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Found by object name, since only the box is returned; the name must match the one set in
    // makeResetConfirmation().
    auto* reset = box->findChild<QPushButton*>(QStringLiteral("confirmReset"));
    // Cancel and Escape end up here too and match nothing, so only Reset acts.
    connect(box, &QMessageBox::buttonClicked, this, [this, reset](QAbstractButton* clicked) {
        if (clicked == reset) viewModel_.resetAllSettings();
    });
    resetConfirmation_ = box;
    // Returns at once without a result; the answer arrives through the connection above, which is
    // therefore made first.
    box->open();
}

} // namespace tessary::ui
