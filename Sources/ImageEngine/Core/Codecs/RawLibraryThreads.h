#pragma once

// libraw demosaics and unpacks on an OpenMP team of its own, by default one
// thread per processor for every thread that calls it. Held around unpack()
// and dcraw_process(), this sizes the calling thread's team to the places
// free in the process's thread budget and keeps the pool's helpers out of
// them meanwhile, so RAW development adds no threads beyond the processors.

#include "Foundation/Support/ThreadPool.h"

#include <dlfcn.h>

namespace tessary::codecs {

class RawLibraryThreads {
public:
    RawLibraryThreads() : places_(ThreadPool::shared(), ThreadPool::shared().threads()) {
        // The OpenMP runtime libraw was built with, if any: looked up rather
        // than linked, so the setting reaches the runtime libraw really uses.
        using SetThreads = void (*)(int);
        static const auto setThreads = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
        if (setThreads) setThreads(places_.threads());
    }

private:
    ThreadPool::Reservation places_;
};

} // namespace tessary::codecs
