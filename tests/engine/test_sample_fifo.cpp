// The sample FIFO: wrap-around reads and writes in at most two pieces, and
// the chunking of decoded audio into whole encoder frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <vector>

#include "audio_reencode.h"
#include "sample_fifo.h"

namespace kerf {
namespace {

// One operation on the FIFO: write `count` fresh bytes, or read `count`
// bytes, which must succeed or fail as `read_ok` says.
struct Op {
    enum Kind { kWrite, kRead } kind;
    int32_t count;
    bool read_ok = true;
};

struct FifoCase {
    const char* name;
    int32_t capacity;
    std::vector<Op> ops;
    int32_t size, read_offset, write_offset;  // after the operations
};

// Runs the operations against a plain queue of the same bytes.
TEST(SampleFifo, WrapAroundReadsAndWrites) {
    const std::vector<FifoCase> cases = {
        {"held bytes at 6, 7 and 0",
         8, {{Op::kWrite, 6}, {Op::kRead, 6}, {Op::kWrite, 3}}, 3, 6, 1},
        {"a read across the end leaves read_pos at 1",
         8, {{Op::kWrite, 6}, {Op::kRead, 6}, {Op::kWrite, 3}, {Op::kRead, 3}}, 0, 1, 1},
        {"a write of 5 two bytes before the end",
         8, {{Op::kWrite, 6}, {Op::kRead, 6}, {Op::kWrite, 5}}, 5, 6, 3},
        {"a write ending exactly at the end",
         8, {{Op::kWrite, 3}, {Op::kRead, 3}, {Op::kWrite, 5}}, 5, 3, 0},
        {"a read ending exactly at the end",
         8, {{Op::kWrite, 6}, {Op::kRead, 6}, {Op::kWrite, 2}, {Op::kRead, 2}}, 0, 0, 0},
        {"a read of more than is held does nothing",
         8, {{Op::kWrite, 6}, {Op::kRead, 6}, {Op::kWrite, 3}, {Op::kRead, 4, false}}, 3, 6, 1},
        {"an empty FIFO refuses any read",
         8, {{Op::kRead, 1, false}}, 0, 0, 0},
        {"a read of nothing succeeds",
         8, {{Op::kWrite, 2}, {Op::kRead, 0}}, 2, 0, 2},
        {"filled to one below capacity, many times round",
         5, {{Op::kWrite, 4}, {Op::kRead, 3}, {Op::kWrite, 3}, {Op::kRead, 4},
             {Op::kWrite, 4}, {Op::kRead, 2}, {Op::kRead, 2}}, 0, 1, 1},
    };
    for (const FifoCase& c : cases) {
        SampleFifo fifo;
        ASSERT_EQ(fifo.Init(c.capacity), 0);
        std::deque<uint8_t> model;
        uint8_t next = 1;
        for (const Op& op : c.ops) {
            if (op.kind == Op::kWrite) {
                std::vector<uint8_t> bytes(size_t(op.count));
                for (uint8_t& b : bytes) model.push_back(b = next++);
                fifo.Write(bytes.data(), op.count);
            } else {
                std::vector<uint8_t> bytes(size_t(op.count) + 1, 0xee);
                ASSERT_EQ(fifo.Read(bytes.data(), op.count), op.read_ok ? 0 : -1) << c.name;
                if (!op.read_ok) {
                    EXPECT_EQ(bytes[0], 0xee) << c.name << ": nothing copied";
                    continue;
                }
                const std::vector<uint8_t> expected(model.begin(), model.begin() + op.count);
                model.erase(model.begin(), model.begin() + op.count);
                bytes.pop_back();
                EXPECT_EQ(bytes, expected) << c.name;
            }
            ASSERT_EQ(fifo.Size(), int32_t(model.size())) << c.name;
        }
        EXPECT_EQ(fifo.Size(), c.size) << c.name;
        EXPECT_EQ(fifo.ReadOffset(), c.read_offset) << c.name;
        EXPECT_EQ(fifo.WriteOffset(), c.write_offset) << c.name;
    }
}

TEST(SampleFifo, DrainSkipsBytesAcrossTheEnd) {
    SampleFifo fifo;
    ASSERT_EQ(fifo.Init(8), 0);
    const uint8_t bytes[7] = {1, 2, 3, 4, 5, 6, 7};
    fifo.Write(bytes, 6);
    fifo.Drain(5);
    fifo.Write(bytes, 4);  // positions 6, 7, 0, 1
    fifo.Drain(4);         // positions 5, 6, 7 and 0
    EXPECT_EQ(fifo.Size(), 1);
    EXPECT_EQ(fifo.ReadOffset(), 1);
    uint8_t out = 0;
    ASSERT_EQ(fifo.Read(&out, 1), 0);
    EXPECT_EQ(out, 4);
}

TEST(SampleFifo, StorageLifecycle) {
    SampleFifo fifo;
    EXPECT_FALSE(fifo.HasBuffer());
    EXPECT_EQ(fifo.Size(), 0);
    ASSERT_EQ(fifo.Init(0x40000), 0);
    EXPECT_EQ(fifo.Capacity(), 0x40000);
    const std::vector<uint8_t> block(1000, 7);
    fifo.Write(block.data(), 1000);
    // A second Init gives back the old storage and starts empty.
    ASSERT_EQ(fifo.Init(16), 0);
    EXPECT_EQ(fifo.Size(), 0);
    EXPECT_EQ(fifo.Capacity(), 16);
    fifo.Free();
    EXPECT_FALSE(fifo.HasBuffer());
    fifo.Free();  // no storage: nothing to do
    EXPECT_EQ(fifo.Init(-1), -1);
    EXPECT_FALSE(fifo.HasBuffer());
}

// Whole encoder frames out of the FIFO: stereo with 1152 samples a frame
// takes chunks of 4,608 bytes; what is left waits for the next packet.
TEST(SampleFifo, WholeChunksForTheEncoder) {
    constexpr int32_t kChunk = 2 * 1152 * 2;
    static_assert(kChunk == 4608);
    struct Case {
        const char* name;
        std::vector<int32_t> blocks;  // decoded blocks written, one after the other
        std::vector<int> chunks;      // encoder calls after each block
        int32_t left;
    };
    const std::vector<Case> cases = {
        {"one block of exactly one chunk", {4608}, {1}, 0},
        {"3,000 bytes onto 2,000 held", {2000, 3000}, {0, 1}, 392},
        {"leftovers carry over several blocks", {3000, 3000, 3000, 3000}, {0, 1, 0, 1}, 2784},
        {"a block of two chunks and a bit", {9300}, {2}, 84},
    };
    for (const Case& c : cases) {
        SampleFifo fifo;
        ASSERT_EQ(fifo.Init(0x40000), 0);
        std::vector<uint8_t> stream;  // every byte written, in order
        std::vector<uint8_t> encoded;
        std::vector<uint8_t> chunk(kChunk);
        for (size_t i = 0; i < c.blocks.size(); ++i) {
            std::vector<uint8_t> block(size_t(c.blocks[i]));
            for (uint8_t& b : block) {
                b = uint8_t(stream.size() * 7 + 3);
                stream.push_back(b);
            }
            fifo.Write(block.data(), c.blocks[i]);
            const int calls = TakeWholeChunks(fifo, kChunk, chunk.data(), [&](const uint8_t* data) {
                encoded.insert(encoded.end(), data, data + kChunk);
            });
            EXPECT_EQ(calls, c.chunks[i]) << c.name << " block " << i;
        }
        EXPECT_EQ(fifo.Size(), c.left) << c.name;
        // The chunks are the written bytes in order, with no gap.
        ASSERT_LE(encoded.size(), stream.size());
        EXPECT_TRUE(std::equal(encoded.begin(), encoded.end(), stream.begin())) << c.name;
    }
}

}  // namespace
}  // namespace kerf
