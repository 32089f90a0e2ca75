// The decoder's inflater on streams written bit by bit: incomplete codes, code lengths that run
// from one alphabet into the other, how far back a copy may reach, and what each failure logs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jxengine/png/LwPngDecoder.h"
#include "png_decode.h"
#include "png_streams.h"

using jxpngtest::BitWriter;
using jxpngtest::DynamicHeader;
using jxpngtest::GreyFile;

namespace {

// The running log of one decoding.
struct LoggedDecode {
    DecodedPng out;
    std::string log;
};

std::string g_Lines;

LoggedDecode DecodeLogged(const jxtest::PngBytes& file) {
    g_Lines.clear();
    JxSetup::Data::LwGenericPngDecoder::SetLogSink([](const char* line) { g_Lines += line; });
    LoggedDecode result{DecodePng(file), {}};
    JxSetup::Data::LwGenericPngDecoder::SetLogSink(nullptr);
    result.log = g_Lines;
    return result;
}

std::vector<uint8_t> GreyPixels(const std::vector<uint8_t>& samples) {
    std::vector<uint8_t> rgba;
    for (uint8_t s : samples)
        rgba.insert(rgba.end(), {s, s, s, 255});
    return rgba;
}

// A dynamic block whose literal/length code is incomplete: symbol 0 has the code 0, the end of
// the block 10, and 11 is no code. The code-length code gives 0, 1, 2 and 18 two bits each.
BitWriter IncompleteLiteralCode() {
    BitWriter w = DynamicHeader(257, 1, {{0, 2}, {1, 2}, {2, 2}, {18, 2}});
    w.Code(1, 2);              // symbol 0: length 1
    w.Code(3, 2).Bits(127, 7); // 138 zeros
    w.Code(3, 2).Bits(106, 7); // 117 zeros: up to symbol 255
    w.Code(2, 2);              // the end of the block: length 2
    w.Code(0, 2);              // the only distance symbol has no code
    return w;
}

TEST(PngInflate, AnIncompleteCodeDecodesItsCodesAndRefusesTheMissingOne) {
    {
        BitWriter w = IncompleteLiteralCode();
        for (int i = 0; i < 5; ++i)
            w.Code(0, 1);
        w.Code(2, 2);
        const LoggedDecode d = DecodeLogged(GreyFile(w.Stream()));
        EXPECT_EQ(d.out.result, 1) << d.log;
        EXPECT_EQ(d.out.rgba, GreyPixels({0, 0, 0, 0}));
    }
    {
        BitWriter w = IncompleteLiteralCode();
        w.Code(0, 1).Code(3, 2);
        const LoggedDecode d = DecodeLogged(GreyFile(w.Stream()));
        EXPECT_EQ(d.out.result, -1);
        EXPECT_NE(d.log.find("Huffman Decompression: Reached NULL node.\n"), std::string::npos) << d.log;
    }
}

// The code-length code gives 0, 1 and 18 two bits each, so 11 is no code: read where the distance
// length should be, it fails the image before any code table is made, though the block behind it
// would decode.
TEST(PngInflate, ACodeLengthWithoutACodeFailsTheImage) {
    BitWriter w = DynamicHeader(257, 1, {{0, 2}, {1, 2}, {18, 2}});
    w.Code(1, 2);              // symbol 0: length 1
    w.Code(2, 2).Bits(127, 7); // 138 zeros
    w.Code(2, 2).Bits(106, 7); // 117 zeros: up to symbol 255
    w.Code(1, 2);              // the end of the block: length 1
    w.Code(3, 2);              // the distance length: no code
    for (int i = 0; i < 5; ++i)
        w.Code(0, 1);
    w.Code(1, 1);
    const LoggedDecode d = DecodeLogged(GreyFile(w.Stream()));
    EXPECT_EQ(d.out.result, -1);
    EXPECT_NE(d.log.find("Huffman Decompression: Reached NULL node.\n"), std::string::npos) << d.log;
    EXPECT_EQ(d.log.find("Huffman table"), std::string::npos) << d.log;
}

// Code lengths through a code-length code of 5 bits for every symbol (the code is the symbol):
// literals 0 and 9, the end of the block and length symbol 257 get two bits each; then come the
// distance lengths.
BitWriter TwoLiteralsAnd(int hDist, const std::vector<std::pair<int, int>>& distanceLengths) {
    std::vector<std::pair<int, int>> all5;
    for (int s = 0; s < 19; ++s)
        all5.push_back({s, 5});
    BitWriter w = DynamicHeader(258, hDist, all5);
    w.Code(2, 5);               // 0
    w.Code(17, 5).Bits(5, 3);   // 1 to 8: zeros
    w.Code(2, 5);               // 9
    w.Code(18, 5).Bits(127, 7); // 10 to 147: zeros
    w.Code(18, 5).Bits(97, 7);  // 148 to 255: zeros
    w.Code(2, 5);               // 256
    for (const auto& [symbol, extra] : distanceLengths) {
        w.Code(uint32_t(symbol), 5);
        if (symbol == 16)
            w.Bits(uint32_t(extra), 2);
    }
    return w;
}

TEST(PngInflate, CodeLengthsRunFromTheLiteralsIntoTheDistancesAndEachCodeMustFit) {
    // A repeat of 256's length covers 257 and both distance symbols and ends the lengths exactly.
    // Literal codes: 0 is 00, 9 is 01, 256 is 10, 257 is 11; distance 1 is 00, distance 2 is 01.
    {
        BitWriter w = TwoLiteralsAnd(2, {{16, 0}});
        w.Code(0, 2).Code(1, 2).Code(0, 2); // filter 0, then 9 and 0
        w.Code(3, 2).Code(1, 2);            // 3 bytes from 2 behind
        w.Code(2, 2);
        const LoggedDecode d = DecodeLogged(GreyFile(w.Stream(), 5));
        EXPECT_EQ(d.out.result, 1) << d.log;
        EXPECT_EQ(d.out.rgba, GreyPixels({9, 0, 9, 0, 9}));
    }
    // Three distance codes of one bit do not fit, though no copy uses them.
    {
        BitWriter w = TwoLiteralsAnd(3, {{2, 0}, {1, 0}, {1, 0}, {1, 0}});
        w.Code(0, 2);
        for (int i = 0; i < 5; ++i)
            w.Code(i % 2 == 0 ? 1 : 0, 2);
        w.Code(2, 2);
        const LoggedDecode d = DecodeLogged(GreyFile(w.Stream(), 5));
        EXPECT_EQ(d.out.result, -1);
        EXPECT_NE(d.log.find("Invalid code lengths.\n"), std::string::npos) << d.log;
    }
}

// The distance symbol and its extra bits of a distance.
void WriteDistance(BitWriter& w, int distance) {
    const int base[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                          33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                          1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    const int extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                           6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    int symbol = 29;
    while (base[symbol] > distance)
        --symbol;
    w.Code(uint32_t(symbol), 5).Bits(uint32_t(distance - base[symbol]), extra[symbol]);
}

// A row of 400 grey pixels: 300 literals, then 100 bytes copied from the distance back; the
// window is 2^(cInfo + 8) bytes.
TEST(PngInflate, ACopyReachesBackOverTheBytesProducedAsFarAsTheWindowHolds) {
    struct Case {
        int cInfo;
        int distance;
        bool decoded;
    };
    const Case cases[] = {
        {0, 256, true},                  // the whole window of 256 bytes
        {0, 257, false},                 // one byte more than the window holds
        {1, 257, true},  {1, 301, true}, // back to the filter type byte, the first one produced
        {1, 302, false},                 // before the first byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "window 2^" << (c.cInfo + 8) << ", distance " << c.distance);
        std::vector<uint8_t> raw = {0};
        BitWriter w;
        w.Bits(1, 1).Bits(1, 2).Fixed(0);
        for (int i = 0; i < 300; ++i) {
            raw.push_back(uint8_t(i * 7 + 3));
            w.Fixed(raw.back());
        }
        w.Fixed(279).Bits(1, 4); // length 99 + 1
        WriteDistance(w, c.distance);
        w.Fixed(256);
        for (int i = 0; c.decoded && i < 100; ++i)
            raw.push_back(raw[raw.size() - size_t(c.distance)]);
        const LoggedDecode d = DecodeLogged(GreyFile(w.Stream(c.cInfo), 400));
        if (c.decoded) {
            EXPECT_EQ(d.out.result, 1) << d.log;
            EXPECT_EQ(d.out.rgba, GreyPixels(std::vector<uint8_t>(raw.begin() + 1, raw.end())));
        } else {
            EXPECT_EQ(d.out.result, -1);
            EXPECT_NE(d.log.find("Invalid distance (" + std::to_string(c.distance) + ")\n"),
                      std::string::npos)
                << d.log;
        }
    }
}

// Each failure of the stream is logged as it was found; an input that ends inside a compressed
// block fails without a message.
TEST(PngInflate, EachFailureOfTheStreamLogsItsReason) {
    struct Case {
        const char* name;
        std::vector<uint8_t> stream;
        const char* logged; // nullptr: neither "Buffer overflow" nor a code message
    };
    // A non-final fixed block with a literal of 9 bits (19 bits) and an empty one (10 bits) put
    // the final block's header on the last 3 bits of the last byte.
    BitWriter headerAtTheEnd;
    headerAtTheEnd.Bits(0, 1).Bits(1, 2).Fixed(200).Fixed(256).Bits(0, 1).Bits(1, 2).Fixed(256);
    headerAtTheEnd.Bits(1, 1).Bits(1, 2);
    BitWriter storedAtTheEnd;
    storedAtTheEnd.Bits(1, 1).Bits(0, 2);
    BitWriter type3;
    type3.Bits(1, 1).Bits(3, 2).Bits(0, 13);
    BitWriter endsInside;
    endsInside.Bits(1, 1).Bits(1, 2).Fixed(0).Fixed(1);
    const Case cases[] = {
        {"block header on the last bits", headerAtTheEnd.Stream(7, false), "Buffer overflow\n"},
        {"stored block without its length", storedAtTheEnd.Stream(7, false), "Buffer overflow\n"},
        {"block type 3", type3.Stream(), "Unknown compression type (bType=3)\n"},
        {"compression method 7", {0x77, 0x01, 0x03, 0x00}, "Unsupported compression method! (7)\n"},
        {"preset dictionary", {0x78, 0x21, 0x03, 0x00}, "PNG is not supposed to have a preset dictionary.\n"},
        {"input ends inside a block", endsInside.Stream(7, false), nullptr},
    };
    ASSERT_EQ(headerAtTheEnd.BitCount(), 32u);
    for (const Case& c : cases) {
        const LoggedDecode d = DecodeLogged(GreyFile(c.stream));
        EXPECT_EQ(d.out.result, -1) << c.name;
        if (c.logged) {
            EXPECT_NE(d.log.find(c.logged), std::string::npos) << c.name << "\n" << d.log;
        } else {
            EXPECT_EQ(d.log.find("Buffer overflow"), std::string::npos) << c.name << "\n" << d.log;
            EXPECT_EQ(d.log.find("Huffman Decompression"), std::string::npos) << c.name;
        }
    }
}

// The image takes 5 bytes (a filter type and 4 grey samples): a byte more fails the image in a
// stored block, as a literal and inside a copy alike.
TEST(PngInflate, AByteMoreThanTheImageTakesFailsInEveryKindOfBlock) {
    const auto stored = [](int count) {
        BitWriter w;
        w.Bits(1, 1).Bits(0, 2).Bits(0, 5); // then the rest of the byte is skipped
        w.Bits(uint32_t(count), 16).Bits(uint32_t(~count) & 0xFFFF, 16);
        for (int i = 0; i < count; ++i)
            w.Bits(uint32_t(i == 0 ? 0 : 10 * i), 8);
        return w.Stream();
    };
    const auto literals = [](int count) {
        BitWriter w;
        w.Bits(1, 1).Bits(1, 2);
        for (int i = 0; i < count; ++i)
            w.Fixed(i == 0 ? 0 : 10 * i);
        return w.Fixed(256).Stream();
    };
    const auto copied = [](int length) {
        BitWriter w;
        w.Bits(1, 1).Bits(1, 2).Fixed(0).Fixed(10).Fixed(257 + length - 3).Code(0, 5); // distance 1
        return w.Fixed(256).Stream();
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> stream;
        std::vector<uint8_t> samples; // empty: the image fails
    };
    const Case cases[] = {
        {"stored, as many bytes as the image takes", stored(5), {10, 20, 30, 40}},
        {"stored, one more", stored(6), {}},
        {"literals, as many as the image takes", literals(5), {10, 20, 30, 40}},
        {"literals, one more", literals(6), {}},
        {"a copy up to the end", copied(3), {10, 10, 10, 10}},
        {"a copy one past the end", copied(4), {}},
    };
    for (const Case& c : cases) {
        const DecodedPng out = DecodePng(GreyFile(c.stream));
        EXPECT_EQ(out.result, c.samples.empty() ? -1 : 1) << c.name;
        if (!c.samples.empty())
            EXPECT_EQ(out.rgba, GreyPixels(c.samples)) << c.name;
    }
}

} // namespace
