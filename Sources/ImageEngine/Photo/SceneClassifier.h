#pragma once

// Tells interiors from exteriors before any sky work.
//
// classify() runs the scene classifier below on the photo scaled to at most
// 768 pixels and keeps, of the labels it reports, the highest confidence of
// the indoor list and of the outdoor list. Scene::isInterior decides.
//
// The classifier is not a trained model (none is available offline); it
// reads two kinds of evidence and reports labels of the two lists:
// - the scene brightness from the exposure metadata: EV at ISO 100 from
//   exposure time, f-number and ISO. Lit interiors sit around EV 4–9,
//   daylight exteriors around 12–16. Reported as "outdoor" (bright) and as
//   support for "interior_room" (dim); absent metadata is no evidence.
// - statistics of a small copy: a sky along the top edge ("sky",
//   "blue_sky", "cloudy": smooth blue, or smooth bright neutral grey that is
//   clearly brighter than the middle of the picture; or smooth blue, deep
//   blues included, along the very top edge beside a building; or a blue or
//   grey top edge, or a patch of blue sky (pale ones included) in an upper
//   corner, above a lawn), vegetation ("tree" in
//   the upper part, "grass" in the lower part, both only beside a sky or in
//   daylight), and a ceiling-like top band ("interior_room": no sky along
//   the top, not brighter than the middle, darker towards the corners, warm
//   artificial light, small bright light fixtures).
//
// Its leaning is deliberate: "not interior" sends a photo on to sky
// replacement, where a white ceiling could be painted blue, while
// "interior" only skips sky work. So a photo without sky evidence along its
// top edge scores as an interior, and exteriors are recognised by their sky.
// Limits: an exterior shot without sky at the top or in an upper corner (a
// close facade, an aerial view) reads as interior, which leaves its sky alone; an interior whose top
// edge shows a window full of real blue sky reads as exterior; a bright,
// smooth, neutral ceiling much brighter than the rest of the room can pass
// for an overcast sky unless its corners are darker, its light warm, or the
// exposure metadata says it is dim. Thresholds were set on generated rooms
// and exteriors and on real photos; they are not learnt.
//
// Stateless; classify() may run on many threads at once and never fails.

#include "ImageEngine/Core/Image.h"

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessary {

class SceneClassifier {
public:
    struct Scene {
        double indoor = 0;  // highest confidence among the indoor labels; 0 when none was reported
        double outdoor = 0; // the same for the outdoor labels

        // True exactly when indoor > outdoor and indoor ≥ 0.35.
        bool isInterior() const { return indoor > outdoor && indoor >= 0.35; }

        friend bool operator==(const Scene&, const Scene&) = default;
    };

    // One label the classifier reported, with its confidence (0…1).
    struct Observation {
        std::string identifier;
        float confidence = 0;

        friend bool operator==(const Observation&, const Observation&) = default;
    };

    static constexpr std::array<std::string_view, 12> indoorLabels{
        "interior_room", "kitchen", "kitchen_room", "living_room", "bedroom", "bathroom",
        "bathroom_room", "dining_room", "interior_shop", "office", "hallway", "garage_interior"};
    static constexpr std::array<std::string_view, 13> outdoorLabels{
        "outdoor", "sky", "blue_sky", "cloudy", "house_single", "building", "structure",
        "sunset_sunrise", "land", "grass", "tree", "yard", "driveway"};

    // The photo's scene; (0, 0) when the photo cannot be classified.
    static Scene classify(const Image& photo);
    // The same; when the photo cannot be classified, `onFailure` is told why
    // ("out of memory") before (0, 0) is returned, so a caller can log it.
    static Scene classify(const Image& photo, const std::function<void(std::string_view cause)>& onFailure);

    // The scores of a list of observations: the maximum confidence per list
    // (not the sum); identifiers outside both lists are ignored.
    static Scene score(std::span<const Observation> observations);

    // What the classifier reports for a photo already scaled for it (any
    // size; the statistics are taken on a copy of at most 256 pixels).
    // Labels with no evidence are left out. Throws nothing.
    static std::vector<Observation> observations(const Image& scaledPhoto);

    // EV at ISO 100 from the photo's Exif exposure time, f-number and ISO;
    // none without a positive exposure time and f-number. A missing ISO
    // counts as 100.
    static std::optional<double> sceneBrightness(const Image& photo);
};

} // namespace tessary
