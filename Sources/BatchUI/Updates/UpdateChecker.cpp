#include "BatchUI/Updates/UpdateChecker.h"

#include "BatchUI/Platform/AppIdentity.h"
#include "BatchUI/Platform/Clock.h"
#include "BatchUI/Platform/UserDefaults.h"
#include "BatchPresets/Registry/EngineEntryPoints.h"
#include "Foundation/Support/HttpClient.h"

#include <QMetaObject>
#include <QThreadPool>
#include <exception>
#include <mutex>

#ifndef TESSARY_UPDATE_FEED
#define TESSARY_UPDATE_FEED "https://quillon.app/downloads/"
#endif

namespace tessary::ui {

namespace {

constexpr double kSecondsBetweenBackgroundChecks = 86'400.0;
// A record is a few hundred bytes.
constexpr std::size_t kMaxRecordBytes = std::size_t{1} << 20;

QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

// None when the record cannot be had: no connection, time-out, TLS failure,
// a status other than 200, a body that is not a record. The cause is not
// shown to anyone, so it is not kept.
std::optional<EngineEntryPoints::FetchedUpdate> fetchRecord(const std::string& url, const UpdateFeedSource& feed,
                                                           std::stop_token stop) {
    http::Request request;
    request.url = url;
    request.protocols = "https"; // for the request and every redirect
    request.followRedirects = true;
    request.timeout = feed.timeout;
    request.maxBodyBytes = kMaxRecordBytes;
    if (!feed.caFile.isEmpty()) request.caFile = feed.caFile.toStdString();
    request.stop = std::move(stop);
    // Through the engines' table, which holds the HTTP client: a program that
    // loads the engines on first use starts without it.
    try {
        return engineEntryPoints().fetchUpdateRecord(request);
    } catch (const std::exception&) {
        return std::nullopt; // the engines could not be loaded
    }
}

} // namespace

struct UpdateChecker::Outcome {
    std::optional<EngineEntryPoints::FetchedUpdate> fetched; // none: the fetch failed
};

// How a worker reaches its checker: cleared, under the lock, as the checker
// goes, so a late result is never posted to a checker that is gone.
struct UpdateChecker::Inbox {
    std::mutex mutex;
    UpdateChecker* owner = nullptr;
};

QString UpdateChecker::buildFeedFolder() { return QStringLiteral(TESSARY_UPDATE_FEED); }

UpdateChecker::UpdateChecker(ProductEdition product, const AppIdentity& identity, const Clock& clock, UserDefaults& defaults,
                             QObject* parent)
    : UpdateChecker(product, identity, clock, defaults, UpdateFeedSource{buildFeedFolder(), QString()}, parent) {}

UpdateChecker::UpdateChecker(ProductEdition product, const AppIdentity& identity, const Clock& clock, UserDefaults& defaults,
                             UpdateFeedSource feed, QObject* parent)
    : QObject(parent), product_(product), identity_(identity), clock_(clock), defaults_(defaults), feed_(std::move(feed)),
      inbox_(std::make_shared<Inbox>()) {
    inbox_->owner = this;
}

UpdateChecker::~UpdateChecker() {
    stop_.request_stop();
    const std::lock_guard lock(inbox_->mutex);
    inbox_->owner = nullptr;
}

QString UpdateChecker::lastCheckKey() const { return QStringLiteral("updates.lastCheck.") + text(keyword(product_)); }

QString UpdateChecker::feedURL() const { return feed_.folder + text(downloadName(product_)) + QStringLiteral(".json"); }

QString UpdateChecker::currentVersion() const {
    const QString version = identity_.version();
    return version.isEmpty() ? QStringLiteral("0") : version;
}

qint64 UpdateChecker::currentBuild() const { return identity_.build(); }

double UpdateChecker::nowSeconds() const { return static_cast<double>(clock_.now().toMSecsSinceEpoch()) / 1000.0; }

void UpdateChecker::checkInBackground() {
    // A program run from its build tree is somebody's work in progress.
    if (!identity_.isInstalled()) return;
    const double last = defaults_.doubleValue(lastCheckKey()).value_or(0.0);
    // Exactly a day later still waits; a time in the future waits for a day after it.
    if (!(nowSeconds() - last > kSecondsBetweenBackgroundChecks)) return;
    startFetch(false);
}

void UpdateChecker::checkNow() { startFetch(true); }

void UpdateChecker::startFetch(bool onDemand) {
    QThreadPool::globalInstance()->start(
        [inbox = inbox_, url = feedURL().toStdString(), feed = feed_, stop = stop_.get_token(), onDemand] {
            Outcome outcome{fetchRecord(url, feed, stop)};
            const std::lock_guard lock(inbox->mutex);
            if (inbox->owner == nullptr) return;
            // Dropped unseen should the checker go before it is delivered.
            QMetaObject::invokeMethod(
                inbox->owner, [owner = inbox->owner, onDemand, outcome = std::move(outcome)] { owner->finish(onDemand, outcome); },
                Qt::QueuedConnection);
        });
}

void UpdateChecker::finish(bool onDemand, const Outcome& outcome) {
    if (!outcome.fetched) {
        // Nothing is stored, so the next check tries again.
        if (onDemand) Q_EMIT alertRequested(failureAlert());
        Q_EMIT checkFinished();
        return;
    }
    const UpdateInfo& record = outcome.fetched->record;
    defaults_.setValue(lastCheckKey(), nowSeconds());
    const bool newer = record.isNewer(currentVersion().toStdString(), currentBuild());
    if (newer && outcome.fetched->trustedDownload) {
        const bool changed = available_ != record;
        available_ = record;
        if (changed) Q_EMIT availableChanged();
        Q_EMIT alertRequested(updateAlert(record));
    } else if (onDemand) {
        Q_EMIT alertRequested(newer ? untrustedDownloadAlert(record) : upToDateAlert());
    }
    Q_EMIT checkFinished();
}

UpdateAlert UpdateChecker::updateAlert(const UpdateInfo& record) const {
    UpdateAlert alert;
    alert.kind = UpdateAlert::Kind::updateAvailable;
    alert.message = text(displayName(product_)) + u' ' + QString::fromStdString(record.version()) + QStringLiteral(" is available");
    if (record.notes()) alert.informativeText = QString::fromStdString(*record.notes()) + QStringLiteral("\n\n");
    alert.informativeText += QStringLiteral("You have ") + currentVersion() +
                             QStringLiteral(". The download opens in your browser; install the new version to replace this one.");
    alert.buttons = {QStringLiteral("Download"), QStringLiteral("Later")};
    alert.downloadURL = QString::fromStdString(record.url());
    return alert;
}

UpdateAlert UpdateChecker::upToDateAlert() const {
    UpdateAlert alert;
    alert.kind = UpdateAlert::Kind::upToDate;
    alert.message = QStringLiteral("You're up to date");
    alert.informativeText = text(displayName(product_)) + u' ' + currentVersion() + QStringLiteral(" is the newest version.");
    alert.buttons = {QStringLiteral("OK")};
    return alert;
}

UpdateAlert UpdateChecker::untrustedDownloadAlert(const UpdateInfo& record) const {
    UpdateAlert alert;
    alert.kind = UpdateAlert::Kind::untrustedDownload;
    alert.message = QStringLiteral("The update's download isn't trusted");
    alert.informativeText = text(displayName(product_)) + u' ' + QString::fromStdString(record.version()) +
                            QStringLiteral(" is listed, but its download address is not on ") + text(UpdateInfo::downloadHost()) +
                            QStringLiteral(", so it isn't offered. You have ") + currentVersion() + u'.';
    alert.buttons = {QStringLiteral("OK")};
    return alert;
}

UpdateAlert UpdateChecker::failureAlert() const {
    UpdateAlert alert;
    alert.kind = UpdateAlert::Kind::checkFailed;
    alert.message = QStringLiteral("Couldn't check for updates");
    alert.informativeText = QStringLiteral("The update server didn't answer. Check your internet connection and try again.");
    alert.buttons = {QStringLiteral("OK")};
    return alert;
}

} // namespace tessary::ui
