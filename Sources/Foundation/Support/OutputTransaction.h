#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tessary {

// The files one piece of work (an item of a run) publishes, taken back
// together when the work fails: while a transaction is open on a thread,
// every AtomicOutputFile committed on that thread, or on a compute-pool
// helper running that thread's loops, is recorded. A file the commit
// replaces (one that was there before and not written by this transaction)
// is kept aside under a temporary name until the transaction ends.
//
// keep() lets the new files stand and drops what was kept aside;
// rollBack(), or the end of a transaction never kept, removes the new files
// and puts the replaced ones back. Either way the transaction is over.
//
// Writers need not know of it: it is how a caller that knows what an item
// is makes the item all or nothing.
class OutputTransaction {
public:
    // Opens the transaction on this thread; an outer one is suspended
    // until this one is destroyed.
    OutputTransaction();
    ~OutputTransaction();
    OutputTransaction(const OutputTransaction&) = delete;
    OutputTransaction& operator=(const OutputTransaction&) = delete;

    void keep();
    // Returns the files it removed (new files only, not the ones put back).
    std::vector<std::filesystem::path> rollBack();

    // Files committed so far, in commit order, each once.
    std::vector<std::filesystem::path> published() const;

    // The transaction open on this thread; null when none.
    static OutputTransaction* current();

    // Makes `transaction` the current one of this thread for the scope's
    // life (a pool helper running a piece of the transaction's thread).
    class Adopt {
    public:
        explicit Adopt(OutputTransaction* transaction);
        ~Adopt();
        Adopt(const Adopt&) = delete;
        Adopt& operator=(const Adopt&) = delete;

    private:
        OutputTransaction* previous_;
    };

    // For AtomicOutputFile::commit: called before the rename into
    // `destination`; records it and keeps aside what it would replace.
    void beforePublishing(const std::filesystem::path& destination);
    // The rename into `destination` failed: forgets what beforePublishing
    // recorded for it (when this commit was its first).
    void notPublished(const std::filesystem::path& destination);

    // Every transaction still open in the process is rolled back: for a
    // process about to end at once, so no item is left half-written.
    static void rollBackAllOpen();

private:
    struct Publication {
        std::filesystem::path file;
        std::filesystem::path keptAside; // empty when nothing was replaced
        bool confirmed = false;          // a rename into it succeeded
    };

    void finish(bool keepFiles, std::vector<std::filesystem::path>* removed);

    mutable std::mutex mutex_;
    std::vector<Publication> publications_;
    bool open_ = true;
    OutputTransaction* outer_ = nullptr;
};

namespace testing {
// Test hook: when set, every commit of an AtomicOutputFile asks it first
// with its destination, and fails as the file system would with the errno it
// returns (ENOSPC for a full disk); 0 lets the commit go on. Not for
// production use.
void setCommitFault(std::function<int(const std::filesystem::path& destination)> fault);
// The errno the hook gives for this destination; 0 without a hook.
int commitFaultFor(const std::filesystem::path& destination);
} // namespace testing

} // namespace tessary
