#pragma once
#include <QObject>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BatchUI/Platform/ReplyChannel.h"

namespace tessary::ui {

// Walks dropped or chosen folders off the owner's thread: a folder of many
// thousand files, or one on a slow mount, must not freeze the window. Each
// piece of work runs on a worker; what it hands back runs on the owner's
// thread, in the order the work was asked for, and is dropped when the owner
// has gone meanwhile. What it hands back may come in slices (runInSlices):
// each slice runs in a turn of the owner's event loop of its own, so taking
// ten thousand files never holds the window up, and later answers wait for
// the last slice.
class BackgroundIntake {
public:
    // Turns locations into the files with one of the extensions (see
    // FileIngest::expand, the default). Tests hold a walk through it.
    using Expansion = std::function<std::vector<std::filesystem::path>(
        const std::vector<std::filesystem::path>& locations, const std::set<std::string>& extensions)>;
    // Runs on the owner's thread once the work is done.
    using Delivery = std::function<void()>;
    // Runs on a worker; gets the expansion to use.
    using Work = std::function<Delivery(const Expansion& expand)>;
    // One slice of a delivery, on the owner's thread: true once the
    // delivery is whole, false to be called again in a later turn.
    using Slice = std::function<bool()>;
    using SlicedWork = std::function<Slice(const Expansion& expand)>;

    explicit BackgroundIntake(QObject* owner);
    // Late answers are dropped; a walk still going on is not waited for.
    ~BackgroundIntake();
    BackgroundIntake(const BackgroundIntake&) = delete;
    BackgroundIntake& operator=(const BackgroundIntake&) = delete;

    void setExpansion(Expansion expansion);
    void run(Work work);
    void runInSlices(SlicedWork work);
    // Work asked for whose delivery has not run (or not run whole) yet.
    bool isBusy() const { return nextTicket_ != nextDelivery_; }

private:
    void arrived(std::uint64_t ticket, Slice delivery);
    // Runs the deliveries that are due, a slice at a time.
    void deliver();

    // Closed when this intake goes, which may be before its owner.
    ReplyChannel replies_;
    Expansion expansion_;
    std::uint64_t nextTicket_ = 0;
    std::uint64_t nextDelivery_ = 0;
    // Answers that came back before an earlier one.
    std::map<std::uint64_t, Slice> waiting_;
    // The delivery whose slices are being run, and whether its next slice
    // has been posted.
    Slice current_;
    bool slicePosted_ = false;
};

} // namespace tessary::ui
