#include "download_image.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

using vortan::DownloadImage;
using Bytes = std::vector<std::uint8_t>;

struct Sent {
    std::uint32_t address;
    Bytes bytes;

    bool operator==(const Sent&) const = default;
};

// Records given again in part: what is sent is each record's new bytes, in the file's order;
// what is read back is every address once; nothing lands beyond the flash.
TEST(DownloadImage, SendsEveryAddressOnceInTheFileOrder) {
    DownloadImage image;
    image.Add(0x100, Bytes{1, 2, 3, 4});
    image.Add(0x10, Bytes{9, 9});
    image.Add(0x102, Bytes{3, 4, 5, 6}); // two bytes given again
    image.Add(0x0F, Bytes{7, 9, 9, 8});  // new bytes on both sides of old ones
    image.Add(0x3FFFF, Bytes{1, 2});     // the last address of the flash and one beyond
    std::vector<Sent> sent;
    for (const DownloadImage::Piece& piece : image.Pieces())
        sent.push_back({piece.address, Bytes(piece.bytes.begin(), piece.bytes.end())});
    EXPECT_EQ(sent, (std::vector<Sent>{{0x100, {1, 2, 3, 4}},
                                       {0x10, {9, 9}},
                                       {0x104, {5, 6}},
                                       {0x0F, {7}},
                                       {0x12, {8}},
                                       {0x3FFFF, {1}}}));
    EXPECT_EQ(image.Runs(),
              (std::vector<DownloadImage::Run>{
                  {0x0F, {7, 9, 9, 8}}, {0x100, {1, 2, 3, 4, 5, 6}}, {0x3FFFF, {1}}}));
    EXPECT_EQ(image.Size(), 11U);
}

} // namespace
