#pragma once
#include <QImage>

namespace tessary::screenshots {

// A drawn 3:2 photo of a house under a sky, so the pictures need no files.
QImage sampleHouse();
// The same photo as a preset might deliver it: cropped to 4:3, brighter and
// warmer, so the two sides of a comparison differ in shape and colour.
QImage sampleHouseProcessed();

} // namespace tessary::screenshots
