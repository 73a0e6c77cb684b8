/*
 * Checks that a branding object built from eight positional texts hands each one back unchanged in
 * the field it belongs to.
 */
#include <gtest/gtest.h>

#include "BatchUI/Standalone/StandaloneBranding.h"
#include "BatchUITests/Support/QtPrinters.h"

namespace tessary::ui {
namespace {

// All eight arguments are strings, so two swapped in the constructor would still compile. Each
// text here differs from the others, so a swap shows up as a failed comparison; with a repeated
// text it could pass unseen.
TEST(StandaloneBranding, KeepsEachOfItsEightTextsInItsOwnField) {
    // Texts that look like markup or format arguments are still plain text here.
    const StandaloneBranding branding(QStringLiteral("Estavue Express"), QStringLiteral("Listing photos <b>fast</b>"),
                                      QStringLiteral("house"), QStringLiteral("Drop %1 here"),
                                      QStringLiteral("JPEG, HEIC & RAW"), QStringLiteral("Make Listing"),
                                      QStringLiteral("photo"), QStringLiteral("{name} {index}"));
    EXPECT_EQ(branding.title, QStringLiteral("Estavue Express"));
    EXPECT_EQ(branding.subtitle, QStringLiteral("Listing photos <b>fast</b>"));
    EXPECT_EQ(branding.icon, QStringLiteral("house"));
    EXPECT_EQ(branding.dropTitle, QStringLiteral("Drop %1 here"));
    EXPECT_EQ(branding.dropHint, QStringLiteral("JPEG, HEIC & RAW"));
    EXPECT_EQ(branding.runLabel, QStringLiteral("Make Listing"));
    EXPECT_EQ(branding.itemNoun, QStringLiteral("photo"));
    EXPECT_EQ(branding.tokens, QStringLiteral("{name} {index}"));
}

} // namespace
} // namespace tessary::ui
