#pragma once
#include <QDialog>
#include <QImage>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "BatchUI/Preview/AudioPlayer.h"
#include "BatchUI/Preview/PreviewRun.h"
#include "BatchUI/Preview/PreviewRunner.h"
#include "ImageEngine/Render/MaterialScene.h"

class QComboBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace tessary::ui {

class ReplyChannel;

// The sheet in which the user sees one file processed with the current
// settings. Opening it starts the preview run; then it shows a 3D view of a
// generated material, two buttons that play the passage before and after, a
// before/after comparison of two images, or a summary, with the lines the
// preset logged. Closing it stops playback, gives up a run still going and
// lets the preview folder go.
class PreviewSheet : public QDialog {
    Q_OBJECT
public:
    struct Options {
        // None: plays through the default audio output.
        std::unique_ptr<AudioPlayer> player{};
        PreviewRunOptions runner{};
        // False: no run starts; the caller hands in its outcome (pictures, tests).
        bool startRun = true;
    };

    // The lower-case extensions of outputs shown as images.
    static const std::set<std::string>& imageTypes();
    // "Made 3 files.", or that nothing needed changing.
    static QString summaryText(std::size_t outputCount);

    explicit PreviewSheet(PreviewRequest request, QWidget* parent = nullptr);
    PreviewSheet(PreviewRequest request, Options options, QWidget* parent = nullptr);
    ~PreviewSheet() override;

    const PreviewRequest& request() const { return request_; }

    // A finished run's result or error text, as the sheet's own run delivers them.
    void showResult(PreviewRunner::Result result);
    void showRunFailure(const QString& message);

    // The result's outputs with an image extension, in output order.
    std::vector<std::filesystem::path> imageOutputs() const;
    // The first output with an extension of wav, m4a or mp3.
    std::optional<std::filesystem::path> audioOutput() const;
    // The file whose play button shows Stop.
    const std::optional<std::filesystem::path>& playing() const { return playing_; }

    void done(int result) override;

private:
    void buildLayout();
    void refresh();
    void showContent(QWidget* page);
    void loadImages();
    void imagesLoaded(std::uint64_t request, QImage before, QImage after);
    void choose(int pickerIndex);
    void pressPlay(const std::filesystem::path& file);
    void updatePlayButton(QPushButton* button, const QString& title, const std::optional<std::filesystem::path>& file);
    QWidget* materialPage();
    QWidget* comparisonPage();
    QWidget* audioPage();
    QWidget* summaryPage();
    void releaseRun();
    // Stops playback and any run, and lets the result (and its folder) go.
    void finish();

    PreviewRequest request_;
    std::unique_ptr<AudioPlayer> player_;
    std::shared_ptr<ReplyChannel> replies_;
    std::unique_ptr<PreviewRun> run_;

    std::optional<PreviewRunner::Result> result_;
    std::optional<QString> failure_;
    QImage before_;
    QImage after_;
    std::optional<std::filesystem::path> selected_;
    std::optional<std::filesystem::path> playing_;
    // The file asked of the player, until it answers.
    std::optional<std::filesystem::path> requested_;
    QString audioProblem_;
    std::optional<MaterialScene::Maps> material_;
    std::uint64_t imageRequest_ = 0;

    QLabel* fileLine_ = nullptr;
    QComboBox* picker_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QLabel* failureText_ = nullptr;
    QWidget* progressPage_ = nullptr;
    QWidget* loadingPage_ = nullptr;
    QWidget* materialPage_ = nullptr;
    QWidget* comparisonPage_ = nullptr;
    QWidget* audioPage_ = nullptr;
    QWidget* summaryPage_ = nullptr;
    QPushButton* playOriginal_ = nullptr;
    QPushButton* playProcessed_ = nullptr;
    QLabel* audioProblemText_ = nullptr;
    // The comparison shown is of this pair.
    qint64 comparisonPairKey_ = -1;
};

} // namespace tessary::ui
