#pragma once

#include <string>
#include <utility>

namespace tessary {

// Where the audiogram excerpt starts.
class ClipChoice {
public:
    enum class Kind { at, start, automatic };

    static ClipChoice at(double seconds) { return ClipChoice(Kind::at, seconds); }
    static ClipChoice start() { return ClipChoice(Kind::start, 0); }
    // The liveliest stretch (`auto` in the stored texts).
    static ClipChoice automatic() { return ClipChoice(Kind::automatic, 0); }

    Kind kind() const { return kind_; }
    // The start of an `at` choice, seconds into the speech audio; 0 otherwise.
    double seconds() const { return seconds_; }

    // Same case and, for `at`, equal seconds (a NaN never equals anything).
    friend bool operator==(const ClipChoice& a, const ClipChoice& b) {
        return a.kind_ == b.kind_ && (a.kind_ != Kind::at || a.seconds_ == b.seconds_);
    }

private:
    ClipChoice(Kind kind, double seconds) : kind_(kind), seconds_(seconds) {}
    Kind kind_;
    double seconds_;
};

// Where the episode's chapters come from.
class ChapterSetting {
public:
    enum class Kind { manual, off, automatic };

    static ChapterSetting manual(std::string list) { return ChapterSetting(Kind::manual, std::move(list)); }
    static ChapterSetting off() { return ChapterSetting(Kind::off, {}); }
    // Found from the transcript (`auto`).
    static ChapterSetting automatic() { return ChapterSetting(Kind::automatic, {}); }

    Kind kind() const { return kind_; }
    // The list of a `manual` setting; empty otherwise.
    const std::string& list() const { return list_; }

    friend bool operator==(const ChapterSetting& a, const ChapterSetting& b) {
        return a.kind_ == b.kind_ && (a.kind_ != Kind::manual || a.list_ == b.list_);
    }

private:
    ChapterSetting(Kind kind, std::string list) : kind_(kind), list_(std::move(list)) {}
    Kind kind_;
    std::string list_;
};

} // namespace tessary
