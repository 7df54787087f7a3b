// SHA-256 from the platform's library against published vectors and sha256sum's answers, whole and
// fed in pieces that cross the 64-byte blocks anywhere.
#include "job/sha256.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace quarvo {
namespace {

std::span<const std::uint8_t> bytesOf(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The hex digest of `bytes` fed in pieces whose lengths `next` gives, each from the one before
// (the first from 0); empty, with the failure reported, when the hash fails.
std::string fedInPieces(std::span<const std::uint8_t> bytes,
                        const std::function<std::size_t(std::size_t)>& next)
{
    Sha256 hash;
    for (std::size_t at = 0, piece = next(0); at < bytes.size(); at += piece, piece = next(piece))
        hash.update(bytes.subspan(at, std::min(piece, bytes.size() - at)));
    Sha256Digest digest;
    std::string error;
    if (!hash.finish(digest, error)) {
        ADD_FAILURE() << error;
        return {};
    }
    return toHex(digest);
}

struct VectorCase {
    const char* name;
    std::string message;
    const char* sha256;
};
class Sha256Vectors : public ::testing::TestWithParam<VectorCase> {};

TEST_P(Sha256Vectors, GiveTheKnownDigestWholeAndInPieces)
{
    const auto& c = GetParam();
    const auto bytes = bytesOf(c.message);
    EXPECT_EQ(sha256Hex(bytes), c.sha256);
    // Pieces of 1, 2, 3, ... bytes: every length of piece meets every place in a block.
    EXPECT_EQ(fedInPieces(bytes, [](std::size_t piece) { return piece + 1; }), c.sha256);
    // Pieces of 1, 3, 9, 27, ... bytes, the powers of 3 modulo 9973: many blocks at once, starting
    // anywhere in a block.
    EXPECT_EQ(
        fedInPieces(bytes, [](std::size_t piece) { return piece == 0 ? 1 : piece * 3 % 9973; }),
        c.sha256);
}

// The published vectors (FIPS 180-2's examples and NIST's long message), and the lengths around a
// block's end, where the padding takes one block or two.
INSTANTIATE_TEST_SUITE_P(
    Table, Sha256Vectors,
    ::testing::Values(
        VectorCase{"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        VectorCase{"abc", "abc",
                   "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        VectorCase{"two_blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                   "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        VectorCase{"three_blocks",
                   "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
                   "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
                   "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        VectorCase{"a_million", std::string(1000000, 'a'),
                   "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        VectorCase{"a_55", std::string(55, 'a'),
                   "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        VectorCase{"a_56", std::string(56, 'a'),
                   "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        VectorCase{"a_57", std::string(57, 'a'),
                   "f13b2d724659eb3bf47f2dd6af1accc87b81f09f59f2b75e5c0bed6589dfe8c6"},
        VectorCase{"a_63", std::string(63, 'a'),
                   "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        VectorCase{"a_64", std::string(64, 'a'),
                   "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        VectorCase{"a_65", std::string(65, 'a'),
                   "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
        VectorCase{"a_119", std::string(119, 'a'),
                   "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        VectorCase{"a_120", std::string(120, 'a'),
                   "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
        VectorCase{"a_128", std::string(128, 'a'),
                   "6836cf13bac400e9105071cd6af47084dfacad4e5e302c94bfed24e013afb73e"}),
    [](const auto& row) { return std::string(row.param.name); });

// A hash finished once is spent: asked again it reports that instead of a digest of nothing.
TEST(Sha256, ASpentHashGivesNoSecondDigest)
{
    Sha256 hash;
    hash.update(bytesOf("abc"));
    Sha256Digest digest;
    std::string error;
    ASSERT_TRUE(hash.finish(digest, error)) << error;
    EXPECT_EQ(toHex(digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    hash.update(bytesOf("abc"));
    Sha256Digest again{};
    EXPECT_FALSE(hash.finish(again, error));
    EXPECT_EQ(error, "the hash was already finished");
    EXPECT_EQ(again, Sha256Digest{});
}

} // namespace
} // namespace quarvo
