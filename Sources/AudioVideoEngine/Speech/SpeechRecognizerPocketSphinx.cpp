#include "AudioVideoEngine/Speech/SpeechRecognizerPocketSphinx.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csetjmp>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <iterator>
#include <memory>
#include <map>
#include <mutex>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>

#include <fmt/format.h>
#include <pocketsphinx.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/err.h>
#include <sphinxbase/fe.h>
#include <sphinxbase/feat.h>
#include <sphinxbase/logmath.h>
#include <sphinxbase/ngram_model.h>

#include "AudioVideoEngine/Audio/PCMStream.h"
#include "AudioVideoEngine/Speech/SpeechRecognizerUtterances.h"
#include "Foundation/Support/FileDescriptor.h"
#include "Foundation/Support/System.h"
#include "Foundation/Support/ThreadPool.h"
#include "Foundation/Support/WholeFile.h"

namespace tessary {

namespace fs = std::filesystem;

namespace {

constexpr int kSampleRate = 16000;
// Decoders the process holds by default, at most: each holds its own model
// (about 95 MB), and on a busy machine two decode as fast as four: two keep
// the process within what two runs of pocketsphinx's own decoder take.
constexpr int kDecoderLimit = 2;
constexpr std::size_t kRawChunk = 4096; // samples per ps_process_raw call

// ---------------------------------------------------------------------------
// The library giving up
//
// Where pocketsphinx cannot allocate (ckd_fail) or meets an error it deems
// fatal (E_FATAL), it ends the whole process, or jumps to one place set for
// the whole process, which two decoders on two threads cannot share. Every
// call into the library is made through guarded() instead: the library's
// giving up jumps back to the calling thread's own guard, over the library's
// frames only, and leaves it as an exception. What the interrupted call was
// building is never freed (its half-made structures are not safe to walk),
// so a decoder it happened in is dropped without freeing its model.

struct LibraryGuard {
    std::jmp_buf* target = nullptr; // the innermost guard of this thread
    bool fatal = false;             // else an allocation failed
    char message[256] = {};         // the fatal error's text
};
constinit thread_local LibraryGuard tLibraryGuard;

// An allocation inside the speech library failed. The queue names the item.
class SpeechMemoryError : public std::bad_alloc {
public:
    const char* what() const noexcept override { return "Not enough memory for speech recognition"; }
};

[[noreturn]] void throwLibraryFailure() {
    if (!tLibraryGuard.fatal) throw SpeechMemoryError();
    tLibraryGuard.fatal = false;
    throw SpeechRecognizerError(fmt::format("Speech recognition stopped: {}", tLibraryGuard.message));
}

[[noreturn]] void libraryGaveUp(bool fatal) {
    tLibraryGuard.fatal = fatal;
    if (std::jmp_buf* target = tLibraryGuard.target) std::longjmp(*target, 1);
    // A call made outside guarded(): none is, but an exception still beats
    // the library's exit (the unwinder passes its frames here).
    throwLibraryFailure();
}

// Runs `call`, which calls the library and holds nothing with a destructor
// (the jump back passes over its frame), and returns what it returns.
// Throws std::bad_alloc when the library could not allocate and
// SpeechRecognizerError for its fatal errors.
template <typename Call> auto guarded(Call call) -> decltype(call()) {
    std::jmp_buf target;
    std::jmp_buf* const outer = tLibraryGuard.target;
    if (setjmp(target) != 0) {
        tLibraryGuard.target = outer;
        throwLibraryFailure();
    }
    tLibraryGuard.target = &target;
    if constexpr (std::is_void_v<decltype(call())>) {
        call();
        tLibraryGuard.target = outer;
    } else {
        const auto result = call();
        tLibraryGuard.target = outer;
        return result;
    }
}

// The library's messages: fatal ones end the call that met them, the rest
// (every setting and step, by default on stderr) are dropped.
void onLibraryMessage(void*, err_lvl_t level, const char* format, ...) {
    if (level != ERR_FATAL) return;
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(tLibraryGuard.message, sizeof tLibraryGuard.message, format, arguments);
    va_end(arguments);
    // "FATAL: "file.c", line 12: text\n": the text is what a user can read.
    std::string_view text(tLibraryGuard.message);
    if (const std::size_t line = text.find("\", line "); line != std::string_view::npos) {
        if (const std::size_t colon = text.find(": ", line); colon != std::string_view::npos) text.remove_prefix(colon + 2);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    std::memmove(tLibraryGuard.message, text.data(), text.size());
    tLibraryGuard.message[text.size()] = '\0';
    libraryGaveUp(true);
}

// The library's message targets are process-wide, so they are set once
// before any call into it. Its configuration listing goes to the log file
// directly: there is none.
void routeLibraryMessages() {
    static std::once_flag once;
    std::call_once(once, [] {
        err_set_logfp(nullptr);
        err_set_callback(onLibraryMessage, nullptr);
    });
}

struct ConfigDeleter {
    void operator()(cmd_ln_t* config) const noexcept { cmd_ln_free_r(config); }
};
struct DecoderDeleter {
    void operator()(ps_decoder_t* decoder) const noexcept { ps_free(decoder); }
};

struct FrontEndDeleter {
    void operator()(fe_t* frontEnd) const noexcept { fe_free(frontEnd); }
};
struct CmnDeleter {
    void operator()(cmn_t* cmn) const noexcept { cmn_free(cmn); }
};
struct CepstraDeleter {
    void operator()(mfcc_t** cepstra) const noexcept { fe_free_2d(cepstra); }
};

struct LanguageModelDeleter {
    void operator()(ngram_model_t* model) const noexcept { ngram_model_free(model); }
};
struct LogMathDeleter {
    void operator()(logmath_t* logMath) const noexcept { logmath_free(logMath); }
};

// One pocketsphinx decoder and its configuration, used by one thread.
class Decoder {
public:
    // `dictionary` is the model's pronunciation dictionary or a file with
    // the part of it the language model knows. Throws std::bad_alloc when
    // the library runs out of memory on the way.
    Decoder(const fs::path& model, const std::string& dictionary) {
        routeLibraryMessages();
        const std::string acoustic = (model / "en-us").string();
        const std::string language = (model / "en-us.lm.bin").string();
        // Our own segmenter finds the speech, so the library's voice detector
        // stays off: dropped frames would shift every word time. Live cepstral
        // mean normalisation, set for every utterance from the audio before it
        // (see decode), recognises better than batch normalisation here.
        config_.reset(library([&] {
            return cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", acoustic.c_str(), "-lm", language.c_str(), "-dict",
                               dictionary.c_str(), "-remove_silence", "no", "-cmn", "live", nullptr);
        }));
        if (!config_) throw SpeechRecognizerError::modelNotLoaded();
        decoder_.reset(library([&] { return ps_init(config_.get()); }));
        if (!decoder_) throw SpeechRecognizerError::modelNotLoaded();
        frameRate_ = static_cast<double>(library([&] { return cmd_ln_int32_r(config_.get(), "-frate"); }));
        if (!(frameRate_ > 0)) throw SpeechRecognizerError::modelNotLoaded();
        feat_t* features = ps_get_feat(decoder_.get());
        if (!features || !features->cmn_struct) throw SpeechRecognizerError::modelNotLoaded();
        cmn_ = features->cmn_struct;
        contextFrontEnd_.reset(library([&] { return fe_init_auto_r(config_.get()); }));
        if (!contextFrontEnd_) throw SpeechRecognizerError::modelNotLoaded();
        prior_.resize(static_cast<std::size_t>(cmn_->veclen));
        cmn_live_get(cmn_, prior_.data());
    }

    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    ~Decoder() { abandonIfBroken(); }

    // False once the library gave up inside one of its calls: the decoder is
    // then neither used nor freed again.
    bool intact() const noexcept { return intact_; }

    // `context` is the audio just before the utterance. The decoder starts
    // afresh (noise estimate reset), with the cepstral mean it would have
    // after hearing the context, so the utterance's first words are heard as
    // well as the rest, and the same whichever decoder takes it.
    SpeechResult decode(std::span<const std::int16_t> samples, std::span<const std::int16_t> context, double offset) {
        ps_decoder_t* ps = decoder_.get();
        library([&] { return ps_start_stream(ps); });
        const std::vector<mfcc_t> mean = settle(context);
        if (library([&] { return ps_start_utt(ps); }) < 0)
            throw SpeechRecognizerError("Speech recognition could not start an utterance.");
        cmn_live_set(cmn_, mean.data());
        const bool decoded = library([&] {
            for (std::size_t at = 0; at < samples.size(); at += kRawChunk) {
                const std::size_t n = std::min(kRawChunk, samples.size() - at);
                if (ps_process_raw(ps, samples.data() + at, n, FALSE, FALSE) < 0) return false;
            }
            return true;
        });
        if (!decoded) {
            library([&] { return ps_end_utt(ps); });
            throw SpeechRecognizerError("Speech recognition failed while decoding.");
        }
        if (library([&] { return ps_end_utt(ps); }) < 0) throw SpeechRecognizerError("Speech recognition failed while decoding.");

        SpeechResult result;
        SegmentIterator iterator{*this, library([&] { return ps_seg_iter(ps); })};
        while (iterator.segment) {
            const char* token = ps_seg_word(iterator.segment);
            int firstFrame = 0;
            int lastFrame = 0;
            ps_seg_frames(iterator.segment, &firstFrame, &lastFrame);
            if (std::optional<std::string> word = PocketSphinxRecognizer::displayWord(token ? token : "")) {
                // Frames are numbered from the utterance's first sample; the
                // last frame is included.
                const SpeechTimeRange range{offset + firstFrame / frameRate_, offset + (lastFrame + 1) / frameRate_};
                result.push_back({std::move(*word), range});
            }
            ps_seg_t* const segment = iterator.segment;
            iterator.segment = library([&] { return ps_seg_next(segment); }); // frees itself at the end
        }
        return result;
    }

private:
    // Frees a segment iterator that was not run to its end, unless the
    // library gave up while it walked.
    struct SegmentIterator {
        const Decoder& owner;
        ps_seg_t* segment = nullptr;
        ~SegmentIterator() {
            if (segment && owner.intact()) ps_seg_free(segment);
        }
    };

    // A call into the library (see guarded). When the library gives up, the
    // decoder is broken: what it holds is let go of, not freed.
    template <typename Call> auto library(Call call) -> decltype(call()) {
        try {
            return guarded(call);
        } catch (...) {
            intact_ = false;
            abandonIfBroken();
            throw;
        }
    }

    void abandonIfBroken() noexcept {
        if (intact_) return;
        (void)contextFrontEnd_.release();
        (void)decoder_.release();
        (void)config_.release(); // the library may have half-changed it
        cmn_ = nullptr;
    }

    // The live cepstral mean after the context, starting from the model's
    // prior, as the library's own live normalisation would reach it. The
    // context goes through a front end of its own: the decoder's would count
    // its frames into the utterance's word times.
    std::vector<mfcc_t> settle(std::span<const std::int16_t> context) {
        if (context.empty()) return prior_;
        fe_t* frontEnd = contextFrontEnd_.get();
        library([&] { return fe_start_stream(frontEnd); });
        if (library([&] { return fe_start_utt(frontEnd); }) < 0) return prior_;
        mfcc_t** raw = nullptr;
        int32 frames = 0;
        const int processed =
            library([&] { return fe_process_utt(frontEnd, context.data(), context.size(), &raw, &frames); });
        std::unique_ptr<mfcc_t*, CepstraDeleter> cepstra(raw);
        std::vector<mfcc_t> last(static_cast<std::size_t>(std::max(fe_get_output_size(frontEnd), cmn_->veclen)));
        int32 lastFrames = 0;
        library([&] { return fe_end_utt(frontEnd, last.data(), &lastFrames); });
        if (processed < 0 || !cepstra || frames <= 0) return prior_;

        std::unique_ptr<cmn_t, CmnDeleter> running(library([&] { return cmn_init(cmn_->veclen); }));
        if (!running) return prior_;
        cmn_live_set(running.get(), prior_.data());
        library([&] {
            cmn_live(running.get(), cepstra.get(), FALSE, frames);
            cmn_live_update(running.get());
        });
        std::vector<mfcc_t> mean(prior_.size());
        cmn_live_get(running.get(), mean.data());
        return mean;
    }

    std::unique_ptr<cmd_ln_t, ConfigDeleter> config_;
    std::unique_ptr<ps_decoder_t, DecoderDeleter> decoder_; // after config_: freed first
    cmn_t* cmn_ = nullptr;                                  // owned by the decoder
    std::unique_ptr<fe_t, FrontEndDeleter> contextFrontEnd_;
    std::vector<mfcc_t> prior_;
    double frameRate_ = 100;
    bool intact_ = true;
};

// The model's pronunciation dictionary cut down to the words its language
// model knows (about 73,000 of 126,000), kept in order in an in-memory file
// that every decoder of the model reads. The search never enters a word the
// language model does not know, so the words recognised stay the same, while
// each decoder's dictionary and word maps shrink by almost half. The full
// dictionary is used when the cut cannot be made, but not for want of
// memory: then std::bad_alloc.
class KnownWordsDictionary {
public:
    explicit KnownWordsDictionary(const fs::path& model) : path_((model / "cmudict-en-us.dict").string()) {
        routeLibraryMessages();
        std::string text;
        try {
            text = readWholeTextFile(path_, kMaxDictionaryBytes);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
            return; // the decoder reports the model as not loaded
        }
        std::unique_ptr<logmath_t, LogMathDeleter> logMath(guarded([] { return logmath_init(1.0001, 0, 0); }));
        if (!logMath) return;
        const std::string language = (model / "en-us.lm.bin").string();
        std::unique_ptr<ngram_model_t, LanguageModelDeleter> languageModel;
        try {
            languageModel.reset(
                guarded([&] { return ngram_model_read(nullptr, language.c_str(), NGRAM_AUTO, logMath.get()); }));
        } catch (const SpeechRecognizerError&) {
            (void)logMath.release(); // the half-read model holds it
            return;
        } catch (...) {
            (void)logMath.release();
            throw;
        }
        if (!languageModel) return;

        std::string known;
        known.reserve(text.size());
        const int32 unknown = ngram_unknown_wid(languageModel.get());
        std::string word;
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find('\n', at);
            end = end == std::string::npos ? text.size() : end + 1;
            const std::string_view line(text.data() + at, end - at);
            at = end;
            const std::size_t wordEnd = line.find_first_of(" \t\r\n");
            word.assign(baseWord(line.substr(0, wordEnd)));
            if (!word.empty() && ngram_wid(languageModel.get(), word.c_str()) != unknown) known += line;
        }
        if (known.empty()) return;

        FileDescriptor file(::memfd_create("pronunciations", MFD_CLOEXEC));
        if (!file.valid() || !writeAll(file.get(), known)) return;
        // The library opens the dictionary by name: through /proc, which a
        // sandbox may hide.
        std::string path = fmt::format("/proc/self/fd/{}", file.get());
        if (!FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC)).valid()) return;
        path_ = std::move(path);
        file_ = std::move(file);
    }

    // The file a decoder reads as its dictionary.
    const std::string& path() const noexcept { return path_; }

private:
    static constexpr std::uintmax_t kMaxDictionaryBytes = 64u << 20;

    // "word(2)", an alternate pronunciation, belongs to "word".
    static std::string_view baseWord(std::string_view token) {
        if (token.size() > 3 && token.back() == ')') {
            const std::size_t open = token.rfind('(');
            if (open != std::string_view::npos && open > 0) return token.substr(0, open);
        }
        return token;
    }

    static bool writeAll(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t written = ::write(fd, bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        return true;
    }

    FileDescriptor file_;
    std::string path_;
};

// The process's decoders. Each holds its own copy of the model (about
// 95 MB), so their number is bounded for the whole process: transcriptions
// running at once share them, and a decoder is kept for the next utterance
// and the next transcription instead of loading the model again. A decoder
// is lent for one utterance at a time, so a transcription never holds one
// while it has nothing to decode, and concurrent transcriptions take turns.
class SharedDecoders {
public:
    static SharedDecoders& instance() {
        static SharedDecoders decoders;
        return decoders;
    }

    // A decoder for `model`, lent until the lease ends.
    class Lease {
    public:
        Lease(SharedDecoders& owner, fs::path model, std::unique_ptr<Decoder> decoder)
            : owner_(&owner), model_(std::move(model)), decoder_(std::move(decoder)) {}
        Lease(Lease&&) = default;
        Lease& operator=(Lease&&) = delete;
        ~Lease() {
            if (decoder_) owner_->giveBack(std::move(model_), std::move(decoder_));
        }
        Decoder& operator*() const { return *decoder_; }

    private:
        SharedDecoders* owner_;
        fs::path model_;
        std::unique_ptr<Decoder> decoder_;
    };

    // Waits until a decoder is free or may be made. Throws when the model
    // does not load.
    Lease borrow(const fs::path& model) {
        std::unique_ptr<Decoder> evicted;
        {
            std::unique_lock lock(mutex_);
            for (;;) {
                const auto match = std::find_if(idle_.begin(), idle_.end(), [&](const Idle& idle) { return idle.model == model; });
                if (match != idle_.end()) {
                    std::unique_ptr<Decoder> decoder = std::move(match->decoder);
                    idle_.erase(match);
                    return Lease(*this, model, std::move(decoder));
                }
                if (existing_ < limit_) break;
                if (!idle_.empty()) {
                    // An idle decoder of another model makes room.
                    evicted = std::move(idle_.front().decoder);
                    idle_.erase(idle_.begin());
                    break;
                }
                available_.wait(lock);
            }
            if (!evicted) ++existing_;
        }
        evicted.reset(); // outside the lock: freeing a model takes a while
        try {
            return Lease(*this, model, std::make_unique<Decoder>(model, dictionary(model)));
        } catch (...) {
            {
                std::lock_guard lock(mutex_);
                --existing_;
            }
            available_.notify_one();
            throw;
        }
    }

    int limit() const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(limit_);
    }

    int loaded() const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(existing_);
    }

    void setLimit(int limit) {
        std::vector<Idle> surplus;
        {
            std::lock_guard lock(mutex_);
            limit_ = static_cast<std::size_t>(std::max(1, limit));
            while (existing_ > limit_ && !idle_.empty()) {
                surplus.push_back(std::move(idle_.back()));
                idle_.pop_back();
                --existing_;
            }
        }
        available_.notify_all();
    }

private:
    struct Idle {
        fs::path model;
        std::unique_ptr<Decoder> decoder;
    };

    // Made once per model, by the first decoder that needs it; the others
    // wait for it. Throws std::bad_alloc when memory runs out.
    std::string dictionary(const fs::path& model) {
        std::lock_guard lock(dictionariesMutex_);
        std::unique_ptr<KnownWordsDictionary>& known = dictionaries_[model];
        if (!known) known = std::make_unique<KnownWordsDictionary>(model);
        return known->path();
    }

    SharedDecoders() : limit_(static_cast<std::size_t>(std::clamp(activeProcessorCount(), 1, kDecoderLimit))) {}

    // Runs in a lease's destructor: it must not throw.
    void giveBack(fs::path model, std::unique_ptr<Decoder> decoder) noexcept {
        {
            std::lock_guard lock(mutex_);
            // A decoder goes when the limit was lowered, when the library gave
            // up inside it, and when there is no memory to keep it.
            bool kept = existing_ <= limit_ && decoder->intact();
            if (kept) {
                try {
                    idle_.reserve(idle_.size() + 1);
                } catch (const std::bad_alloc&) {
                    kept = false;
                }
            }
            if (kept) {
                idle_.push_back({std::move(model), std::move(decoder)});
            } else {
                --existing_;
            }
        }
        available_.notify_one();
        // A decoder not kept is freed here, outside the lock.
    }

    mutable std::mutex mutex_;
    std::condition_variable available_;
    std::size_t limit_;
    std::size_t existing_ = 0; // idle and lent
    std::vector<Idle> idle_;

    std::mutex dictionariesMutex_;
    std::map<fs::path, std::unique_ptr<KnownWordsDictionary>> dictionaries_;
};

// A decoder makes and frees megabytes of search structures for every
// utterance, on whichever thread decodes it, and glibc keeps what a thread
// frees in that thread's arena. Once a large mapped block has been freed
// (the language model read to cut the dictionary, about 25 MB), glibc raises
// its mmap and trim thresholds above that size, so blocks below it come from
// the arenas and their pages are never returned: every thread that ever
// decoded would keep an utterance's worth resident. Handing the free pages back after each
// utterance keeps the process at its decoders' size, for a few milliseconds
// per utterance of seconds.
void giveBackFreedMemory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

// Decodes the utterances of one transcription on up to `maxWorkers` threads
// at once: the process's pool threads, and the submitting thread whenever
// the backlog is full. Each takes a shared decoder for each utterance.
// Results keep the utterances' order.
class UtteranceQueue {
public:
    UtteranceQueue(fs::path model, int maxWorkers)
        : model_(std::move(model)),
          group_(ThreadPool::shared(), std::max(1, maxWorkers) - 1, 2 * std::max(1, maxWorkers)) {}

    UtteranceQueue(const UtteranceQueue&) = delete;
    UtteranceQueue& operator=(const UtteranceQueue&) = delete;

    // Decodes the oldest waiting utterance on the caller while the backlog is
    // full, so memory stays bounded however long the file. Throws the first
    // decoding error.
    void submit(UtteranceSegmenter::Utterance&& utterance) {
        SpeechResult* slot = &results_.emplace_back();
        auto job = std::make_shared<Job>(Job{static_cast<double>(utterance.firstSample) / kSampleRate,
                                             std::move(utterance.samples), std::move(utterance.context)});
        group_.run([this, slot, job] {
            *slot = (*SharedDecoders::instance().borrow(model_)).decode(job->samples, job->context, job->offset);
            giveBackFreedMemory();
        });
    }

    // Waits for every utterance; throws the first decoding error.
    std::vector<SpeechResult> finish() {
        group_.wait();
        return {std::make_move_iterator(results_.begin()), std::make_move_iterator(results_.end())};
    }

private:
    struct Job {
        double offset = 0;
        std::vector<std::int16_t> samples;
        std::vector<std::int16_t> context;
    };

    const fs::path model_;
    // One slot per submitted utterance, made before its task runs; a deque,
    // so slots made later never move the ones the tasks write.
    std::deque<SpeechResult> results_;
    ThreadPool::Group group_; // last: its destructor waits for the tasks writing results_
};

bool isFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

int PocketSphinxRecognizer::sharedDecoderLimit() { return SharedDecoders::instance().limit(); }

void PocketSphinxRecognizer::setSharedDecoderLimit(int limit) { SharedDecoders::instance().setLimit(limit); }

int PocketSphinxRecognizer::sharedDecodersLoaded() { return SharedDecoders::instance().loaded(); }

SpeechRecognizerError SpeechRecognizerError::modelNotLoaded() {
    return SpeechRecognizerError("Could not load the English speech model (pocketsphinx).");
}

fs::path PocketSphinxRecognizer::defaultModelDirectory() { return "/usr/share/pocketsphinx/model/en-us"; }

PocketSphinxRecognizer::PocketSphinxRecognizer(Options options) : options_(std::move(options)) {}

bool PocketSphinxRecognizer::isAvailable() const {
    const fs::path& model = options_.modelDirectory;
    const fs::path acoustic = model / "en-us";
    for (const char* name : {"mdef", "means", "variances", "transition_matrices", "noisedict", "feat.params"}) {
        if (!isFile(acoustic / name)) return false;
    }
    return isFile(model / "cmudict-en-us.dict") && isFile(model / "en-us.lm.bin");
}

std::optional<std::string> PocketSphinxRecognizer::supportedLocale(std::string_view identifier) const {
    // language[_territory][.encoding][@modifier], or the BCP 47 form with "-".
    const std::string_view language = identifier.substr(0, identifier.find_first_of("_-.@"));
    if (language.empty() || language == "C" || language == "POSIX") return "en-US";
    std::string lower;
    for (char c : language) lower += asciiLower(c);
    if (lower == "en") return "en-US";
    return std::nullopt;
}

std::vector<SpeechResult> PocketSphinxRecognizer::recognize(const fs::path& file, const std::string& locale) const {
    if (locale != "en-US") throw SpeechRecognizerError("The English speech model (pocketsphinx) only recognises US English.");
    const int shared = SharedDecoders::instance().limit();
    const int workers = options_.maxDecoders > 0 ? options_.maxDecoders : shared;
    UtteranceQueue queue(options_.modelDirectory, workers);
    UtteranceSegmenter segmenter([&](UtteranceSegmenter::Utterance&& utterance) { queue.submit(std::move(utterance)); });
    PCMStream::read(file, kSampleRate, 1, std::nullopt,
                    [&](std::span<const float> samples, std::int64_t) { segmenter.append(samples); });
    segmenter.finish();
    return queue.finish();
}

std::optional<std::string> PocketSphinxRecognizer::displayWord(std::string_view token) {
    if (token.empty() || token.front() == '<' || token.front() == '[' || token.front() == '+') return std::nullopt;
    if (token.back() == ')') {
        const std::size_t open = token.rfind('(');
        const std::string_view digits = open == std::string_view::npos ? std::string_view{} : token.substr(open + 1, token.size() - open - 2);
        if (open > 0 && open != std::string_view::npos && !digits.empty() &&
            std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            token = token.substr(0, open);
        }
    }
    return std::string(token);
}

} // namespace tessary

// The library's own definition ends the process or jumps to its one
// process-wide target. The library reaches it through its symbol table, so
// this definition takes its place (the engines module exports it, and a
// program holding the engines exports it of itself).
extern "C" void ckd_fail(char*, ...) { tessary::libraryGaveUp(false); }
