// The settings file holding the folder bookmarks (shared with the user
// defaults): resolving a bookmark reads it, saving one reads it and writes it
// back with the other settings kept.

#include "BatchCore/Watcher/SecurityScopedBookmarkManager.h"
#include "Fuzz/FuzzSupport.h"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::ScratchFile scratch(".json");
    const auto& file = scratch.write(data, size);
    SecurityScopedBookmarkManager store(file);
    // Paths a seed may name; "/" exists everywhere, so a stale entry for it
    // also takes the save route.
    store.resolveBookmark("/");
    store.resolveBookmark("/nonexistent/tessary-fuzz");
    bool saved = true;
    try {
        store.saveBookmark("/");
    } catch (const BookmarkError&) {
        saved = false; // a file it cannot read is left alone
    }
    // What a save wrote reads back.
    if (saved && !store.resolveBookmark("/")) __builtin_trap();
    return 0;
}
