#pragma once
#include "BatchUI/Platform/FileViewer.h"

#include <vector>

namespace tessary::ui {

// Records each request and answers at once with `outcome`; records each file opened.
class FileViewerFake final : public FileViewer {
public:
    using FileViewer::showItems;
    void showItems(const QStringList& paths, Done done) override {
        requests.push_back(paths);
        if (done) done(outcome, reason);
    }

    void openFile(const QString& path) override { opened.push_back(path); }

    std::vector<QStringList> requests;
    std::vector<QString> opened;
    Outcome outcome = Outcome::shown;
    QString reason;
};

} // namespace tessary::ui
