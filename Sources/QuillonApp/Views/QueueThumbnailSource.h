#pragma once
#include <QImage>
#include <QSize>

#include <filesystem>
#include <functional>

namespace tessary::ui {

// Where the queue's rows get the small pictures of their files. A request
// returns at once and answers later, on the GUI thread, through `done`: with
// the picture, or a null image when none can be made (the row then keeps its
// symbol). `size` is the square the row shows, in device-independent pixels,
// and `devicePixelRatio` the screen's scale.
class QueueThumbnailSource {
public:
    using Done = std::function<void(QImage)>;
    virtual ~QueueThumbnailSource() = default;
    virtual void requestThumbnail(const std::filesystem::path& file, QSize size, qreal devicePixelRatio,
                                  Done done) = 0;
};

} // namespace tessary::ui
