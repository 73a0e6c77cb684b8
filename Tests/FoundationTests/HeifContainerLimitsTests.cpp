#include <gtest/gtest.h>

#include "Foundation/Metadata/HeifContainer.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/LimitedChild.h"

#include <cstdint>
#include <ostream>
#include <functional>
#include <string>
#include <vector>

using namespace tessary;

// Small crafted HEIF files whose item tables claim far more than they hold:
// each must be refused as damaged, quickly and within a small memory budget,
// never read by copying the file once per claimed extent.

namespace {

class Bytes {
public:
    Bytes& be(std::uint64_t value, std::size_t size) {
        // A field wider than the value (the 12 reserved bytes) is zero in front.
        for (std::size_t i = size; i-- > 0;)
            bytes_.push_back(static_cast<std::byte>(i < 8 ? (value >> (8 * i)) & 0xFF : 0));
        return *this;
    }
    Bytes& text(std::string_view text) {
        for (const char c : text) bytes_.push_back(static_cast<std::byte>(c));
        return *this;
    }
    Bytes& raw(const std::vector<std::byte>& more) {
        bytes_.insert(bytes_.end(), more.begin(), more.end());
        return *this;
    }
    // The bytes wrapped as a box of the type.
    std::vector<std::byte> box(std::string_view type) const {
        Bytes out;
        out.be(bytes_.size() + 8, 4).text(type).raw(bytes_);
        return out.bytes_;
    }
    const std::vector<std::byte>& bytes() const { return bytes_; }

private:
    std::vector<std::byte> bytes_;
};

struct ItemLocations {
    std::uint32_t version = 1;
    std::uint32_t claimedItems = 2; // as written in the count field
    std::uint32_t exifExtents = 1;  // each zero bytes wide: "to the end of the file"
    std::uint32_t imageExtents = 1;
};

// ftyp, a meta box with an image item (1) and an Exif item (2) whose
// locations use zero-width offsets and lengths, then padding to `size`.
std::vector<std::byte> craftedHeif(const ItemLocations& l, std::size_t size = 64 * 1024) {
    Bytes file;
    file.raw(Bytes().text("heic").be(0, 4).text("mif1heic").box("ftyp"));
    Bytes meta;
    meta.be(0, 4);
    meta.raw(Bytes().be(0, 4).be(0, 4).text("pict").be(0, 12).be(0, 1).box("hdlr"));
    meta.raw(Bytes().be(0, 4).be(1, 2).box("pitm"));
    Bytes items;
    items.be(0, 4).be(2, 2);
    items.raw(Bytes().be(2u << 24, 4).be(1, 2).be(0, 2).text("hvc1").be(0, 1).box("infe"));
    items.raw(Bytes().be(2u << 24, 4).be(2, 2).be(0, 2).text("Exif").be(0, 1).box("infe"));
    meta.raw(items.box("iinf"));
    Bytes locations;
    locations.be(std::uint64_t{l.version} << 24, 4).be(0, 2); // every field size zero
    locations.be(l.claimedItems, l.version < 2 ? 2 : 4);
    for (const auto& [id, extents] : {std::pair{1u, l.imageExtents}, std::pair{2u, l.exifExtents}}) {
        locations.be(id, l.version < 2 ? 2 : 4);
        if (l.version >= 1) locations.be(0, 2); // construction method
        locations.be(0, 2).be(extents, 2);       // data reference, extent count
    }
    meta.raw(locations.box("iloc"));
    file.raw(meta.box("meta"));
    std::vector<std::byte> bytes = file.bytes();
    const std::size_t padding = size > bytes.size() + 8 ? size - bytes.size() - 8 : 0;
    file.raw(Bytes().raw(std::vector<std::byte>(padding)).box("mdat"));
    return file.bytes();
}

struct LimitCase {
    std::string name;
    ItemLocations locations;
    std::string reason;
};

void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.name;
}

std::string refusalInChild(const std::function<void()>& attempt) {
    return tessary::testing::refusalInLimitedChild<MetadataError>(attempt, 96u << 20, 10, "read without an error");
}

class HeifLimitsTest : public ::testing::TestWithParam<LimitCase> {};

} // namespace

TEST(HeifLimitsTest, TheCraftedFileIsReadWhenItClaimsNothingUnusual) {
    const auto file = craftedHeif({});
    ASSERT_TRUE(heif::isHeifFile(file));
    const auto items = heif::metadataItems(file);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].payload.size(), file.size()); // a zero-width length runs to the end
}

TEST_P(HeifLimitsTest, ClaimsBeyondTheFileAreRefusedQuicklyWithinBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers reserve more address space than the limit allows";
#endif
    const auto file = craftedHeif(GetParam().locations);
    const std::string expected = "The HEIF container is damaged: " + GetParam().reason;
    EXPECT_EQ(refusalInChild([&] { heif::metadataItems(file); }), expected);
    EXPECT_EQ(refusalInChild([&] { heif::withEditedItems(file, {{2, std::nullopt}}); }), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Crafted, HeifLimitsTest,
    ::testing::Values(
        LimitCase{"FourThousandExtentsEachTheWholeFile", {.exifExtents = 4096}, "item 2 claims more bytes than the file holds"},
        LimitCase{"TheMostExtentsOneItemCanClaim", {.exifExtents = 65535}, "item 2 claims more bytes than the file holds"},
        LimitCase{"ExtentsOverAllItemsBeyondTheCap",
                  {.exifExtents = 65535, .imageExtents = 65535},
                  "the iloc box lists more than 65536 extents"},
        LimitCase{"FourBillionItemsClaimed", {.version = 2, .claimedItems = 0xFFFFFFFF}, "the iloc box lists 4294967295 items, more than 65536"}),
    tessary::testing::CaseName());
