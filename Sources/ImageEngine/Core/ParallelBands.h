#pragma once

// Spreads independent pieces of pixel work (row bands, tiles) over threads.

#include "Foundation/Support/ThreadPool.h"

namespace tessary {

// Runs body(piece) once for every piece in 0 … pieces − 1 on up to `threads`
// threads (the caller's among them) and returns when all are done. The
// threads are the process's shared pool, so loops running at once, or one
// inside another, share one processor count, and a loop creates no thread.
// The first exception a piece throws stops the hand-out of further pieces and
// is rethrown here.
template <class Body> void forEachPiece(int pieces, int threads, const Body& body) {
    ThreadPool::shared().forEachPiece(pieces, threads, body);
}

} // namespace tessary
