#pragma once

// Spreads independent pieces of pixel work (row bands, tiles) over threads.

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace tessary {

// Runs body(piece) once for every piece in 0 … pieces − 1 on up to `threads`
// threads (the caller's among them) and returns when all are done. The first
// exception a piece throws stops the hand-out of further pieces and is
// rethrown here.
template <class Body> void forEachPiece(int pieces, int threads, const Body& body) {
    if (pieces <= 0) return;
    threads = std::clamp(threads, 1, pieces);
    if (threads == 1) {
        for (int piece = 0; piece < pieces; ++piece) body(piece);
        return;
    }
    std::atomic<int> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    auto work = [&] {
        try {
            for (int piece = next.fetch_add(1); piece < pieces; piece = next.fetch_add(1)) body(piece);
        } catch (...) {
            std::lock_guard lock(failureLock);
            if (!failure) failure = std::current_exception();
            next.store(pieces);
        }
    };
    {
        std::vector<std::jthread> helpers;
        helpers.reserve(static_cast<std::size_t>(threads - 1));
        for (int t = 1; t < threads; ++t) helpers.emplace_back(work);
        work();
    }
    if (failure) std::rethrow_exception(failure);
}

} // namespace tessary
