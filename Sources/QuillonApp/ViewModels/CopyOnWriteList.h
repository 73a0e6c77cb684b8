#pragma once
// A vector whose contents another thread can hold as a const snapshot
// without a copy: taking a snapshot only shares the block, and the first
// write made after it copies the block first (the snapshot never changes).
// Reads go through the const accessors and never copy; any non-const access
// counts as a write.
//
// One owning thread: only that thread reads or writes the list and takes
// snapshots; a snapshot may be read and dropped on any thread.

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace tessary::ui {

template <class T>
class CopyOnWriteList {
public:
    using value_type = T;
    using iterator = typename std::vector<T>::iterator;
    using const_iterator = typename std::vector<T>::const_iterator;

    CopyOnWriteList() = default;
    CopyOnWriteList(std::vector<T> items) : items_(std::make_shared<std::vector<T>>(std::move(items))) {}
    CopyOnWriteList& operator=(std::vector<T> items) {
        items_ = std::make_shared<std::vector<T>>(std::move(items));
        shared_ = false;
        return *this;
    }

    // The contents as they stand now, unchanged by later writes.
    std::shared_ptr<const std::vector<T>> snapshot() const {
        shared_ = true;
        return items_;
    }

    const std::vector<T>& items() const { return *items_; }
    operator const std::vector<T>&() const { return *items_; }
    // The contents for writing: the first write after a snapshot was taken
    // copies the block, held or not. Writing in place into a block a holder
    // has just let go of would be sound only through a fence on its count,
    // which the thread sanitizer cannot follow; one copy per snapshot keeps
    // every hand-over visible to it.
    std::vector<T>& edit() {
        if (shared_ || items_.use_count() > 1) {
            items_ = std::make_shared<std::vector<T>>(*items_);
            shared_ = false;
        }
        return *items_;
    }

    std::size_t size() const { return items_->size(); }
    bool empty() const { return items_->empty(); }
    const_iterator begin() const { return items_->cbegin(); }
    const_iterator end() const { return items_->cend(); }
    const T& operator[](std::size_t i) const { return (*items_)[i]; }
    const T& front() const { return items_->front(); }
    const T& back() const { return items_->back(); }

    iterator begin() { return edit().begin(); }
    iterator end() { return edit().end(); }
    T& operator[](std::size_t i) { return edit()[i]; }
    T& front() { return edit().front(); }
    T& back() { return edit().back(); }
    template <class... Args>
    T& emplace_back(Args&&... args) {
        return edit().emplace_back(std::forward<Args>(args)...);
    }
    void push_back(T item) { edit().push_back(std::move(item)); }
    template <class... Args>
    iterator insert(Args&&... args) {
        return edit().insert(std::forward<Args>(args)...);
    }
    template <class... Args>
    iterator erase(Args&&... args) {
        return edit().erase(std::forward<Args>(args)...);
    }
    void reserve(std::size_t count) { edit().reserve(count); }
    void clear() { edit().clear(); }

private:
    std::shared_ptr<std::vector<T>> items_ = std::make_shared<std::vector<T>>();
    mutable bool shared_ = false; // a snapshot of this block was handed out
};

} // namespace tessary::ui
