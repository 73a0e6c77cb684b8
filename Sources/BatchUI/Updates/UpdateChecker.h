#pragma once
#include "BatchCore/UpdateFeed.h"
#include "BatchUI/Platform/ReplyChannel.h"
#include "BatchUI/Updates/UpdateAlert.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <optional>
#include <stop_token>

namespace tessary::ui {

class AppIdentity;
class Clock;
class UserDefaults;

// Where a checker reads the editions' update records. The program always
// uses the build's feed; only tests name another (a loopback server with a
// certificate authority of their own).
struct UpdateFeedSource {
    // The records are "<folder><download name>.json"; https only.
    QString folder;
    // PEM file of the authorities to trust; empty: the system's.
    QString caFile;
    std::chrono::milliseconds timeout{15'000};
};

// Tells the user when the maker has published a newer build of one edition:
// a silent check at most once a day, and a check on demand that always
// answers. The fetch runs on a worker thread; its result comes back to this
// object's thread, where the decision is made and the alert is asked for.
// Several checks may run side by side, each answering on its own.
class UpdateChecker final : public QObject {
    Q_OBJECT
public:
    // The build's feed ("https://…/downloads/"), set with TESSARY_UPDATE_FEED.
    static QString buildFeedFolder();

    UpdateChecker(ProductEdition product, const AppIdentity& identity, const Clock& clock, UserDefaults& defaults,
                  QObject* parent = nullptr);
    // Tests only: the records come from `feed`.
    UpdateChecker(ProductEdition product, const AppIdentity& identity, const Clock& clock, UserDefaults& defaults,
                  UpdateFeedSource feed, QObject* parent = nullptr);
    // Any fetch still running is told to stop; its result is dropped.
    ~UpdateChecker() override;

    ProductEdition product() const { return product_; }
    // The newer record last offered to the user; set once found, never cleared.
    const std::optional<UpdateInfo>& available() const { return available_; }

    // "updates.lastCheck.<edition keyword>": seconds since 1970 of the last
    // successful fetch.
    QString lastCheckKey() const;
    // The feed address of this checker's edition.
    QString feedURL() const;

    // The daily check: only in an installed program, only when more than a
    // day has passed since the last successful fetch; says nothing unless it
    // finds a newer build with a trusted download. Returns at once.
    void checkInBackground();
    // The check behind "Check for Updates…": always ends in one alert.
    // Returns at once.
    void checkNow();

    // The alert texts, as the checks make them.
    UpdateAlert updateAlert(const UpdateInfo& record) const;
    UpdateAlert upToDateAlert() const;
    UpdateAlert untrustedDownloadAlert(const UpdateInfo& record) const;
    UpdateAlert failureAlert() const;

Q_SIGNALS:
    void availableChanged();
    // Show this alert (application-modal).
    void alertRequested(const tessary::ui::UpdateAlert& alert);
    // A check has made its decision (its alert, if any, was asked for first).
    void checkFinished();

private:
    struct Outcome;
    void startFetch(bool onDemand);
    void finish(bool onDemand, const Outcome& outcome);
    QString currentVersion() const;
    qint64 currentBuild() const;
    double nowSeconds() const;

    ProductEdition product_;
    const AppIdentity& identity_;
    const Clock& clock_;
    UserDefaults& defaults_;
    UpdateFeedSource feed_;
    std::optional<UpdateInfo> available_;
    std::stop_source stop_;
    ReplyChannelTo<UpdateChecker> replies_;
};

} // namespace tessary::ui
