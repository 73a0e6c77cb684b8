/*
 * Fills a branding by moving each by-value argument into its field.
 */
#include "BatchUI/Standalone/StandaloneBranding.h"

#include <utility>

namespace tessary::ui {

// The parameters share one type, so the compiler cannot notice two texts passed in the wrong
// order.
StandaloneBranding::StandaloneBranding(QString title, QString subtitle, QString icon, QString dropTitle,
                                       QString dropHint, QString runLabel, QString itemNoun, QString tokens)
    : title(std::move(title)),
      subtitle(std::move(subtitle)),
      icon(std::move(icon)),
      dropTitle(std::move(dropTitle)),
      dropHint(std::move(dropHint)),
      runLabel(std::move(runLabel)),
      itemNoun(std::move(itemNoun)),
      tokens(std::move(tokens)) {}

} // namespace tessary::ui
