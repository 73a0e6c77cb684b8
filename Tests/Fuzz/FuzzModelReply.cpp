// A local language model's reply body, as the HTTP transfer hands it over:
// the chat-completions JSON read under its limits, then the show notes and
// chapters taken from its text. The raw bytes are offered as reply text too,
// so the line reading sees more than what happens to parse as JSON.

#include "AudioVideoEngine/Speech/Chapters.h"
#include "AudioVideoEngine/Speech/LanguageModel.h"
#include "AudioVideoEngine/Speech/ShowNotes.h"
#include "Fuzz/FuzzSupport.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace tessary;

namespace {

const std::vector<ShowNotesWriter::Segment>& segments() {
    static const std::vector<ShowNotesWriter::Segment> parts = [] {
        std::vector<ShowNotesWriter::Segment> out;
        for (int i = 0; i < 2; ++i) {
            const std::string text = "Pricing tiers confuse new customers. Keep the tiers few and clear.";
            out.push_back({90.0 * i, text, ShowNotesWriter::sentences(text)});
        }
        return out;
    }();
    return parts;
}

// Every question gets `reply`; what is made of it must be publishable.
void readNotes(const std::string& reply) {
    const ShowNotes draft = ShowNotesWriter::extractive(segments(), 0);
    const ShowNotesWriter::Ask ask = [&reply](const std::string&, const std::string&) -> std::optional<std::string> {
        return reply;
    };
    const std::optional<ShowNotes> notes = ShowNotesWriter::written(segments(), 5.0, "Show", draft, {}, ask);
    if (!notes) return;
    notes->markdown("Show", "Episode");
    const std::vector<Chapter> chapters = ChapterBuilder::tidy(notes->timestamps, 300);
    // Titles come through plainText: always UTF-8, so the chapters file is
    // always written (its writer throws for anything else).
    ChapterBuilder::json(chapters);
    ChapterBuilder::text(chapters);
    ChapterBuilder::ffmetadata(chapters, 300);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    fuzz::refusing<language_model::ReplyError>([&] { readNotes(language_model::replyText(body)); });
    readNotes(std::string(body));
    return 0;
}
