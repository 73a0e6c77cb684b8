/*
 * Checks a product's update feed and reports the result as alerts, either quietly at most once a
 * day or at the user's request. Both entry points meet in startFetch(), which downloads and
 * decodes the record on a pool thread, and the reply brings the outcome to finish() on the
 * checker. The onDemand flag travels the whole way and decides whether results other than an
 * offered update are reported. Only a successful fetch stores the time that the daily limit is
 * measured from.
 */
#include "BatchUI/Updates/UpdateChecker.h"

#include "BatchUI/Platform/AppIdentity.h"
#include "BatchUI/Platform/Clock.h"
#include "BatchUI/Platform/UserDefaults.h"
#include "Foundation/Support/HttpClient.h"

#include <QThreadPool>
#include <exception>

#ifndef TESSARY_UPDATE_FEED
// Used unless the build defines its own. The closing slash is needed, because feedURL() appends
// the file name directly.
#define TESSARY_UPDATE_FEED "https://quillon.app/downloads/"
#endif

namespace tessary::ui {

namespace {

constexpr double kSecondsBetweenBackgroundChecks = 86'400.0;
// A record is a few hundred bytes.
constexpr std::size_t kMaxRecordBytes = std::size_t{1} << 20;

// Passes the length along because a string_view need not end in a null character.
QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

// The record behind the feed's address, with whether its download is
// trusted.
struct FetchedRecord {
    UpdateInfo record;
    bool trustedDownload = false;
};

// None when the record cannot be had: no connection, time-out, TLS failure,
// a status other than 200, a body that is not a record. The cause is not
// shown to anyone, so it is not kept.
std::optional<FetchedRecord> fetchRecord(const std::string& url, const UpdateFeedSource& feed, std::stop_token stop) {
    http::Request request;
    request.url = url;
    request.protocols = "https"; // for the request and every redirect
    request.followRedirects = true;
    request.timeout = feed.timeout;
    request.maxBodyBytes = kMaxRecordBytes;
    // An empty setting leaves the request's own default in place.
    if (!feed.caFile.isEmpty()) request.caFile = feed.caFile.toStdString();
    request.stop = std::move(stop);
    // Fetching and decoding share one handler, so both kinds of failure become an empty result and
    // no standard exception escapes into the pool thread.
    try {
        const http::Response response = http::perform(request);
        if (response.statusCode != 200) return std::nullopt;
        UpdateInfo record = UpdateInfo::decode(response.body);
        // Asked before the record is moved from: the members of the braces below are initialised
        // in order, so asking there would query an emptied record.
        const bool trusted = record.isTrustedDownload();
        return FetchedRecord{std::move(record), trusted};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

struct UpdateChecker::Outcome {
    std::optional<FetchedRecord> fetched; // none: the fetch failed
};

QString UpdateChecker::buildFeedFolder() { return QStringLiteral(TESSARY_UPDATE_FEED); }

UpdateChecker::UpdateChecker(ProductEdition product, const AppIdentity& identity, const Clock& clock, UserDefaults& defaults,
                             QObject* parent)
    : UpdateChecker(product, identity, clock, defaults, UpdateFeedSource{buildFeedFolder(), QString()}, parent) {}

UpdateChecker::UpdateChecker(ProductEdition product, const AppIdentity& identity, const Clock& clock, UserDefaults& defaults,
                             UpdateFeedSource feed, QObject* parent)
    : QObject(parent), product_(product), identity_(identity), clock_(clock), defaults_(defaults), feed_(std::move(feed)),
      replies_(this) {}

// Signals the token held by a fetch still running. The destructor does not wait for it, which
// works because the worker holds copies and no pointer to the checker.
UpdateChecker::~UpdateChecker() { stop_.request_stop(); }

// Each product has its own key, so a check of one does not put off the check of another in the
// same defaults.
QString UpdateChecker::lastCheckKey() const { return QStringLiteral("updates.lastCheck.") + text(keyword(product_)); }

QString UpdateChecker::feedURL() const { return feed_.folder + text(downloadName(product_)) + QStringLiteral(".json"); }

// The "0" is used both in the comparison with the record and in the alert texts.
QString UpdateChecker::currentVersion() const {
    const QString version = identity_.version();
    return version.isEmpty() ? QStringLiteral("0") : version;
}

qint64 UpdateChecker::currentBuild() const { return identity_.build(); }

double UpdateChecker::nowSeconds() const { return static_cast<double>(clock_.now().toMSecsSinceEpoch()) / 1000.0; }

void UpdateChecker::checkInBackground() {
    // A program run from its build tree is somebody's work in progress.
    if (!identity_.isInstalled()) return;
    // With nothing stored the last check counts as 1970, so the first background check goes ahead.
    const double last = defaults_.doubleValue(lastCheckKey()).value_or(0.0);
    // Exactly a day later still waits; a time in the future waits for a day after it.
    if (!(nowSeconds() - last > kSecondsBetweenBackgroundChecks)) return;
    startFetch(false);
}

// Passes over both the installation test and the daily limit, and produces an alert whatever the
// outcome. A successful fetch still restarts the day for background checks.
void UpdateChecker::checkNow() { startFetch(true); }

void UpdateChecker::startFetch(bool onDemand) {
    // Everything is captured by value, including the address built here, so the worker reads no
    // member of the checker.
    QThreadPool::globalInstance()->start(
        [replies = replies_, url = feedURL().toStdString(), feed = feed_, stop = stop_.get_token(), onDemand] {
            // Dropped unseen should the checker go before it is delivered.
            replies.post([onDemand, outcome = Outcome{fetchRecord(url, feed, stop)}](UpdateChecker& checker) {
                checker.finish(onDemand, outcome);
            });
        });
}

// Each path through here emits checkFinished() once, after any alert, so a listener can take it as
// the end of the check.
void UpdateChecker::finish(bool onDemand, const Outcome& outcome) {
    if (!outcome.fetched) {
        // Nothing is stored, so the next check tries again.
        if (onDemand) Q_EMIT alertRequested(failureAlert());
        Q_EMIT checkFinished();
        return;
    }
    const UpdateInfo& record = outcome.fetched->record;
    // Stored for every record received, including one that offers nothing new, and measured at
    // arrival rather than at the start of the fetch.
    defaults_.setValue(lastCheckKey(), nowSeconds());
    const bool newer = record.isNewer(currentVersion().toStdString(), currentBuild());
    if (newer && outcome.fetched->trustedDownload) {
        // An empty available_ counts as different, so the first find is announced. The field is
        // set before the signal so that listeners read the new record. The alert follows even for
        // a known update, which repeats the offer at each successful check.
        const bool changed = available_ != record;
        available_ = record;
        if (changed) Q_EMIT availableChanged();
        Q_EMIT alertRequested(updateAlert(record));
    } else if (onDemand) {
        // Reached in a background check too, but only a requested one speaks up: a newer build
        // that is not offered and "nothing newer" both stay silent otherwise.
        Q_EMIT alertRequested(newer ? untrustedDownloadAlert(record) : upToDateAlert());
    }
    Q_EMIT checkFinished();
}

UpdateAlert UpdateChecker::updateAlert(const UpdateInfo& record) const {
    UpdateAlert alert;
    alert.kind = UpdateAlert::Kind::updateAvailable;
    alert.message = text(displayName(product_)) + u' ' + QString::fromStdString(record.version()) + QStringLiteral(" is available");
    // Notes are optional; when present they come first, with a blank line before the fixed text.
    if (record.notes()) alert.informativeText = QString::fromStdString(*record.notes()) + QStringLiteral("\n\n");
    alert.informativeText += QStringLiteral("You have ") + currentVersion() +
                             QStringLiteral(". The download opens in your browser; install the new version to replace this one.");
    alert.buttons = {QStringLiteral("Download"), QStringLiteral("Later")};
    // The other alerts leave this field empty, as they have nothing to open.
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

// One text serves every cause, since fetchRecord() reports a refused status, a time-out and an
// unreadable record alike.
UpdateAlert UpdateChecker::failureAlert() const {
    UpdateAlert alert;
    alert.kind = UpdateAlert::Kind::checkFailed;
    alert.message = QStringLiteral("Couldn't check for updates");
    alert.informativeText = QStringLiteral("The update server didn't answer. Check your internet connection and try again.");
    alert.buttons = {QStringLiteral("OK")};
    return alert;
}

} // namespace tessary::ui
