#pragma once
#include "BatchUI/Material3D/Material3DRequest.h"
#include <QDialog>

namespace tessary::ui {

class Clock;
class FileViewer;
class Material3DView;

// A sheet around the 3D view: a title row with the material's name, "Show
// Maps in File Manager" and "Done" (the default button, Return), a divider,
// then the view filling the rest. Present it with open(); "Done" accepts it.
class Material3DSheet : public QDialog {
    Q_OBJECT
public:
    // `fileViewer` must outlive the sheet.
    Material3DSheet(Material3DRequest request, FileViewer& fileViewer, QWidget* parent = nullptr);
    // The same with the clock that turns the ball (pictures and tests hold it still).
    Material3DSheet(Material3DRequest request, FileViewer& fileViewer, const Clock& clock, QWidget* parent = nullptr);
    ~Material3DSheet() override;

    const Material3DRequest& request() const { return request_; }
    Material3DView* view() const { return view_; }

    QSize sizeHint() const override;

private:
    Material3DSheet(Material3DRequest request, FileViewer& fileViewer, const Clock* clock, QWidget* parent);
    void showMaps();

    Material3DRequest request_;
    FileViewer& fileViewer_;
    Material3DView* view_; // child
};

} // namespace tessary::ui
