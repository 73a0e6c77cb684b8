#pragma once
#include <QObject>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tessary::ui {

// Walks dropped or chosen folders off the owner's thread: a folder of many
// thousand files, or one on a slow mount, must not freeze the window. Each
// piece of work runs on a worker; what it hands back runs on the owner's
// thread, in the order the work was asked for, and is dropped when the owner
// has gone meanwhile.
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

    explicit BackgroundIntake(QObject* owner);
    // Late answers find nobody and are dropped; a walk still going on is
    // not waited for.
    ~BackgroundIntake();
    BackgroundIntake(const BackgroundIntake&) = delete;
    BackgroundIntake& operator=(const BackgroundIntake&) = delete;

    void setExpansion(Expansion expansion);
    void run(Work work);
    // Work asked for whose delivery has not run yet.
    bool isBusy() const { return nextTicket_ != nextDelivery_; }

private:
    struct Owner;
    void arrived(std::uint64_t ticket, Delivery delivery);

    std::shared_ptr<Owner> owner_;
    Expansion expansion_;
    std::uint64_t nextTicket_ = 0;
    std::uint64_t nextDelivery_ = 0;
    // Answers that came back before an earlier one.
    std::map<std::uint64_t, Delivery> waiting_;
};

} // namespace tessary::ui
