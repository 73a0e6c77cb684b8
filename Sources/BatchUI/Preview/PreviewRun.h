#pragma once
#include <QObject>
#include <QString>

#include <memory>

#include "BatchUI/Preview/PreviewRunner.h"

namespace tessary::ui {

// One preview running on previewWorkers() for an object on the GUI thread.
// It starts when made and answers once, on this object's thread, with
// finished() or failed(). Going away (or cancel()) never waits: the worker is
// told to stop, drops whatever it made when it ends, and its folder goes.
class PreviewRun : public QObject {
    Q_OBJECT
public:
    explicit PreviewRun(PreviewRequest request, PreviewRunner::Options options = {}, QObject* parent = nullptr);
    ~PreviewRun() override;

    // No answer comes after this.
    void cancel();

Q_SIGNALS:
    void finished(const tessary::ui::PreviewRunner::Result& result);
    // The error's text: a skip's reason, the system's or the preset's message.
    void failed(const QString& message);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

} // namespace tessary::ui
