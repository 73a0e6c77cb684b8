/*
 * Holds the live facts given to the Castwell pane against the engine calls behind them, then
 * checks that the language model reason is worked out on each call and not remembered. The second
 * test changes the process environment and puts it back before it asserts.
 */
#include "BatchUI/OptionForms/CastwellPaneFacts.h"
#include "AudioVideoEngine/Podcast/AudioVideoPipeline.h"
#include "AudioVideoEngine/Speech/LanguageModel.h"
#include "AudioVideoEngine/Speech/ShowNotes.h"
#include "AudioVideoEngine/Speech/Transcriber.h"

#include <gtest/gtest.h>

using namespace tessary;
using namespace tessary::ui;

// Each live fact is the engine's own answer to that question, not another's.
TEST(CastwellPaneFacts, LiveAnswersAreTheEngines) {
    const CastwellPaneFacts& live = CastwellPaneFacts::live();
    EXPECT_NE(dynamic_cast<const LiveCastwellPaneFacts*>(&live), nullptr);
    EXPECT_EQ(live.transcriptionAvailable(), Transcriber::isSupported());
    EXPECT_EQ(live.producesMP3(), AudioVideoPipeline::shared().producesMP3());
    const std::optional<std::string> reason = ShowNotesWriter::modelUnavailableReason();
    EXPECT_EQ(live.languageModelUnavailableReason().has_value(), reason.has_value());
    if (reason) {
        EXPECT_EQ(live.languageModelUnavailableReason()->toStdString(), *reason);
    }
}

// The reason follows the environment at the moment it is asked.
TEST(CastwellPaneFacts, LiveModelReasonIsAskedAfresh) {
    const char* variable = language_model::urlVariable;
    const QByteArray saved = qgetenv(variable);
    // An unset variable and one set to nothing both read back as an empty array, so this flag is
    // what tells the restore which of the two to bring back.
    const bool wasSet = qEnvironmentVariableIsSet(variable);
    LiveCastwellPaneFacts facts;

    qunsetenv(variable);
    const std::optional<QString> unset = facts.languageModelUnavailableReason();
    qputenv(variable, "http://127.0.0.1:8080/v1");
    const std::optional<QString> local = facts.languageModelUnavailableReason();

    // Restored ahead of the ASSERT below, which leaves the test when it fails and would otherwise
    // pass the changed variable on.
    if (wasSet) {
        qputenv(variable, saved);
    } else {
        qunsetenv(variable);
    }
    ASSERT_TRUE(unset);
    EXPECT_EQ(unset->toStdString(), language_model::unavailableReason(""));
    EXPECT_FALSE(local);
}
